// The main window over a cloud plug-in: the mode menu offers the mode once its plug-in is there, the Dropbox
// mode shows the service's logo over its drop zones, a scan of the loopback Dropbox service fills the grid, and the preview shows the service's thumbnail with the file's place
// and size.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <QJsonArray>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>

#include "core/zuqUtilsFormat.h"
#include "engine/zuqUndoJournal.h"
#include "plugins/cloud/ui/zuqCloudUi.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "ui/dialogs/zuqDeleteDlg.h"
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
  EXPECT_EQ(RowPaths(), (QStringList{QStringLiteral("\\My Drive\\Photos\\Trips\\beach copy.jpg"),
                                     QStringLiteral("\\My Drive\\Photos\\beach.jpg")}));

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
  EXPECT_EQ(RowPaths(), (QStringList{QStringLiteral("\\My Drive\\Docs\\report.pdf"),
                                     QStringLiteral("\\My Drive\\report (1).pdf")}));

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

TEST_F(DriveMainWindowTest, ARefusedActionNamesTheServicesChangeNotADiskError) {
  Settings.ShowConfMessages = false;
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 4);
  // After the scan, one copy changes at the service and the other is moved to another folder there.
  Drive->SetItemField(QStringLiteral("a7"), QStringLiteral("md5Checksum"), QStringLiteral("00000000000000000000000000000000"));
  Drive->SetItemField(QStringLiteral("a2"), QStringLiteral("parents"), QJsonArray{QStringLiteral("f3")});
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R)
    if (EngineItem(R)->Name == QLatin1String("report (1).pdf") || EngineItem(R)->Name == QLatin1String("beach copy.jpg"))
      SetItemSelected(EngineItem(R), true);
  Dlg.DialogHandlers[QStringLiteral("TfmDelete")] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Dlg.Answer(mrCancel);  // the report's Cancel: no second round
  Main->Actions()->DeleteSelected();
  const QStringList Texts = MessageBoxTexts();
  ASSERT_EQ(Texts.size(), 1);
  EXPECT_TRUE(Texts[0].startsWith(QLatin1String("2 files of 2 were not deleted."))) << Texts[0].toStdString();
  EXPECT_TRUE(Texts[0].contains(QLatin1String("report (1).pdf: changed at the service since the scan"))) << Texts[0].toStdString();
  EXPECT_TRUE(Texts[0].contains(QLatin1String("beach copy.jpg: moved to another folder"))) << Texts[0].toStdString();
  EXPECT_FALSE(Texts[0].contains(QLatin1String("Input/output error")));
  EXPECT_FALSE(Texts[0].contains(QLatin1String("disk space")));
  EXPECT_FALSE(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
}

TEST_F(DriveMainWindowTest, ADuplicateWhoseKeptCopyChangedOrWentAtTheServiceStaysAndTheReportSaysWhy) {
  Settings.ShowConfMessages = false;
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 4);
  // After the scan, at the service: the kept report.pdf is edited and the kept beach.jpg goes to the trash.
  Drive->SetItemField(QStringLiteral("a6"), QStringLiteral("md5Checksum"), QStringLiteral("00000000000000000000000000000000"));
  Drive->SetItemField(QStringLiteral("a1"), QStringLiteral("trashed"), true);
  for (const bool Permanent : {true, false}) {
    SCOPED_TRACE(Permanent ? "permanently" : "to the trash");
    EngineUnSelectAll(Model());
    for (int R = 0; R < Model()->RowCount(); ++R)
      if (EngineItem(R)->Name == QLatin1String("report (1).pdf") || EngineItem(R)->Name == QLatin1String("beach copy.jpg"))
        SetItemSelected(EngineItem(R), true);
    Dlg.DialogHandlers[QStringLiteral("TfmDelete")] = [Permanent](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      (Permanent ? F.rbDeletePermanently : F.rbMoveToRecycleBin)->setChecked(true);
      F.bYes->click();
      return F.result();
    };
    Dlg.Answer(mrCancel);  // the report's Cancel: no second round
    Main->Actions()->DeleteSelected();
    const QStringList Texts = MessageBoxTexts();
    ASSERT_EQ(Texts.size(), 1);
    EXPECT_TRUE(Texts[0].startsWith(QLatin1String("2 files of 2 were not deleted."))) << Texts[0].toStdString();
    // Each row names the file by one separator, as the grid shows it.
    EXPECT_TRUE(Texts[0].contains(QLatin1String(
        "\\My Drive\\report (1).pdf: The original of this group was changed or removed after the scan")))
        << Texts[0].toStdString();
    EXPECT_TRUE(Texts[0].contains(QLatin1String(
        "\\My Drive\\Photos\\Trips\\beach copy.jpg: The original of this group was changed or removed after the scan")))
        << Texts[0].toStdString();
    Dlg.Calls.clear();
  }
  // Nothing of the duplicates was touched at the service.
  EXPECT_FALSE(Drive->Item(QStringLiteral("a7")).isEmpty());
  EXPECT_FALSE(Drive->Item(QStringLiteral("a2")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  EXPECT_TRUE(Drive->Lines(QStringLiteral("/drive/v2/files/a7")).filter(QStringLiteral("DELETE")).isEmpty());
  EXPECT_TRUE(Drive->Lines(QStringLiteral("/drive/v2/files/a2")).filter(QStringLiteral("POST")).isEmpty());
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
  // The heading does not call the scan complete alone.
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbStep2ProgressStat")->text(),
            QStringLiteral("Scan complete, folders unread "));
}

// The service's own presentations and drawings and its shortcuts are told by kind under "Not scanned", and only the
// files with content are rows.
TEST_F(DriveMainWindowTest, SlidesDrawingsAndShortcutsAreToldByKindAmongWhatWasNotScanned) {
  const auto Native = [&](const char* aId, const char* aType) {
    Drive->AddItem(QJsonObject{{QStringLiteral("id"), QLatin1String(aId)}, {QStringLiteral("title"), QLatin1String(aId)},
                               {QStringLiteral("parents"), QJsonArray{QStringLiteral("f3")}},
                               {QStringLiteral("mimeType"), QStringLiteral("application/vnd.google-apps.") + QLatin1String(aType)}});
  };
  Native("s1", "presentation");
  Native("s2", "presentation");
  Native("d1", "drawing");
  Native("k1", "shortcut");
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  Main->AddIncludeFolder(QStringLiteral("\\My Drive\\"));
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  auto* Note = Control<QLabel>(Main.get(), "lbScanNote");
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && !Note->text().isEmpty(); }));
  EXPECT_EQ(Model()->RowCount(), 4);
  EXPECT_TRUE(Note->text().startsWith(
      QLatin1String("Not scanned: 2 Google Slides presentations, 1 Google Drawings drawing, 1 shortcut.")))
      << Note->text().toStdString();
}

// The sign-in's wait box while it is shown.
QDialog* SignInWaitBox() {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->objectName() == QLatin1String("TfmCloudSignInWait") && W->isVisible()) return qobject_cast<QDialog*>(W);
  return nullptr;
}

TEST_F(DriveMainWindowTest, WithoutABrowserTheWholeAddressIsShownAndStillAnsweredWhenOpenedByHand) {
  InstallCloudSignInNotice();
  InstallCloudSignInWait();
  twinlark::cloud::SetBrowserHook([](const QUrl&) { return false; });
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\My Drive\\"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([] { return SignInWaitBox() != nullptr; }));
  QDialog* Box = SignInWaitBox();
  auto* Address = Box->findChild<QPlainTextEdit*>(QStringLiteral("edSignInAddress"));
  ASSERT_TRUE(Address);
  const QString Shown = Address->toPlainText();
  // The whole address, wrapped anywhere, selectable, ending in the listener's redirect address.
  EXPECT_TRUE(Shown.startsWith(Drive->Base().toString() + QStringLiteral("/o/oauth2/auth?response_type=code&client_id=client-1")))
      << Shown.toStdString();
  EXPECT_TRUE(Shown.contains(QLatin1String("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))) << Shown.toStdString();
  EXPECT_EQ(Address->wordWrapMode(), QTextOption::WrapAnywhere);
  EXPECT_TRUE(Address->isReadOnly() && (Address->textInteractionFlags() & Qt::TextSelectableByMouse));
  EXPECT_TRUE(Box->findChild<QLabel*>(QStringLiteral("lbSignInWait"))->text().startsWith(QLatin1String("No browser could be opened.")));
  // Some time later the user opens it in a browser by hand: the listener still answers, and the scan goes on.
  Pump(300);
  InstallTestBrowser();
  twinlark::cloud::BrowserHook()(QUrl(Shown));
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  EXPECT_EQ(Model()->RowCount(), 4);
  EXPECT_EQ(Drive->TokenRequests(), 1);
  EXPECT_TRUE(WaitFor([] { return SignInWaitBox() == nullptr; }));
  EXPECT_EQ(MessageBoxTexts(), QStringList());
  twinlark::cloud::SetSignInWait(nullptr);
  twinlark::cloud::SetSignInNotice(nullptr);
}

TEST_F(DriveMainWindowTest, TheSignInWaitClosesOnceTheSignInSucceeds) {
  InstallCloudSignInNotice();
  InstallCloudSignInWait();
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  // Add Folder signs in first (on the window's thread), then opens the picker: by then the wait has closed.
  bool WaitShownWhilePicking = true;
  PickNext({QStringLiteral("Photos")});
  auto Picker = Dlg.DialogHandlers[QStringLiteral("TfmSelectFolderBase")];
  Dlg.DialogHandlers[QStringLiteral("TfmSelectFolderBase")] = [&](QDialog& D) {
    Pump(300);  // the picker's own loop runs meanwhile
    WaitShownWhilePicking = SignInWaitBox() != nullptr;
    return Picker(D);
  };
  Click("btnAddFolder");
  EXPECT_EQ(Drive->TokenRequests(), 1);
  EXPECT_FALSE(WaitShownWhilePicking);
  EXPECT_EQ(ListTexts("lbInclude"), QStringList{QStringLiteral("\\My Drive\\Photos\\")});
  // And when a scan signs in on its own thread: the wait is gone while the scan goes on.
  Main.reset();
  Plugin->GetNetworking().SignIn().Forget();
  OpenWindow();
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\My Drive\\"));
  bool ShownDuringScan = true;
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([&] { return Drive->TokenRequests() == 2; }));
  Pump(300);
  ShownDuringScan = SignInWaitBox() != nullptr;
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  EXPECT_FALSE(ShownDuringScan);
  twinlark::cloud::SetSignInWait(nullptr);
  twinlark::cloud::SetSignInNotice(nullptr);
}

TEST_F(DriveMainWindowTest, ASignInWaitingForTheBrowserIsLeftWithCancelAndTheNextScanSignsInAgain) {
  InstallCloudSignInNotice();
  InstallCloudSignInWait();
  // A browser that never comes back.
  int Opened = 0;
  twinlark::cloud::SetBrowserHook([&](const QUrl&) { ++Opened; });
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\My Drive\\"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([] { return SignInWaitBox() != nullptr; }));
  EXPECT_TRUE(SignInWaitBox()->findChild<QLabel*>(QStringLiteral("lbSignInWait"))->text().startsWith(
      QLatin1String("Waiting for the Google Drive sign-in in your browser.")));
  SignInWaitBox()->findChild<QPushButton*>(QStringLiteral("btnCancelSignIn"))->click();
  ASSERT_TRUE(WaitFor([&] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  EXPECT_EQ(Model()->RowCount(), 0);
  EXPECT_EQ(Drive->TokenRequests(), 0);
  Pump(100);
  EXPECT_EQ(MessageBoxTexts(), QStringList());  // a sign-in the user left needs no word
  EXPECT_EQ(SignInWaitBox(), nullptr);

  // The plug-in is free again: the next scan signs in at once with a browser that answers.
  Main.reset();
  OpenWindow();
  InstallTestBrowser();
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  Main->AddIncludeFolder(QStringLiteral("\\My Drive\\"));
  StartScan(4);
  EXPECT_EQ(Opened, 1);
  EXPECT_EQ(Drive->TokenRequests(), 1);
  twinlark::cloud::SetSignInWait(nullptr);
  twinlark::cloud::SetSignInNotice(nullptr);
}

// Two duplicates moved in one run; another device deletes the copies that stay as the first move arrives. That file
// is moved all the same and the run stops there: the window says why, and counts and names the other file, which
// the run never came to, as not moved.
TEST_F(DriveMainWindowTest, AMoveRunStoppedByACopyThatStaysGoneNamesTheFilesItNeverCameTo) {
  Settings.ShowConfMessages = false;
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 4);
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R)
    if (EngineItem(R)->Name == QLatin1String("report (1).pdf") || EngineItem(R)->Name == QLatin1String("beach copy.jpg"))
      SetItemSelected(EngineItem(R), true);
  Drive->AfterNext(QStringLiteral("PATCH /drive/v2/files/a"), [this] {
    Drive->RemoveItem(QStringLiteral("a1"));
    Drive->RemoveItem(QStringLiteral("a6"));
  });
  Dlg.DialogHandlers[QStringLiteral("TfmMove")] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    PickNext({QStringLiteral("Docs")});
    F.sbSelect->click();
    F.Button1->click();
    return F.result();
  };
  Dlg.Answer(mrOk);      // the stop's warning
  Dlg.Answer(mrCancel);  // the report's Cancel: no second round
  Main->Actions()->MoveSelected();
  int Moved = 0;
  for (const char* Id : {"a2", "a7"})
    if (Drive->Item(QLatin1String(Id)).value(QStringLiteral("parents")).toArray() ==
        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("f3")}}})
      ++Moved;
  EXPECT_EQ(Moved, 1);
  const QString Box = MessageBoxTexts().join(QLatin1Char('\n'));
  EXPECT_TRUE(Box.contains(QLatin1String("The file was moved, but the original of this group was changed or removed at the "
                                         "service meanwhile")))
      << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String("1 file of 2 was not moved."))) << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String(": not tried: the run stopped at an earlier file"))) << Box.toStdString();
}

// The cloud modes have no put-back: a trashed or moved cloud file is restored on the service's own pages. A session
// that ends after a trash and a move (SIGTERM, as at logout, reaches the window as this close) leaves nothing in
// the undo journal, and the next start offers nothing and asks nothing of the service.
TEST_F(DriveMainWindowTest, ASessionEndedAfterCloudActionsLeavesNothingToPutBackAtTheNextStart) {
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 4);
  const auto SelectOnly = [&](const char* Name) {
    EngineUnSelectAll(Model());
    for (int R = 0; R < Model()->RowCount(); ++R)
      if (EngineItem(R)->Name == QLatin1String(Name)) SetItemSelected(EngineItem(R), true);
  };
  SelectOnly("beach copy.jpg");
  Dlg.DialogHandlers[QStringLiteral("TfmDelete")] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Main->Actions()->DeleteSelected();
  SelectOnly("report (1).pdf");
  Dlg.DialogHandlers[QStringLiteral("TfmMove")] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    PickNext({QStringLiteral("Docs")});
    F.sbSelect->click();
    F.Button1->click();
    return F.result();
  };
  Main->Actions()->MoveSelected();
  ASSERT_TRUE(Drive->Item(QStringLiteral("a2")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  ASSERT_EQ(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("parents")).toArray(),
            (QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("f3")}}}));
  const QJsonObject Trashed = Drive->Item(QStringLiteral("a2")), Moved = Drive->Item(QStringLiteral("a7"));

  Main->CloseBySignal(SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return !Main->isVisible(); }, 20000));
  Main.reset();
  EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());

  Drive->ClearRequests();
  Dlg.Calls.clear();
  OpenWindow();
  const QTimer* Check = Main->findChild<QTimer*>(QStringLiteral("CheckTimer"));
  ASSERT_TRUE(Check);
  ASSERT_TRUE(WaitFor([&] { return !Check->isActive(); }, 20000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join('|').toStdString();
  EXPECT_TRUE(Drive->Lines().isEmpty()) << Drive->Lines().join('|').toStdString();
  EXPECT_EQ(Drive->Item(QStringLiteral("a2")), Trashed);
  EXPECT_EQ(Drive->Item(QStringLiteral("a7")), Moved);
}

}  // namespace
}  // namespace twinlark::test
