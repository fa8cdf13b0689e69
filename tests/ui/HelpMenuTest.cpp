// The main window's help windows: the start-up's greeting, update check and wizard in their order, a scan set up
// by the scan wizard is followed by the resolve assistant (a scan started by hand is not), and the guide items are
// never dead.
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <functional>

#include "MainWindowFixture.h"
#include "support/UpdateServer.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqHelpDialogs.h"
#include "ui/dialogs/zuqTips.h"
#include "ui/dialogs/zuqUpdate.h"
#include "ui/dialogs/zuqWLCM.h"
#include "ui/dialogs/zuqWizard.h"
#include "ui/zuqMainDialogs.h"

using namespace twinlark::test;

namespace {

class HelpMenuTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture<>::SetUp();
    InstallHelpDialogs();
  }
  void TearDown() override {
    MainWindowDialogs = TMainWindowDialogs{};
    MainWindowFixture<>::TearDown();
  }
  int AssistantCalls() const {
    return static_cast<int>(std::count_if(Dlg.Calls.begin(), Dlg.Calls.end(), [](const TDialogCall& C) {
      return C.Text == QLatin1String("TfmDuplicatesResolveWizard");
    }));
  }
};

}  // namespace

TEST_F(HelpMenuTest, StartupGreetsThenChecksThenOpensTheWizard) {
  TUpdateServer Server;
  TUpdateKeys Keys;
  const QString Deb = QStringLiteral("/twinlark_9.0.0.1_amd64.deb");
  Server.Serve(Deb, QByteArray(1000, 'p'));
  // The debugging set-up of the settings file: a loopback server with its own key.
  Settings.DbgAUServer = Server.Host();
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Preferences"), QStringLiteral("DbgAUPublicKey"),
                                           QString::fromLatin1(Keys.Public));
  ASSERT_TRUE(Settings.WriteSettingsFile());
  UpdateCheckSetup = [&](TUpdateCheck& C) { C.SetLocalVersion(QStringLiteral("0.1.0.0")); };
  QStringList Shown;
  // Each window is noted and answered with the click a user would give it.
  const auto Answer = [&](const char* Name, std::function<void(QDialog&)> Click) {
    Dlg.DialogHandlers[QLatin1String(Name)] = [&Shown, Click](QDialog& D) {
      Shown << D.objectName();
      Click(D);
      return D.result();
    };
  };
  Answer("TfmWLCM", [](QDialog& D) { emit static_cast<TfmWLCM&>(D).lbSeeTips->clicked(); });
  Answer("TfrmQTips", [](QDialog& D) { emit static_cast<TfrmQTips&>(D).Image4->clicked(); });
  Answer("TfmUpdate", [](QDialog& D) { emit static_cast<TfmUpdate&>(D).bNo->clicked(); });
  Answer("TfmWizard", [](QDialog& D) { emit static_cast<TfmWizard&>(D).imgClose->clicked(); });
  // Welcome, tips (asked for from the welcome screen), the offer of the silent check, then the wizard; with no
  // newer version the wizard follows the tips.
  const struct {
    const char* Version;
    QStringList Order;
  } Cases[] = {{"9.0.0.1", {"TfmWLCM", "TfrmQTips", "TfmUpdate", "TfmWizard"}},
               {"0.1.0.0", {"TfmWLCM", "TfrmQTips", "TfmWizard"}}};
  for (const auto& C : Cases) {
    Server.ServeSigned(QStringLiteral("/files/autoupdate.txt"),
                       UpdateInfoText(QLatin1String(C.Version), Server.Url(Deb), QByteArray(1000, 'p')), Keys);
    Shown.clear();
    Settings.ShowWLCM = Settings.CheckForUpdates = Settings.LaunchWizard = true;
    OpenWindow();
    EXPECT_TRUE(WaitFor([&] { return Shown.contains(QStringLiteral("TfmWizard")); })) << C.Version;
    EXPECT_EQ(Shown, C.Order) << C.Version << ": " << Shown.join(u' ').toStdString();
    EXPECT_FALSE(SilentUpdateCheckRunning());
    Main.reset();
  }
  UpdateCheckSetup = nullptr;
  Settings.DbgAUServer.clear();
}

TEST_F(HelpMenuTest, WizardScanIsFollowedByTheAssistant) {
  const QByteArray Doc(3000, 'd');
  Tree.write("docs/a.txt", Doc);
  Tree.write("docs/copy/a.txt", Doc);
  Tree.write("docs/b.jpg", Doc);  // not an office file
  Settings.SetComparisonMode(2);
  OpenWindow();
  Control<QCheckBox>(Main.get(), "chkMinSize")->setChecked(true);
  Main->AddExcludeFolder(Tree.mkdir("other"));
  const QString Docs = Tree.path("docs");
  Dlg.DialogHandlers["TfmWizard"] = [&](QDialog& D) {
    auto& W = static_cast<TfmWizard&>(D);
    emit W.imgOffice->clicked();
    emit W.imgSpecifyFolders->clicked();
    Dlg.AnswerPaths({Docs});
    W.bAddClick();
    W.bOKClick();
    emit W.imgGetStarted->clicked();
    return W.result();
  };
  Dlg.DialogHandlers["TfmDuplicatesResolveWizard"] = [](QDialog&) { return int(mrCancel); };
  Main->findChild<QAction*>("miOpenAssistant")->trigger();

  EXPECT_EQ(Settings.ComparisonMode(), 0);
  EXPECT_EQ(Control<QLineEdit>(Main.get(), "edIncFileTypes")->text(), WizardMask(ftOffice));
  EXPECT_TRUE(Control<QLineEdit>(Main.get(), "edExcFileTypes")->text().isEmpty());
  EXPECT_EQ(Control<QListWidget>(Main.get(), "lbExclude")->count(), 0);
  ASSERT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->count(), 1);
  EXPECT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->item(0)->text(), Docs + u'/');
  EXPECT_FALSE(Control<QCheckBox>(Main.get(), "chkMinSize")->isChecked());
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  EXPECT_EQ(Model()->RowCount(), 2);
  ASSERT_TRUE(WaitFor([this] { return AssistantCalls() == 1; }, 3000));

  // A second scan started by hand is not followed by the assistant.
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));  // to step 3
  Main->SetActiveStep(1, true);
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  Pump(400);
  EXPECT_EQ(AssistantCalls(), 1);
}

TEST_F(HelpMenuTest, GuideItemsAreNeverDead) {
  OpenWindow();
  auto* Menu = Main->findChild<QMenu*>("pmHelp");
  ASSERT_NE(Menu, nullptr);
  emit Menu->aboutToShow();
  for (const char* Name : {"miQSGuide", "miHelp", "miAbout", "miOpenAssistant"})
    EXPECT_TRUE(Main->findChild<QAction*>(Name)->isEnabled()) << Name;
  // This test binary ships no guide: the user is told so.
  ASSERT_TRUE(HelpGuidePath().isEmpty());
  for (const char* Name : {"miQSGuide", "miHelp"}) {
    Dlg.Calls.clear();
    Main->findChild<QAction*>(Name)->trigger();
    ASSERT_EQ(MessageBoxTexts().size(), 1) << Name;
    EXPECT_TRUE(MessageBoxTexts()[0].startsWith(QStringLiteral("The help guide is not installed")));
  }
}
