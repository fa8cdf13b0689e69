// The main window's settings command with the real settings dialog: a forced scan mode opens no window but
// stores what the dialog would have written back, and the file-manager entry follows the dialog's box.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>

#include "MainWindowFixture.h"
#include "core/zuqUtilsQueue.h"
#include "ui/dialogs/zuqSettingsForm.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqLanguageController.h"

namespace twinlark::test {

namespace {
QString LanguagesShipped() { return QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages"); }
}  // namespace

class SettingsCommandTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture<>::SetUp();
    Saved = MainWindowDialogs;
    InstallSettingsDialogs();
  }
  void TearDown() override {
    MainWindowDialogs = Saved;
    DisableShellContextMenu();
    MainWindowFixture<>::TearDown();
  }
  static int PositionOfMode(std::uint8_t Mode) {
    for (int P = 0; P < MainLogic::ScanModeMenuItemCount; ++P)
      if (MainLogic::ScanModeForMenuPosition(P) == Mode) return P;
    return -1;
  }
  int SettingsWindowsShown() const {
    int N = 0;
    for (const TDialogCall& C : Dlg.Calls) N += C.Kind == "ExecModal" && C.Text == "TfmSettings";
    return N;
  }
  TMainWindowDialogs Saved;
};

TEST_F(SettingsCommandTest, ForcedModeOpensNoWindowAndStoresWhatTheDialogWouldWriteBack) {
  Settings.AutoDeleteLogPeriod = 400;
  Settings.TranslationLanguageCode = QStringLiteral("xx");
  Settings.ScanOptions.Exclude(soScanSubdirs);
  Settings.ScanOptions.Include(soExcludeContainer);
  Settings.SaveSettings(false);
  OpenWindow();
  Main->miScanModeCommonClick(PositionOfMode(cmFolderComparison));
  EXPECT_EQ(SettingsWindowsShown(), 0);
  EXPECT_EQ(Settings.ComparisonMode(), cmFolderComparison);
  Settings.Init();
  Settings.LoadSettings(true);
  EXPECT_EQ(Settings.ComparisonMode(), cmFolderComparison);
  EXPECT_EQ(Settings.AutoDeleteLogPeriod, 365);
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("en"));
  EXPECT_FALSE(Settings.ScanOptions.Contains(soExcludeContainer));
}

TEST_F(SettingsCommandTest, FileManagerEntryFollowsTheBox) {
  OpenWindow();
  const TShellMenuFiles Files = ShellContextMenuFiles();
  ASSERT_TRUE(Files.DesktopEntry.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + "/"));
  bool Wanted = true;
  Dlg.DialogHandlers["TfmSettings"] = [&](QDialog& D) {
    auto& F = static_cast<TfmSettings&>(D);
    EXPECT_EQ(F.chkShellContext->isChecked(), IsShellContextMenuInstalled());
    F.chkShellContext->setChecked(Wanted);
    F.bSaveSettings->click();
    return F.result();
  };
  Main->btnSettingsClick();
  EXPECT_EQ(SettingsWindowsShown(), 1);
  for (const QString& P : {Files.DesktopEntry, Files.DolphinMenu, Files.NemoAction, Files.NautilusScript})
    EXPECT_TRUE(QFile::exists(P)) << P.toStdString();
  EXPECT_TRUE(Settings.ShellContextMenu);

  Wanted = false;
  Main->btnSettingsClick();
  for (const QString& P : {Files.DesktopEntry, Files.DolphinMenu, Files.NemoAction, Files.NautilusScript})
    EXPECT_FALSE(QFile::exists(P)) << P.toStdString();
  EXPECT_FALSE(Settings.ShellContextMenu);
}

TEST_F(SettingsCommandTest, OpeningFillsOnlyABlankIncludeMask) {
  OpenWindow();
  auto* Inc = Control<QLineEdit>(Main.get(), "edIncFileTypes");
  auto* Exc = Control<QLineEdit>(Main.get(), "edExcFileTypes");
  Inc->setText(QStringLiteral("   "));
  Exc->setText(QStringLiteral("*.TMP;"));
  QString IncShown, ExcShown;
  Dlg.DialogHandlers["TfmSettings"] = [&](QDialog& D) {
    IncShown = Inc->text();
    ExcShown = Exc->text();
    static_cast<TfmSettings&>(D).bCancel->click();
    return D.result();
  };
  Main->btnSettingsClick();
  EXPECT_EQ(IncShown, QStringLiteral("*.*"));
  EXPECT_EQ(ExcShown, QStringLiteral("*.TMP;"));
}

TEST_F(SettingsCommandTest, EmptyIncludeMaskAfterTheSelectorGetsTheModesMasks) {
  // The selector handed back nothing: an empty edit gets every mask of the mode.
  MainWindowDialogs.SelectIncludeFileMasks = [](const QString&, QString& Result) { Result.clear(); };
  for (const auto& [Mode, Expected] :
       {std::pair{cmCrcAndSize, "*.*;"},
        std::pair{cmMusicTags,
                  "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;*.RA"}}) {
    Settings.SetComparisonMode(Mode);
    Settings.SaveSettings(false);
    OpenWindow();
    auto* Inc = Control<QLineEdit>(Main.get(), "edIncFileTypes");
    Inc->clear();
    Control<QPushButton>(Main.get(), "bIncFileTypes")->click();
    EXPECT_EQ(Inc->text(), QString::fromLatin1(Expected)) << int(Mode);
  }
}

TEST_F(SettingsCommandTest, HoverTextShowsInTheStatusLineWhileThePointerIsOverTheBox) {
  OpenWindow();
  Main->SetStatusInfo(QStringLiteral("12 files"));
  QString Over, Left;
  Dlg.DialogHandlers["TfmSettings"] = [&](QDialog& D) {
    auto& F = static_cast<TfmSettings&>(D);
    QEnterEvent Enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(F.chkSkipZero, &Enter);
    Over = Main->StatusInfo();
    QEvent Leave(QEvent::Leave);
    QCoreApplication::sendEvent(F.chkSkipZero, &Leave);
    Left = Main->StatusInfo();
    F.bCancel->click();
    return F.result();
  };
  Main->btnSettingsClick();
  EXPECT_EQ(Over, QStringLiteral(" Excludes files that have 0 size"));
  EXPECT_EQ(Left, QString());
}

TEST_F(SettingsCommandTest, LanguageChosenAppliesOnOkToEveryOpenWindowAndCancelKeepsTheOldOne) {
  Settings.TranslationLanguageCode = QStringLiteral("en");
  Settings.SaveSettings(false);
  TLanguageController::Initialize(LanguagesShipped());
  OpenWindow();
  // Another window open beside the main window.
  QWidget Other;
  auto* Caption = new QLabel(QStringLiteral("Select Folders"), &Other);
  LanguageController()->AddToTranslateList(&Other);
  Other.show();
  auto* Start = Control<QPushButton>(Main.get(), "crbStart");
  ASSERT_EQ(Start->text(), QStringLiteral("START  SCAN"));
  auto Choose = [&](const char* Code, bool Ok) {
    Dlg.DialogHandlers["TfmSettings"] = [=](QDialog& D) {
      auto& F = static_cast<TfmSettings&>(D);
      const int I = F.cbLanguages->findData(QString::fromLatin1(Code));
      EXPECT_GE(I, 0) << Code;
      F.cbLanguages->setCurrentIndex(I);
      (Ok ? F.bSaveSettings : F.bCancel)->click();
      return F.result();
    };
    Main->btnSettingsClick();
  };

  Choose("de", false);
  EXPECT_EQ(Start->text(), QStringLiteral("START  SCAN"));
  EXPECT_EQ(Caption->text(), QStringLiteral("Select Folders"));
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("en"));

  Choose("de", true);
  EXPECT_EQ(Start->text(), QStringLiteral("SUCHE  STARTEN"));
  EXPECT_EQ(Caption->text(), QStringLiteral("Ordner auswählen"));
  Settings.Init();
  Settings.LoadSettings(true);
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("de"));

  Choose("en", true);
  EXPECT_EQ(Start->text(), QStringLiteral("START  SCAN"));
  EXPECT_EQ(Caption->text(), QStringLiteral("Select Folders"));
  Main.reset();
  TLanguageController::Finalize();
}

}  // namespace twinlark::test
