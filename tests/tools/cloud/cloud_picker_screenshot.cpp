// Screenshots over the loopback cloud services: the live folder picker of the Dropbox plug-in with the service's
// type icons (the photo folder opened two levels deep and a folder selected), and the main window's results of
// a Dropbox scan (mode 11, a file's thumbnail previewed) and of a Google Drive scan (mode 9) of a folder picked
// in the window (the picker, step 1 with the folder listed, and the results), the reports of deletes the service's
// record changed under (a duplicate put back, one gone), and the wait of a sign-in whose browser could not be
// opened. Needs the test
// services, so it is built with the tests.
//
//   twinlark-cloud-screenshots --out DIR [--lang CODE]
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <thread>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "plugins/cloud/ui/zuqCloudUi.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"
#include "../WindowControls.h"
#include "ShotStart.h"
#include "support/TestEnv.h"
#include "support/cloud/MockCloudServer.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainActions.h"

namespace {

// The service's type icons, drawn for the test service at 48 pixels.
QByteArray Png(const QImage& I) {
  QByteArray B;
  QBuffer Buf(&B);
  Buf.open(QIODevice::WriteOnly);
  I.save(&Buf, "PNG");
  return B;
}

QImage FolderIcon(const QColor& Body, bool Photo) {
  QImage I(48, 48, QImage::Format_ARGB32_Premultiplied);
  I.fill(Qt::transparent);
  QPainter P(&I);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  P.setBrush(Body.darker(115));
  P.drawRoundedRect(QRectF(4, 9, 18, 8), 2, 2);
  P.setBrush(Body);
  P.drawRoundedRect(QRectF(4, 13, 40, 28), 3, 3);
  if (Photo) {
    P.setBrush(QColor(255, 255, 255, 220));
    P.drawRoundedRect(QRectF(14, 19, 20, 16), 2, 2);
    P.setBrush(QColor(70, 150, 90));
    QPainterPath Hill;
    Hill.moveTo(15, 34);
    Hill.lineTo(22, 25);
    Hill.lineTo(27, 30);
    Hill.lineTo(30, 27);
    Hill.lineTo(33, 34);
    Hill.closeSubpath();
    P.drawPath(Hill);
    P.setBrush(QColor(240, 190, 60));
    P.drawEllipse(QPointF(29, 23), 2.2, 2.2);
  }
  return I;
}

QImage PageIcon(bool Picture) {
  QImage I(48, 48, QImage::Format_ARGB32_Premultiplied);
  I.fill(Qt::transparent);
  QPainter P(&I);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QPen(QColor(150, 150, 150), 1.5));
  P.setBrush(Qt::white);
  QPainterPath Page;
  Page.moveTo(10, 4);
  Page.lineTo(30, 4);
  Page.lineTo(39, 13);
  Page.lineTo(39, 44);
  Page.lineTo(10, 44);
  Page.closeSubpath();
  P.drawPath(Page);
  if (Picture) {
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(110, 170, 220));
    P.drawRect(QRectF(14, 20, 21, 16));
    P.setBrush(QColor(70, 150, 90));
    P.drawEllipse(QPointF(24, 38), 12, 6);
  }
  return I;
}

// A photo for the service's thumbnails: sky, sun and hills.
QImage Landscape() {
  QImage I(320, 210, QImage::Format_RGB32);
  QPainter P(&I);
  QLinearGradient Sky(0, 0, 0, 210);
  Sky.setColorAt(0, QColor(70, 140, 220));
  Sky.setColorAt(1, QColor(250, 195, 150));
  P.fillRect(I.rect(), Sky);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(255, 230, 120));
  P.drawEllipse(QPointF(220, 75), 24, 24);
  P.setBrush(QColor(60, 125, 80));
  P.drawEllipse(QPointF(60, 235), 180, 85);
  P.setBrush(QColor(40, 105, 70));
  P.drawEllipse(QPointF(260, 245), 165, 85);
  return I;
}

// The main window in Mode after a scan of the account's folder Include, at step 3 with the row of Select
// previewed; written to File (and step 1 with the folder listed to Step1File, when given).
bool ShootResults(std::uint8_t Mode, const QString& Include, const QString& Select, const QString& File,
                  const QString& Step1File = QString(), const std::function<bool(TfmMain&)>& AddFolder = {}) {
  Settings.SetComparisonMode(Mode);
  Settings.ShowPreview = true;
  Settings.TurnOnTipMode = false;
  TfmMain Main;
  Main.resize(1280, 800);
  Main.show();
  Wait(300);
  if (AddFolder) {
    if (!AddFolder(Main)) return false;
  } else {
    Main.AddIncludeFolder(Include);
  }
  if (!Step1File.isEmpty()) {
    Wait(700);
    const bool Ok = Main.grab().save(Step1File, "PNG");
    QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << Step1File << "\n";
    if (!Ok) return false;
  }
  auto* Start = Main.findChild<QPushButton*>(QStringLiteral("crbStart"));
  if (!Start) return false;
  Start->click();
  QElapsedTimer T;
  T.start();
  Wait(300);
  while ((IsScanRunning() || EngineItemCount() == 0) && T.elapsed() < 20000) Wait(50);
  Wait(500);
  Main.SetActiveStep(3, true);
  Wait(300);
  if (auto* Grid = Main.findChild<TZuqGrid*>(QStringLiteral("sgFileList"))) {
    for (int R = 0; R < EngineItemCount(); ++R)
      if (EngineItem(R)->Name == Select) Grid->selectRow(R);
  }
  Wait(1500);
  const bool Ok = Main.grab().save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  Main.close();
  return Ok;
}

// The report of a Delete Selected: a scan of the account's folder Include in the window, Change run at the
// service, the duplicate Select checked and deleted (to the service's trash, or for good when Permanent); the
// report box written to File, or the window at step 3 when the run needed no box (nothing failed).
bool ShootRefusedDelete(std::uint8_t Mode, const QString& Include, const QStringList& Select,
                        const std::function<void()>& Change, const QString& File, bool Permanent = false) {
  Settings.SetComparisonMode(Mode);
  Settings.ShowPreview = false;
  TfmMain Main;
  Main.resize(1280, 800);
  Main.show();
  Wait(300);
  Main.AddIncludeFolder(Include);
  auto* Start = Main.findChild<QPushButton*>(QStringLiteral("crbStart"));
  if (!Start) return false;
  Start->click();
  QElapsedTimer T;
  T.start();
  Wait(300);
  while ((IsScanRunning() || EngineItemCount() == 0) && T.elapsed() < 20000) Wait(50);
  Wait(500);
  Main.SetActiveStep(3, true);
  Change();
  for (int R = 0; R < EngineItemCount(); ++R) SetItemSelected(EngineItem(R), Select.contains(EngineItem(R)->Name.ToString()));
  bool Shot = false;
  QTimer Poll;
  Poll.setInterval(250);
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!D) return;
    if (D->objectName() == QLatin1String("TfmDelete")) {
      auto* Yes = D->findChild<QAbstractButton*>(QStringLiteral("bYes"));
      if (auto* How = D->findChild<QAbstractButton*>(Permanent ? QStringLiteral("rbDeletePermanently")
                                                               : QStringLiteral("rbMoveToRecycleBin")))
        How->click();
      if (Yes) Yes->click();
    } else if (D->objectName() == QLatin1String("TMessageForm")) {
      Poll.stop();
      Wait(300);
      Shot = D->grab().save(File, "PNG");
      D->done(mrCancel);
    }
  });
  Poll.start();
  Main.Actions()->DeleteSelected();
  Poll.stop();
  if (!Shot) {
    Wait(800);
    Shot = Main.grab().save(File, "PNG");
  }
  QTextStream(stdout) << (Shot ? "wrote " : "FAILED ") << File << "\n";
  Main.close();
  return Shot;
}

// A scan of the account's folder Include whose file contents could not be read: step 2 as the scan ends
// (written to Step2File) and step 3 with its status note (Step3File).
bool ShootUnread(std::uint8_t Mode, const QString& Include, const QString& Step2File, const QString& Step3File) {
  Settings.SetComparisonMode(Mode);
  Settings.ShowPreview = false;
  TfmMain Main;
  Main.resize(1280, 800);
  Main.show();
  Wait(300);
  Main.AddIncludeFolder(Include);
  auto* Start = Main.findChild<QPushButton*>(QStringLiteral("crbStart"));
  if (!Start) return false;
  Start->click();
  QElapsedTimer T;
  T.start();
  Wait(500);
  while (IsScanRunning() && T.elapsed() < 30000) Wait(50);
  Wait(1500);
  bool Ok = Main.grab().save(Step2File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << Step2File << "\n";
  Main.SetActiveStep(3, true);
  Wait(800);
  const bool Ok3 = Main.grab().save(Step3File, "PNG");
  QTextStream(stdout) << (Ok3 ? "wrote " : "FAILED ") << Step3File << "\n";
  Main.close();
  return Ok && Ok3;
}

}  // namespace

int main(int argc, char** argv) {
  QString Out = QStringLiteral("."), Lang = QStringLiteral("en");
  for (int I = 1; I + 1 < argc; ++I) {
    if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--out")) Out = QString::fromLocal8Bit(argv[++I]);
    else if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--lang")) Lang = QString::fromLocal8Bit(argv[++I]);
  }
  QTemporaryDir Home(QDir::tempPath() + QStringLiteral("/home-XXXXXX"));
  if (!Home.isValid()) return 2;
  twinlark::test::SetupPrivateEnvironment(Home.path());
  QApplication App(argc, argv);
  // Built in build/tests; the program's language folder is build/src/Languages.
  StartShotApplication(Out, Lang, QCoreApplication::applicationDirPath() + QStringLiteral("/../src/Languages"));

  using namespace twinlark::test;
  MockDropboxServer Box(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
  Box.IconZip = MakeZip({{QStringLiteral("icons/folder48.png"), Png(FolderIcon(QColor(82, 146, 222), false))},
                         {QStringLiteral("icons/folder_photos48.png"), Png(FolderIcon(QColor(82, 146, 222), true))},
                         {QStringLiteral("icons/page_white48.png"), Png(PageIcon(false))},
                         {QStringLiteral("icons/page_white_picture48.png"), Png(PageIcon(true))}});
  const QUrl Base = Box.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/2"));
  InstallTestBrowser();
  InstallCloudFolderPicker();
  auto Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
  RegisterScannerPlugin(Plugin);
  Settings.SetComparisonMode(11);

  bool Saved = false;
  const QString File = Out + QStringLiteral("/cloud-dropbox-folder-picker-") + Lang + QStringLiteral(".png");
  QTimer::singleShot(400, [&] {
    auto* Form = qobject_cast<TfmSelectFolderBase*>(QApplication::activeModalWidget());
    if (!Form) {
      QApplication::exit(1);
      return;
    }
    QTreeWidget* T = Form->tvFolderList;
    QTreeWidgetItem* Root = T->topLevelItem(0);
    T->expandItem(Root);
    Wait(300);
    for (int K = 0; Root && K < Root->childCount(); ++K)
      if (Root->child(K)->text(0) == QLatin1String("Photos")) {
        QTreeWidgetItem* Photos = Root->child(K);
        T->expandItem(Photos);
        Wait(300);
        if (Photos->childCount() > 0) {
          T->expandItem(Photos->child(0));
          Wait(300);
          T->setCurrentItem(Photos->child(0));
        }
      }
    Wait(500);
    Saved = Form->grab().save(File, "PNG");
    Form->reject();
  });
  IVirtualFolderPtr Chosen;
  Plugin->SelectFolder(QStringLiteral("Select Folder"), QStringLiteral("Select a Dropbox folder to scan:"), false, nullptr,
                       Chosen);
  QTextStream(stdout) << (Saved ? "wrote " : "FAILED ") << File << "\n";

  // The results of a scan in each cloud mode.
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.LaunchWizard = false;
  Settings.ShowConfMessages = false;
  Box.Thumbnail = Png(Landscape());
  bool Results = ShootResults(11, QStringLiteral("\\dropbox\\"), QStringLiteral("beach.jpg"),
                              Out + QStringLiteral("/cloud-dropbox-results-") + Lang + QStringLiteral(".png"),
                              Out + QStringLiteral("/cloud-dropbox-step1-") + Lang + QStringLiteral(".png"));
  MockDriveServer Drive(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
  Drive.Thumbnail = Box.Thumbnail;
  Drive.FolderIcon = Png(FolderIcon(QColor(120, 130, 140), false).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  Drive.FileIcon = Png(PageIcon(false).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  const QUrl DriveBase = Drive.Start();
  QUrl DriveApi = DriveBase;
  DriveApi.setPath(QStringLiteral("/drive/v2"));
  auto DrivePlugin = twinlark::cloud::MakeGoogleDrivePlugin({DriveBase, DriveApi, DriveBase, DriveBase},
                                                            QStringLiteral("client-1"), QStringLiteral("desktop"));
  RegisterScannerPlugin(DrivePlugin);
  // The Drive folder is picked in the window: Add Folder opens the plug-in's picker over the account.
  const QString DrivePicker = Out + QStringLiteral("/cloud-drive-folder-picker-") + Lang + QStringLiteral(".png");
  const auto PickPhotos = [&](TfmMain& Main) {
    bool Shot = false;
    QTimer::singleShot(600, [&] {
      auto* Form = qobject_cast<TfmSelectFolderBase*>(QApplication::activeModalWidget());
      if (!Form) return;
      QTreeWidget* T = Form->tvFolderList;
      for (int K = 0; K < T->topLevelItemCount(); ++K) {
        QTreeWidgetItem* Top = T->topLevelItem(K);
        if (Top->text(0) != QLatin1String("My Drive")) continue;
        T->expandItem(Top);
        Wait(300);
        for (int J = 0; J < Top->childCount(); ++J)
          if (Top->child(J)->text(0) == QLatin1String("Photos")) {
            T->expandItem(Top->child(J));
            T->setCurrentItem(Top->child(J));
          }
      }
      Wait(500);
      Shot = Form->grab().save(DrivePicker, "PNG");
      QTextStream(stdout) << (Shot ? "wrote " : "FAILED ") << DrivePicker << "\n";
      Form->bOk->click();
    });
    if (auto* Add = Main.findChild<QAbstractButton*>(QStringLiteral("btnAddFolder"))) Add->click();
    return Shot;
  };
  Results = ShootResults(9, QString(), QStringLiteral("beach.jpg"),
                         Out + QStringLiteral("/cloud-drive-results-") + Lang + QStringLiteral(".png"),
                         Out + QStringLiteral("/cloud-drive-step1-") + Lang + QStringLiteral(".png"), PickPhotos) &&
            Results;
  // A delete refused because the copy that stays was edited at the service after the scan.
  Results = ShootRefusedDelete(
                9, QStringLiteral("\\My Drive\\"), {QStringLiteral("report (1).pdf")},
                [&] { Drive.SetItemField(QStringLiteral("a6"), QStringLiteral("md5Checksum"), QStringLiteral("00000000000000000000000000000000")); },
                Out + QStringLiteral("/cloud-drive-kept-copy-changed-") + Lang + QStringLiteral(".png")) &&
            Results;
  // A permanent delete the service carried out whose answer was lost on the way (the connection closed first):
  // told as done, as the service holds it.
  Results = ShootRefusedDelete(
                9, QStringLiteral("\\My Drive\\"), {QStringLiteral("beach copy.jpg")},
                [&] { Drive.ActThenAnswer(QStringLiteral("DELETE /drive/v2/files/a2"), [] {
                        TMockReply Lost;
                        Lost.CloseBeforeAnswer = true;
                        return Lost;
                      }()); },
                Out + QStringLiteral("/cloud-drive-answer-lost-") + Lang + QStringLiteral(".png"), true) &&
            Results;
  // Two duplicates trashed at once: another client deleted one of them for good after the scan, and deletes the
  // copy that stays of the other as its trash arrives, which brings that one back and stops the run. (The copy
  // that stays of report.pdf holds its scanned content again; the beach pair went in the shot before.)
  Drive.SetItemField(QStringLiteral("a6"), QStringLiteral("md5Checksum"), QStringLiteral("92eb5ffee6ae2fec3ad71c777531578f"));
  for (const char* Id : {"b1", "b2"})
    Drive.AddItem(QJsonObject{{QStringLiteral("id"), QLatin1String(Id)},
                              {QStringLiteral("title"), QLatin1String(Id[1] == '1' ? "holiday.png" : "holiday copy.png")},
                              {QStringLiteral("parents"), QJsonArray{QStringLiteral("f1")}},
                              {QStringLiteral("md5Checksum"), QStringLiteral("c4ca4238a0b923820dcc509a6f75849b")},
                              {QStringLiteral("fileSize"), QStringLiteral("40")}});
  Results = ShootRefusedDelete(
                9, QStringLiteral("\\My Drive\\"), {QStringLiteral("holiday copy.png"), QStringLiteral("report (1).pdf")},
                [&] {
                  Drive.RemoveItem(QStringLiteral("b2"));
                  Drive.AfterNext(QStringLiteral("POST /drive/v2/files/a7/trash"), [&] { Drive.RemoveItem(QStringLiteral("a6")); });
                },
                Out + QStringLiteral("/cloud-drive-put-back-") + Lang + QStringLiteral(".png")) &&
            Results;
  // A Dropbox scan whose file contents the service would not hand over (the account listed without content
  // hashes, every read answered 503): not a complete scan.
  Box.OmitContentHash = true;
  Box.QueueReplies(QStringLiteral("files/download"), QList<TMockReply>(60, TMockReply::Error(503)));
  twinlark::cloud::SetRetryPolicy(twinlark::cloud::TRetryPolicy{5, 1, 10, 64 * 1024 * 1024});
  Results = ShootUnread(11, QStringLiteral("\\dropbox\\"),
                        Out + QStringLiteral("/cloud-dropbox-unread-step2-") + Lang + QStringLiteral(".png"),
                        Out + QStringLiteral("/cloud-dropbox-unread-step3-") + Lang + QStringLiteral(".png")) &&
            Results;
  twinlark::cloud::SetRetryPolicy({});
  // The wait of a sign-in whose browser could not be opened: the whole address to open by hand, and Cancel.
  const QString WaitFile = Out + QStringLiteral("/cloud-signin-wait-") + Lang + QStringLiteral(".png");
  bool WaitShot = false;
  {
    twinlark::cloud::TCloudSignIn SignIn(DrivePlugin->GetNetworking().SignIn().Config());
    InstallCloudSignInWait();
    twinlark::cloud::SetBrowserHook([](const QUrl&) { return false; });
    std::atomic<bool> Ended{false};
    std::thread Waiting([&] {
      SignIn.SignIn({});
      Ended = true;
    });
    QWidget* Box = nullptr;
    QElapsedTimer T;
    T.start();
    while (!Box && T.elapsed() < 10000) {
      Wait(50);
      for (QWidget* W : QApplication::topLevelWidgets())
        if (W->objectName() == QLatin1String("TfmCloudSignInWait") && W->isVisible()) Box = W;
    }
    if (Box) {
      Wait(500);
      WaitShot = Box->grab().save(WaitFile, "PNG");
      if (auto* Cancel = Box->findChild<QPushButton*>(QStringLiteral("btnCancelSignIn"))) Cancel->click();
    }
    while (!Ended && T.elapsed() < 20000) Wait(50);
    Waiting.join();
    twinlark::cloud::SetSignInWait(nullptr);
  }
  QTextStream(stdout) << (WaitShot ? "wrote " : "FAILED ") << WaitFile << "\n";
  ClearScannerPlugins();
  TLanguageController::Finalize();
  FinalizeTwinlarkUnits();
  return Saved && Results && WaitShot ? 0 : 1;
}
