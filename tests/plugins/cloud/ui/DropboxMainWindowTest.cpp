// The Dropbox mode in the main window: folders are picked with the plug-in's live picker behind the real Add
// Folder button, the scan groups only files of equal content, and the move dialog's picker sends a duplicate to
// the picked Dropbox folder at the service.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTcpServer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/cloud/MockCloudServer.h"
#include "CloudWindowFixture.h"
#include "plugins/cloud/ui/zuqCloudUi.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqMainActions.h"

namespace twinlark::test {
namespace {

class DropboxMainWindowTest : public CloudWindowFixture {
 protected:
  DropboxMainWindowTest() : CloudWindowFixture(QStringLiteral("dropbox")) {}
  void SetUp() override {
    MainWindowFixture::SetUp();
    Box = std::make_unique<MockDropboxServer>(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
    const QUrl Base = Box->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    InstallTestBrowser();
    InstallCloudFolderPicker();
    Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }

  std::unique_ptr<MockDropboxServer> Box;
  std::shared_ptr<twinlark::cloud::TDrobBoxCloudsPlg> Plugin;
};

TEST_F(DropboxMainWindowTest, AFolderPickedInTheWindowIsScannedAndADuplicateMovesToThePickedFolder) {
  OpenWindow();
  Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 11);

  PickNext({QStringLiteral("Docs")});
  Click("btnAddFolder");
  EXPECT_EQ(ListTexts("lbInclude"), QStringList{QStringLiteral("\\dropbox\\Docs\\")});
  // The two reports share size and start but not content: only the two equal texts are duplicates.
  StartScan(2);
  EXPECT_EQ(RowPaths(), (QStringList{QStringLiteral("\\dropbox\\Docs\\a b_c.txt"),
                                     QStringLiteral("\\dropbox\\Docs\\copy of a b_c.txt")}));

  // The move dialog's live picker names the Dropbox folder, and the move lands there at the service.
  Main->SetActiveStep(3, true);
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R)
    if (EngineItem(R)->Name == QLatin1String("copy of a b_c.txt")) SetItemSelected(EngineItem(R), true);
  QString Shown;
  Dlg.DialogHandlers[QStringLiteral("TfmMove")] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    PickNext({QStringLiteral("Photos"), QStringLiteral("Trips")});
    F.sbSelect->click();
    Shown = F.edFolder->text();
    F.Button1->click();
    return F.result();
  };
  Main->Actions()->MoveSelected();
  EXPECT_EQ(Shown, QStringLiteral("\\dropbox\\Photos\\Trips\\"));
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Photos/Trips/copy of a b_c.txt")).isEmpty());
  EXPECT_TRUE(Box->Entry(QStringLiteral("/Docs/copy of a b_c.txt")).isEmpty());
}

TEST_F(DropboxMainWindowTest, ARedirectAddressTheAppDidNotRegisterEndsTheSignInWithThatCause) {
  InstallCloudSignInNotice();
  InstallCloudSignInWait();
  // The app registered port 53682; the settings name another one.
  Box->RegisteredRedirect = QStringLiteral("http://127.0.0.1:53682/");
  Plugin->GetNetworking().SignIn().Config().RedirectPort = 53683;
  QString Text;
  Dlg.DialogHandlers[QStringLiteral("TfmCloudSignIn")] = [&](QDialog& D) {
    Text = static_cast<QMessageBox&>(D).text();
    return int(mrOk);
  };
  OpenWindow();
  Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\dropbox\\"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([&] { return !Text.isEmpty() && Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  EXPECT_EQ(Text, QStringLiteral("The Dropbox sign-in did not succeed:\nthe provider refused the sign-in request (Invalid "
                                 "redirect_uri. It must exactly match one of the redirect URIs you've pre-configured for "
                                 "your app.);\nthe redirect address http://127.0.0.1:53683/ comes from the setting "
                                 "[Sources] DropboxRedirectPort, which must name the port registered for the app"));
  EXPECT_EQ(Model()->RowCount(), 0);
  EXPECT_EQ(Box->TokenRequests(), 0);
  twinlark::cloud::SetSignInWait(nullptr);
  twinlark::cloud::SetSignInNotice(nullptr);
}

TEST_F(DropboxMainWindowTest, AScanStoppedWhileItsSignInWaitsFreesTheRegisteredPortForTheNextScan) {
  InstallCloudSignInNotice();
  InstallCloudSignInWait();
  // Dropbox answers only on the registered port, so every sign-in listens on the same one.
  QTcpServer Probe;
  ASSERT_TRUE(Probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
  const quint16 Registered = Probe.serverPort();
  Probe.close();
  Box->RegisteredRedirect = QStringLiteral("http://127.0.0.1:%1/").arg(Registered);
  Plugin->GetNetworking().SignIn().Config().RedirectPort = Registered;
  // The first browser never comes back.
  twinlark::cloud::SetBrowserHook([](const QUrl&) { return true; });
  OpenWindow();
  Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\dropbox\\"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  const auto WaitBox = [] {
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->objectName() == QLatin1String("TfmCloudSignInWait") && W->isVisible()) return W;
    return static_cast<QWidget*>(nullptr);
  };
  ASSERT_TRUE(WaitFor([&] { return WaitBox() != nullptr; }));
  Pump(1100);  // a second click within a second of Start counts as the same click
  Control<QPushButton>(Main.get(), "btnStop")->click();
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && WaitBox() == nullptr; }));
  EXPECT_EQ(MessageBoxTexts(), QStringList());

  // The next scan, with a browser that answers, signs in on the same port and scans.
  InstallTestBrowser();
  Main.reset();
  OpenWindow();
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\dropbox\\"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Box->TokenRequests() > 0; }));
  EXPECT_EQ(Box->TokenRequests(), 1);
  EXPECT_GT(Model()->RowCount(), 0);
  EXPECT_EQ(MessageBoxTexts(), QStringList());
  twinlark::cloud::SetSignInWait(nullptr);
  twinlark::cloud::SetSignInNotice(nullptr);
}

// Files whose contents the service would not hand over were never compared: the scan is not told as complete.
TEST_F(DropboxMainWindowTest, FilesWhoseContentsCouldNotBeReadAreToldInStepTwoAndThree) {
  Box->OmitContentHash = true;
  // Six files share their size with another (so their contents are read), and every read is refused.
  Box->QueueReplies(QStringLiteral("files/download"), QList<TMockReply>(60, TMockReply::Error(503)));
  twinlark::cloud::SetRetryPolicy(twinlark::cloud::TRetryPolicy{5, 1, 10, 64 * 1024 * 1024});
  OpenWindow();
  Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
  Main->AddIncludeFolder(QStringLiteral("\\dropbox\\"));
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  auto* Note = Control<QLabel>(Main.get(), "lbScanNote");
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && !Note->text().isEmpty(); }));
  twinlark::cloud::SetRetryPolicy({});
  EXPECT_EQ(Model()->RowCount(), 0);
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbStep2ProgressStat")->text(), QStringLiteral("Scan incomplete, files unread "));
  EXPECT_TRUE(Note->text().startsWith(QLatin1String("6 files could not be read and were not compared; the first: the "
                                                    "service refused the download (HTTP 503")))
      << Note->text().toStdString();
  EXPECT_EQ(Control<QLabel>(Main.get(), "edScanNote")->text(), QStringLiteral("6 files unread (see the log)."));
}

}  // namespace
}  // namespace twinlark::test

namespace twinlark::test {
namespace {

// One folder added twice, with and without its closing separator: steps 2 and 3 count each of its files once,
// as many as the service holds there.
TEST_F(DropboxMainWindowTest, AFolderAddedTwiceCountsEachOfItsFilesOnce) {
  OpenWindow();
  Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 11);
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\dropbox\\Docs\\"));
  Main->AddIncludeFolder(QStringLiteral("\\dropbox\\Docs"));
  ASSERT_EQ(ListTexts("lbInclude").size(), 2);
  int Files = 0;
  for (const QString& P : Box->Paths())
    if (P.startsWith(QLatin1String("/Docs/")) && Box->Entry(P).value(QStringLiteral(".tag")).toString() == QLatin1String("file"))
      ++Files;
  ASSERT_GT(Files, 0);
  StartScan(2);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text().remove(QLatin1Char(',')).trimmed(), QString::number(Files));
  Main->SetActiveStep(3, true);
  EXPECT_EQ(Control<QLabel>(Main.get(), "edFilesScanned")->text().remove(QLatin1Char(',')).trimmed(), QString::number(Files));
}

}  // namespace
}  // namespace twinlark::test
