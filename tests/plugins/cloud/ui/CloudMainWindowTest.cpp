// The main window over a cloud plug-in: the mode menu offers the mode once its plug-in is there, the Dropbox
// mode shows the service's logo over its drop zones, a scan of the loopback Dropbox service fills the grid, and the preview shows the service's thumbnail with the file's place
// and size.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <QJsonArray>
#include <QMessageBox>
#include <QTreeWidget>

#include "core/zuqUtilsFormat.h"
#include "plugins/cloud/ui/zuqCloudUi.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqMainActions.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/cloud/MockCloudServer.h"
#include "CloudWindowFixture.h"
#include "ui/zuqFilePreview.h"

namespace twinlark::test {
namespace {

class CloudMainWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Settings.ShowPreview = true;
    Box = std::make_unique<MockDropboxServer>(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
    const QUrl Base = Box->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    InstallTestBrowser();
    Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    ClearScannerPlugins();
    Settings.SetComparisonMode(0);
  }

  std::unique_ptr<MockDropboxServer> Box;
  std::shared_ptr<twinlark::cloud::TDrobBoxCloudsPlg> Plugin;
};

TEST_F(CloudMainWindowTest, DropboxModeScansTheAccountAndPreviewsTheServicesThumbnail) {
  OpenWindow();
  QAction* Dropbox = Control<QAction>(Main.get(), "miDropBoxScan");
  ASSERT_TRUE(Dropbox);
  EXPECT_TRUE(Dropbox->isEnabled());
  EXPECT_FALSE(Control<QAction>(Main.get(), "miGoogleCldsScan")->isEnabled());  // no Drive plug-in here
  const auto Logos = [&] {
    QStringList Shown;
    for (const char* Name : {"imgDropBoxBlue", "imgDropBoxGray", "imgDropBoxBlue2", "imgDropBoxGray2"})
      if (Control<QLabel>(Main.get(), Name)->isVisible()) Shown << QLatin1String(Name);
    return Shown;
  };
  EXPECT_EQ(Logos(), QStringList());
  Dropbox->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 11);
  // The service's logo over each empty zone's hint: blue in the active zone, grey in the other.
  ASSERT_TRUE(WaitFor([&] { return Logos().size() == 2; }));
  EXPECT_EQ(Logos(), (QStringList{QStringLiteral("imgDropBoxBlue"), QStringLiteral("imgDropBoxGray2")}));
  auto* Hint = Control<QLabel>(Main.get(), "txtInfoInc");
  EXPECT_GT(Hint->y(), Control<QLabel>(Main.get(), "imgDropBoxBlue")->geometry().bottom());

  ScanFolder(QStringLiteral("\\dropbox\\"), 4);
  int Beach = -1;
  for (int R = 0; R < Model()->RowCount(); ++R)
    if (EngineItem(R)->Name == QLatin1String("beach.jpg")) Beach = R;
  ASSERT_GE(Beach, 0);
  Grid()->selectRow(Beach == 0 ? 1 : 0);
  Grid()->selectRow(Beach);

  auto* Preview = Control<TFilePreview>(Main.get(), "PreviewBackground");
  ASSERT_TRUE(Preview);
  ASSERT_TRUE(WaitFor([&] { return !Preview->PreviewPicture().isNull(); }));
  EXPECT_EQ(Preview->PreviewPicture().pixelColor(8, 8), QColor(0xc0, 0x40, 0x40));  // the thumbnail, not the icon
  EXPECT_EQ(Control<QLabel>(Preview, "txtFileInfo")->text().remove(QChar(0x200B)),
            QStringLiteral("\\dropbox\\Photos\\beach.jpg"));
  EXPECT_EQ(Control<QLabel>(Preview, "txtSize")->text(), FormatFileSize(EngineItem(Beach)->Size));
  EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/get_thumbnail_v2")).size(), 1);
}

// Google Drive in the window: folders come from the plug-in's picker behind the real Add Folder buttons.
class DriveMainWindowTest : public CloudWindowFixture {
 protected:
  DriveMainWindowTest() : CloudWindowFixture(QStringLiteral("My Drive")) {}
  void SetUp() override {
    MainWindowFixture::SetUp();
    Drive = std::make_unique<MockDriveServer>(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
    Drive->PageSize = 4;
    const QUrl Base = Drive->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/drive/v2"));
    InstallTestBrowser();
    InstallCloudFolderPicker();
    Plugin = twinlark::cloud::MakeGoogleDrivePlugin({Base, Api, Base, Base}, QStringLiteral("client-1"), QString());
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }

  std::unique_ptr<MockDriveServer> Drive;
  std::shared_ptr<twinlark::cloud::TGoogleCloudsPlg> Plugin;
};

TEST_F(DriveMainWindowTest, FoldersPickedInTheWindowAreScannedAndExcludedByTheirDisplayPaths) {
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ASSERT_EQ(Settings.ComparisonMode(), 9);

  PickNext({QStringLiteral("Photos")});
  Click("btnAddFolder");
  EXPECT_EQ(ListTexts("lbInclude"), QStringList{QStringLiteral("\\My Drive\\Photos\\")});
  StartScan(2);
  EXPECT_EQ(RowPaths(), (QStringList{QStringLiteral("\\My Drive\\Photos/beach.jpg"),
                                     QStringLiteral("\\My Drive\\Photos\\Trips/beach copy.jpg")}));

  // The whole account with Photos excluded, both picked through the window (a new window: the start button
  // takes no second click within a second).
  Main.reset();
  OpenWindow();
  ASSERT_EQ(Settings.ComparisonMode(), 9);
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  PickNext({});
  Click("btnAddFolder");
  PickNext({QStringLiteral("Photos")});
  Click("btnAddFolder2");
  EXPECT_EQ(ListTexts("lbInclude"), QStringList{QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(ListTexts("lbExclude"), QStringList{QStringLiteral("\\My Drive\\Photos\\")});
  StartScan(2);
  EXPECT_EQ(RowPaths(), (QStringList{QStringLiteral("\\My Drive/report (1).pdf"),
                                     QStringLiteral("\\My Drive\\Docs/report.pdf")}));

  // The move dialog's picker names the cloud folder, and the move lands there at the service.
  Main->SetActiveStep(3, true);
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R)
    if (EngineItem(R)->Name == QLatin1String("report (1).pdf")) SetItemSelected(EngineItem(R), true);
  QString Shown;
  Dlg.DialogHandlers[QStringLiteral("TfmMove")] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    PickNext({QStringLiteral("Docs")});
    F.sbSelect->click();
    Shown = F.edFolder->text();
    F.Button1->click();
    return F.result();
  };
  Main->Actions()->MoveSelected();
  EXPECT_EQ(Shown, QStringLiteral("\\My Drive\\Docs\\"));
  EXPECT_EQ(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("parents")).toArray(),
            (QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("f3")}}}));
}

TEST_F(DriveMainWindowTest, AListingThatFailsIsToldAsAFolderNotScannedNotAsAnEmptyAccount) {
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  Main->AddIncludeFolder(QStringLiteral("\\My Drive\\"));
  Drive->QueueReplies(QStringLiteral("/drive/v2/files?"), {TMockReply::Html200()});
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  auto* Note = Control<QLabel>(Main.get(), "lbScanNote");
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && !Note->text().isEmpty(); }));
  EXPECT_EQ(Model()->RowCount(), 0);
  EXPECT_TRUE(Note->text().startsWith(QLatin1String("Not scanned: 1 unreadable folder."))) << Note->text().toStdString();
}

TEST_F(DriveMainWindowTest, WithoutABrowserTheWindowShowsTheSignInAddressToCopyAndTheScanEndsAtOnce) {
  InstallCloudSignInNotice();
  twinlark::cloud::SetBrowserHook([](const QUrl&) { return false; });
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  Main->AddIncludeFolder(QStringLiteral("\\My Drive\\"));
  QString Text;
  Qt::TextInteractionFlags Flags;
  Dlg.DialogHandlers[QStringLiteral("TfmCloudSignIn")] = [&](QDialog& D) {
    auto& Box = static_cast<QMessageBox&>(D);
    Text = Box.text();
    Flags = Box.textInteractionFlags();
    return int(mrOk);
  };
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([&] { return !Text.isEmpty() && Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  EXPECT_TRUE(Text.startsWith(QLatin1String("The Google Drive sign-in did not succeed:\nno browser could be opened; "
                                            "open this address to sign in: http://127.0.0.1:")))
      << Text.toStdString();
  EXPECT_TRUE(Text.contains(QLatin1String("/o/oauth2/auth?response_type=code&client_id=client-1")));
  EXPECT_TRUE(Flags & Qt::TextSelectableByMouse);
  EXPECT_EQ(Model()->RowCount(), 0);
  EXPECT_EQ(Drive->TokenRequests(), 0);
  twinlark::cloud::SetSignInNotice(nullptr);
}

}  // namespace
}  // namespace twinlark::test
