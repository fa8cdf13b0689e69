// Every answer a service may give to a delete, through the window: the step 3 report says "not deleted" exactly
// when the loopback service still holds the file, and the row is marked done exactly when the service's own
// record shows it gone (or in its trash). A refusal, an outage, a rate limit, a cut-off or foreign page is never
// an empty success, and a delete that happened is never told as failed.
#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "plugins/cloud/zuqCloudPlugins.h"
#include "plugins/cloud/zuqRestSession.h"
#include "support/cloud/MockCloudServer.h"
#include "CloudWindowFixture.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqMainActions.h"

namespace twinlark::test {
namespace {

using twinlark::cloud::SetRetryPolicy;
using twinlark::cloud::TRetryPolicy;

// A proxy's or load balancer's own error page, as HTML.
TMockReply HtmlErrorPage(int aStatus) {
  TMockReply R;
  R.Status = aStatus;
  R.ContentType = "text/html; charset=utf-8";
  R.Body = "<html><head><title>" + QByteArray::number(aStatus) + " Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>";
  return R;
}

TMockReply TokenExpires() {
  TMockReply R;
  R.Status = -1;
  return R;
}

// An answer as the services send it (and whether it repeats on every request sent again).
struct TAnswer {
  const char* Name;
  TMockReply Reply;
};

QList<TAnswer> Answers(const TMockReply& aNotFound) {
  return {{"401 (the renewed token refused too)", TMockReply::Error(401)},
          {"403", TMockReply::Error(403)},
          {"403 rate limit", TMockReply::RateLimit403()},
          {"not found", aNotFound},
          {"429 with Retry-After", TMockReply::TooManyRequests(1)},
          {"500", TMockReply::Error(500)},
          {"503", TMockReply::Error(503)},
          {"200 with a cut-off JSON body", TMockReply::TruncatedJson()},
          {"200 with a portal's HTML page", TMockReply::Html200()},
          {"502 HTML error page", HtmlErrorPage(502)},
          // Not an answer to queue: the access token expires between the scan and the delete.
          {"the token expired after the scan", TokenExpires()}};
}

// What may come back from a request the service carried out: no refusal of it (401, 403), and for Drive's trash,
// which is idempotent, no "not found" when it is sent again.
bool MayFollowTheAct(const TAnswer& aAnswer, bool aIdempotent) {
  const int S = aAnswer.Reply.Status;
  if (S == 401 || S == 403 || S == -1) return false;
  return !(aIdempotent && (S == 404 || S == 409));
}

class ActionAnswersWindowTest : public CloudWindowFixture {
 protected:
  explicit ActionAnswersWindowTest(QString aRoot = QStringLiteral("My Drive")) : CloudWindowFixture(std::move(aRoot)) {}
  void SetUp() override {
    MainWindowFixture::SetUp();
    Settings.ShowConfMessages = false;
    InstallTestBrowser();
    // Sent again at once, as often as the real policy would.
    SetRetryPolicy(TRetryPolicy{5, 1, 10, 64 * 1024 * 1024});
  }
  void TearDown() override {
    SetRetryPolicy(TRetryPolicy{});
    CloudWindowFixture::TearDown();
  }
  // Starts the loopback Drive service (four files a listing page) and registers its plug-in.
  static bool StartDrive(MockDriveServer& Drive) {
    Drive.PageSize = 4;
    const QUrl Base = Drive.Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/drive/v2"));
    return RegisterScannerPlugin(
        twinlark::cloud::MakeGoogleDrivePlugin({Base, Api, Base, Base}, QStringLiteral("client-1"), QString()));
  }
  // Deletes the row named aName through the delete dialog: to the service's trash or for good. True when the
  // window reported it not deleted.
  bool DeleteInWindow(const QString& aName, bool aPermanent, int& aProcessed) {
    EngineUnSelectAll(Model());
    int Row = -1;
    for (int R = 0; R < Model()->RowCount(); ++R)
      if (EngineItem(R)->Name == aName) Row = R;
    if (Row < 0) {
      ADD_FAILURE() << "no row " << aName.toStdString();
      return false;
    }
    SetItemSelected(EngineItem(Row), true);
    Dlg.Calls.clear();
    Dlg.DialogHandlers[QStringLiteral("TfmDelete")] = [this, aPermanent](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      // What a click can choose: the permanent delete only where the service's plug-in offers it.
      PermanentOffered = F.layNotToBin->isEnabled() && F.rbDeletePermanently->isEnabled();
      if (aPermanent && !PermanentOffered) return int(mrCancel);
      (aPermanent ? F.rbDeletePermanently : F.rbMoveToRecycleBin)->setChecked(true);
      F.bYes->click();
      return F.result();
    };
    Dlg.Answer(mrCancel);  // the report's Cancel: no second round
    PermanentOffered = false;
    Main->Actions()->DeleteSelected();
    aProcessed = EngineItem(Row)->fProcessed ? 1 : 0;
    for (const QString& T : MessageBoxTexts())
      if (T.contains(QLatin1String("not deleted"))) return true;
    return false;
  }
  bool PermanentOffered = false;
};

TEST_F(ActionAnswersWindowTest, DriveTellsEveryAnswerToADeleteAsTheServiceHoldsTheFile) {
  for (const bool Permanent : {true, false}) {
    const QString Request = Permanent ? QStringLiteral("DELETE /drive/v2/files/a7") : QStringLiteral("POST /drive/v2/files/a7/trash");
    for (const bool Acted : {false, true}) {
      for (const TAnswer& A : Answers(TMockReply::Error(404))) {
        if (Acted && !MayFollowTheAct(A, !Permanent)) continue;
        SCOPED_TRACE(std::string(Permanent ? "permanent delete, " : "trash, ") +
                     (Acted ? "carried out, then " : "not carried out, ") + A.Name);
        Main.reset();
        ClearScannerPlugins();
        MockDriveServer Drive(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
        Drive.PageSize = 4;
        const QUrl Base = Drive.Start();
        QUrl Api = Base;
        Api.setPath(QStringLiteral("/drive/v2"));
        auto Plugin = twinlark::cloud::MakeGoogleDrivePlugin({Base, Api, Base, Base}, QStringLiteral("client-1"), QString());
        ASSERT_TRUE(RegisterScannerPlugin(Plugin));
        OpenWindow();
        Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
        ScanFolder(QStringLiteral("\\My Drive\\"), 4);
        if (A.Reply.Status == -1) Drive.ExpireToken();
        else if (Acted) Drive.ActThenAnswer(Request, A.Reply);
        else Drive.QueueReplies(Request, QList<TMockReply>(8, A.Reply));
        int Processed = 0;
        const bool ToldNotDeleted = DeleteInWindow(QStringLiteral("report (1).pdf"), Permanent, Processed);
        EXPECT_TRUE(PermanentOffered);
        // A page in place of the service's empty answer is named as such, not as a disk's error.
        if (Permanent && !Acted && A.Reply.Status == 200 && ToldNotDeleted) {
          EXPECT_TRUE(MessageBoxTexts().join(QLatin1Char('\n')).contains(QLatin1String("the service's answer could not be read")))
              << MessageBoxTexts().join(QLatin1Char('\n')).toStdString();
        }
        // The service's own record judges.
        const QJsonObject Now = Drive.Item(QStringLiteral("a7"));
        const bool Gone = Permanent ? Now.isEmpty()
                                    : Now.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool();
        EXPECT_EQ(ToldNotDeleted, !Gone) << MessageBoxTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(Processed, Gone ? 1 : 0);
        if (A.Reply.Status == -1) EXPECT_TRUE(Gone);  // renewed once, and carried out
        // The kept copy is never touched.
        EXPECT_FALSE(Drive.Item(QStringLiteral("a6")).isEmpty());
        EXPECT_FALSE(Drive.Item(QStringLiteral("a6")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
        Main.reset();
        ClearScannerPlugins();
      }
    }
  }
}

// Dropbox's refusal of a request that found nothing to act on: 409 with the route's error_summary.
TMockReply DropboxNotFound() {
  return TMockReply::Json(QJsonObject{{QStringLiteral("error_summary"), QStringLiteral("path_lookup/not_found/..")},
                                      {QStringLiteral("error"), QJsonObject{}}},
                          409);
}

class DropboxActionAnswersWindowTest : public ActionAnswersWindowTest {
 protected:
  DropboxActionAnswersWindowTest() : ActionAnswersWindowTest(QStringLiteral("dropbox")) {}
};

// Dropbox's delete keeps the file restorable at the service; the permanent delete is not offered in the dialog.
TEST_F(DropboxActionAnswersWindowTest, DropboxTellsEveryAnswerToADeleteAsTheServiceHoldsTheFile) {
  const QString Gone = QStringLiteral("/Docs/copy of a b_c.txt");
  for (const bool Permanent : {false}) {
    const QString Request = QStringLiteral("POST /2/files/delete_v2");
    for (const bool Acted : {false, true}) {
      for (const TAnswer& A : Answers(DropboxNotFound())) {
        if (Acted && !MayFollowTheAct(A, false)) continue;
        SCOPED_TRACE(std::string("delete, ") +
                     (Acted ? "carried out, then " : "not carried out, ") + A.Name);
        Main.reset();
        ClearScannerPlugins();
        MockDropboxServer Box(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
        const QUrl Base = Box.Start();
        QUrl Api = Base;
        Api.setPath(QStringLiteral("/2"));
        auto Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
        ASSERT_TRUE(RegisterScannerPlugin(Plugin));
        OpenWindow();
        Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
        Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
        Main->AddIncludeFolder(QStringLiteral("\\dropbox\\"));
        Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
        ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
        Main->SetActiveStep(3, true);
        if (A.Reply.Status == -1) Box.ExpireToken();
        else if (Acted) Box.ActThenAnswer(Request, A.Reply);
        else Box.QueueReplies(Request, QList<TMockReply>(8, A.Reply));
        int Processed = 0;
        const bool ToldNotDeleted = DeleteInWindow(QStringLiteral("copy of a b_c.txt"), Permanent, Processed);
        EXPECT_FALSE(PermanentOffered);
        const bool IsGone = !Box.Paths().contains(Gone);
        EXPECT_EQ(ToldNotDeleted, !IsGone) << MessageBoxTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(Processed, IsGone ? 1 : 0);
        if (A.Reply.Status == -1) EXPECT_TRUE(IsGone);  // renewed once, and carried out
        EXPECT_TRUE(Box.Paths().contains(QStringLiteral("/Docs/a b_c.txt")));
        Main.reset();
        ClearScannerPlugins();
      }
    }
  }
}

// The trash is carried out, every answer to it is lost, and the service then answers 503 to every read of the
// file: the window's report tells the file in a section of its own, saying the answer was lost and whether it went
// to the trash could not be read, never among the files left as they are; the row stays not done.
TEST_F(ActionAnswersWindowTest, DriveTellsADeleteWhoseOutcomeCannotBeReadInASectionOfItsOwn) {
  MockDriveServer Drive(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
  Drive.PageSize = 4;
  const QUrl Base = Drive.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/drive/v2"));
  auto Plugin = twinlark::cloud::MakeGoogleDrivePlugin({Base, Api, Base, Base}, QStringLiteral("client-1"), QString());
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 4);
  const QString Trash = QStringLiteral("POST /drive/v2/files/a7/trash");
  TMockReply Closed;
  Closed.CloseBeforeAnswer = true;
  Drive.ActThenAnswer(Trash, Closed);
  Drive.AfterNext(Trash, [&] {
    Drive.QueueReplies(Trash, QList<TMockReply>(4, Closed));
    Drive.QueueReplies(QStringLiteral("GET /drive/v2/files/a7"), QList<TMockReply>(10, TMockReply::Error(503)));
  });
  int Processed = 0;
  // Not known to be left: the headline counts no file as not deleted.
  EXPECT_FALSE(DeleteInWindow(QStringLiteral("report (1).pdf"), false, Processed));
  EXPECT_EQ(Processed, 0);
  const QString Box = MessageBoxTexts().join(QLatin1Char('\n'));
  EXPECT_TRUE(Box.contains(QLatin1String("Not every file is as the list showed it."))) << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String("The service's answer was lost for this file:"))) << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String("report (1).pdf: the service's answer was lost, and whether the file was moved to "
                                         "the trash could not be read (HTTP 503")))
      << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String("look at it on the service's page"))) << Box.toStdString();
  EXPECT_FALSE(Box.contains(QLatin1String("left as they are"))) << Box.toStdString();
  // The service did put it in its trash; the kept copy is untouched.
  EXPECT_TRUE(Drive.Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  EXPECT_FALSE(Drive.Item(QStringLiteral("a6")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  Main.reset();
  ClearScannerPlugins();
}

// The trash gets no answer at all, and the file's fresh read shows it where it was: the report tells the file
// among those left as they are, in words that say nothing was done and it may be tried again, never as a disk's
// error.
TEST_F(ActionAnswersWindowTest, DriveTellsATrashThatGotNoAnswerAsNothingDone) {
  MockDriveServer Drive(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
  ASSERT_TRUE(StartDrive(Drive));
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 4);
  TMockReply Closed;
  Closed.CloseBeforeAnswer = true;
  Drive.QueueReplies(QStringLiteral("POST /drive/v2/files/a7/trash"), QList<TMockReply>(8, Closed));
  int Processed = 0;
  EXPECT_TRUE(DeleteInWindow(QStringLiteral("report (1).pdf"), false, Processed));
  EXPECT_EQ(Processed, 0);
  const QString Box = MessageBoxTexts().join(QLatin1Char('\n'));
  EXPECT_TRUE(Box.contains(QLatin1String("This file was left as it is:"))) << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String("report (1).pdf: the service did not answer; the file is unchanged and still in "
                                         "place, so the action may be tried again")))
      << Box.toStdString();
  EXPECT_FALSE(Box.contains(QLatin1String("Input/output error"))) << Box.toStdString();
  EXPECT_FALSE(Box.contains(QLatin1String("answer was lost"))) << Box.toStdString();
  EXPECT_FALSE(Drive.Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  Main.reset();
  ClearScannerPlugins();
}

// Another client deleted the duplicate for good after the scan: the trash finds nothing, and the report tells the
// file as no longer at the service, never as left as it is, with no count of files not deleted.
TEST_F(ActionAnswersWindowTest, AFileDeletedByAnotherClientIsToldAsNoLongerAtTheService) {
  MockDriveServer Drive(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
  ASSERT_TRUE(StartDrive(Drive));
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 4);
  Drive.RemoveItem(QStringLiteral("a7"));
  int Processed = 0;
  EXPECT_FALSE(DeleteInWindow(QStringLiteral("report (1).pdf"), false, Processed));
  EXPECT_EQ(Processed, 0);
  const QString Box = MessageBoxTexts().join(QLatin1Char('\n'));
  EXPECT_TRUE(Box.contains(QLatin1String("This file is no longer at the service:"))) << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String("report (1).pdf: no longer at the service"))) << Box.toStdString();
  EXPECT_FALSE(Box.contains(QLatin1String("left as they are"))) << Box.toStdString();
  EXPECT_FALSE(Box.contains(QLatin1String("not moved to the Recycle Bin"))) << Box.toStdString();
  Main.reset();
  ClearScannerPlugins();
}

// Another device trashes the copy that stays as the duplicate's own trash arrives, for a trash and for a permanent
// delete: the duplicate comes back from the trash, the window's report says why, and the service's record holds
// one copy outside its trash.
TEST_F(ActionAnswersWindowTest, ADuplicateWhoseCopyThatStaysWentMeanwhileIsPutBackAndTheReportSaysSo) {
  for (const bool Permanent : {false, true}) {
    SCOPED_TRACE(Permanent ? "permanent delete" : "trash");
    Main.reset();
    ClearScannerPlugins();
    MockDriveServer Drive(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
    ASSERT_TRUE(StartDrive(Drive));
    OpenWindow();
    Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
    ScanFolder(QStringLiteral("\\My Drive\\"), 4);
    Drive.AfterNext(QStringLiteral("POST /drive/v2/files/a7/trash"),
                    [&Drive] { Drive.SetItemField(QStringLiteral("a6"), QStringLiteral("trashed"), true); });
    int Processed = 0;
    EXPECT_TRUE(DeleteInWindow(QStringLiteral("report (1).pdf"), Permanent, Processed));
    EXPECT_EQ(Processed, 0);
    const QString Box = MessageBoxTexts().join(QLatin1Char('\n'));
    EXPECT_TRUE(Box.contains(QLatin1String("report (1).pdf: The file was put back: the original of this group was changed or "
                                           "removed at the service while this file was acted on")))
        << Box.toStdString();
    const QJsonObject Dup = Drive.Item(QStringLiteral("a7"));
    ASSERT_FALSE(Dup.isEmpty());
    EXPECT_FALSE(Dup.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  }
  Main.reset();
  ClearScannerPlugins();
}


// Another client deletes the copy that stays as the duplicate goes to the service's trash, and the way back
// (Drive's untrash, Dropbox's files/restore) is refused or gets no answer: the duplicate stays in the service's
// trash, and the report tells it in a section of its own, never as left as it is, not moved, or unchanged in place.
TEST_F(DropboxActionAnswersWindowTest, ADuplicateThatCouldNotBePutBackIsToldAsInTheServicesTrash) {
  TMockReply Closed;
  Closed.CloseBeforeAnswer = true;
  const QList<TAnswer> WaysBack{{"403", TMockReply::Error(403)},
                                {"404", TMockReply::Error(404)},
                                {"409", TMockReply::Json(QJsonObject{{QStringLiteral("error_summary"),
                                                                      QStringLiteral("path_write/conflict/file/..")}},
                                                         409)},
                                {"500", TMockReply::Error(500)},
                                {"no answer", Closed}};
  const QString Told = QStringLiteral(": The original of this group was changed or removed at the service while this file "
                                      "was acted on, and the file could not be put back; it is in the service's trash");
  for (const bool OnDrive : {true, false}) {
    for (const TAnswer& A : WaysBack) {
      SCOPED_TRACE(std::string(OnDrive ? "Drive, untrash answered " : "Dropbox, restore answered ") + A.Name);
      Main.reset();
      ClearScannerPlugins();
      MockDriveServer Drive(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/drive-account.json"));
      MockDropboxServer Box(QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/dropbox-account.json"));
      QString Name;
      if (OnDrive) {
        ASSERT_TRUE(StartDrive(Drive));
        OpenWindow();
        Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
        ScanFolder(QStringLiteral("\\My Drive\\"), 4);
        Drive.AfterNext(QStringLiteral("POST /drive/v2/files/a7/trash"), [&Drive] { Drive.RemoveItem(QStringLiteral("a6")); });
        Drive.QueueReplies(QStringLiteral("POST /drive/v2/files/a7/untrash"), QList<TMockReply>(8, A.Reply));
        Name = QStringLiteral("report (1).pdf");
      } else {
        const QUrl Base = Box.Start();
        QUrl Api = Base;
        Api.setPath(QStringLiteral("/2"));
        ASSERT_TRUE(RegisterScannerPlugin(twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"))));
        OpenWindow();
        Control<QAction>(Main.get(), "miDropBoxScan")->trigger();
        Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
        Main->AddIncludeFolder(QStringLiteral("\\dropbox\\"));
        Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
        ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
        Main->SetActiveStep(3, true);
        Box.AfterNext(QStringLiteral("/2/files/delete_v2"), [&Box] { Box.DeleteEntry(QStringLiteral("/Docs/a b_c.txt")); });
        Box.QueueReplies(QStringLiteral("POST /2/files/restore"), QList<TMockReply>(8, A.Reply));
        Name = QStringLiteral("copy of a b_c.txt");
      }
      int Processed = 0;
      DeleteInWindow(Name, false, Processed);
      EXPECT_EQ(Processed, 0);
      const QString Texts = MessageBoxTexts().join(QLatin1Char('\n'));
      EXPECT_TRUE(Texts.contains(QLatin1String("This file is in the service's trash:"))) << Texts.toStdString();
      EXPECT_TRUE(Texts.contains(Name + Told)) << Texts.toStdString();
      EXPECT_TRUE(Texts.contains(QLatin1String("Not every file is as the list showed it."))) << Texts.toStdString();
      for (const char* Wrong : {"left as they are", "not moved to the Recycle Bin", "still in place"})
        EXPECT_FALSE(Texts.contains(QLatin1String(Wrong))) << Wrong << "\n" << Texts.toStdString();
      // The service's record: the duplicate is in its trash (Dropbox: among its deleted files).
      if (OnDrive) {
        EXPECT_TRUE(Drive.Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
      } else {
        EXPECT_FALSE(Box.Paths().contains(QStringLiteral("/Docs/copy of a b_c.txt")));
      }
      Main.reset();
      ClearScannerPlugins();
    }
  }
}

// Drive lets one folder hold several files of one title. Three uploads of one file: one stays, two are chosen to go
// to the trash, and another device deletes the one that stays as the first of them goes. That one is put back and
// the run stops: the report counts and names both chosen files, neither of them moved, though their names are one.
TEST_F(ActionAnswersWindowTest, AStoppedRunCountsEverySameTitledFileItDidNotMove) {
  const auto File = [](const char* Id) {
    return QJsonObject{{QStringLiteral("id"), QLatin1String(Id)}, {QStringLiteral("title"), QStringLiteral("pic.jpg")},
                       {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}}, {QStringLiteral("fileSize"), QStringLiteral("10")},
                       {QStringLiteral("md5Checksum"), QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
                       {QStringLiteral("modifiedDate"), QStringLiteral("2026-03-01T10:00:00.000Z")}};
  };
  const QJsonObject Root{{QStringLiteral("id"), QStringLiteral("r0")}, {QStringLiteral("title"), QStringLiteral("My Drive")},
                         {QStringLiteral("folder"), true}};
  MockDriveServer Drive(QJsonObject{{QStringLiteral("rootFolderId"), QStringLiteral("r0")},
                                   {QStringLiteral("items"), QJsonArray{Root, File("s1"), File("s2"), File("s3")}}});
  const QUrl Base = Drive.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/drive/v2"));
  auto Plugin = twinlark::cloud::MakeGoogleDrivePlugin({Base, Api, Base, Base}, QStringLiteral("client-1"), QString());
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  OpenWindow();
  Control<QAction>(Main.get(), "miGoogleCldsScan")->trigger();
  ScanFolder(QStringLiteral("\\My Drive\\"), 3);
  EngineUnSelectAll(Model());
  SetItemSelected(EngineItem(1), true);
  SetItemSelected(EngineItem(2), true);
  const QString Kept = Plugin->GetItemKey(EngineItem(0)->fVirtualFile);
  ASSERT_FALSE(Kept.isEmpty());
  // The first trash request itself (a read's field list names "labels/trashed" too).
  Drive.AfterNext(QStringLiteral("POST /drive/v2/files/s"), [&Drive, Kept] { Drive.RemoveItem(Kept); });
  Dlg.DialogHandlers[QStringLiteral("TfmDelete")] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Dlg.Answer(mrCancel);
  Main->Actions()->DeleteSelected();
  int Live = 0;
  for (const char* Id : {"s1", "s2", "s3"}) {
    const QJsonObject I = Drive.Item(QLatin1String(Id));
    if (!I.isEmpty() && !I.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool()) ++Live;
  }
  EXPECT_EQ(Live, 2);
  EXPECT_FALSE(EngineItem(1)->fProcessed || EngineItem(2)->fProcessed);
  const QString Box = MessageBoxTexts().join(QLatin1Char('\n'));
  EXPECT_TRUE(Box.contains(QLatin1String("2 files of 2 were not deleted."))) << Box.toStdString();
  EXPECT_TRUE(Box.contains(QLatin1String("pic.jpg: not tried: the run stopped at an earlier file"))) << Box.toStdString();
  Main.reset();
  ClearScannerPlugins();
}

}  // namespace
}  // namespace twinlark::test
