// The copy that stays is looked at again at the service before a cloud duplicate goes: scanned through the
// engine (modes 9 and 11) against the loopback services, then changed there as another device would change it,
// and acted on with the engine's own actions (trash, permanent delete, move).
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "engine/zuqProcessing.h"

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

const QString Refusal = QStringLiteral("The original of this group was changed or removed after the scan");

using TAct = TCloudAct;
const char* ActName(TAct A) { return A == TAct::Trash ? "trash" : A == TAct::Delete ? "permanent delete" : "move"; }

// What happens at the service after the scan.
enum class TChange { None, KeptChanged, KeptTrashed, KeptRemoved, KeptUnreadable, DuplicateChanged, KeptRenamedAndMoved };

struct TRow {
  const char* Name;
  TChange Change;
  bool Refused;              // the changed group's duplicate stays where it was
  const char* Why;           // the refusal's reason, when refused
};

const TRow Rows[] = {
    {"kept copy changed", TChange::KeptChanged, true, "The original of this group was changed or removed after the scan"},
    {"kept copy moved to the trash", TChange::KeptTrashed, true, "The original of this group was changed or removed after the scan"},
    {"kept copy deleted for good", TChange::KeptRemoved, true, "The original of this group was changed or removed after the scan"},
    // The service refuses to show the kept copy: not known to have changed, and not acted on.
    {"kept copy cannot be read again", TChange::KeptUnreadable, true,
     "The original of this group could not be read again at the service, so this file was left alone"},
    {"duplicate changed", TChange::DuplicateChanged, true, "changed at the service since the scan"},
    // The copy is still there with the content the scan compared: keeping it was what the user asked for.
    {"kept copy renamed and moved, content the same", TChange::KeptRenamedAndMoved, false, ""},
};

class KeptCopyTest : public CloudFixture {
 protected:
  void TearDown() override {
    ClearScannerPlugins();
    CloudFixture::TearDown();
  }
};

TEST_F(KeptCopyTest, GoogleDriveActsOnADuplicateOnlyWhileTheCopyThatStaysIsAsScanned) {
  std::unique_ptr<MockDriveServer> Drive;
  const auto Trashed = [&](const char* Id) {
    return Drive->Item(QLatin1String(Id)).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool();
  };
  const auto Parents = [&](const char* Id) { return Drive->Item(QLatin1String(Id)).value(QStringLiteral("parents")).toArray(); };
  const QJsonArray InRoot{QJsonObject{{QStringLiteral("id"), QStringLiteral("r0")}}};
  const QJsonArray InTrips{QJsonObject{{QStringLiteral("id"), QStringLiteral("f2")}}};
  for (const TRow& Row : Rows) {
    for (TAct A : {TAct::Trash, TAct::Delete, TAct::Move}) {
      SCOPED_TRACE(std::string(Row.Name) + ", " + ActName(A));
      // A fresh account each time: report.pdf (a6) stays and its duplicate report (1).pdf (a7) goes; beach.jpg
      // (a1) stays and beach copy.jpg (a2) goes, untouched at the service.
      Drive = std::make_unique<MockDriveServer>(CloudData("drive-account.json"));
      Drive->PageSize = 4;
      const QUrl B = Drive->Start();
      QUrl Ap = B;
      Ap.setPath(QStringLiteral("/drive/v2"));
      ClearScannerPlugins();
      auto Plugin = MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString());
      ASSERT_TRUE(RegisterScannerPlugin(Plugin));
      auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
      PFileItem Dup = ItemNamed(*E, QStringLiteral("report (1).pdf"));
      PFileItem Other = ItemNamed(*E, QStringLiteral("beach copy.jpg"));
      ASSERT_TRUE(Dup && Other);
      switch (Row.Change) {
        case TChange::None: break;
        case TChange::KeptChanged:
          Drive->SetItemField(QStringLiteral("a6"), QStringLiteral("md5Checksum"), QStringLiteral("00000000000000000000000000000000"));
          break;
        case TChange::KeptTrashed: Drive->SetItemField(QStringLiteral("a6"), QStringLiteral("trashed"), true); break;
        case TChange::KeptRemoved: Drive->RemoveItem(QStringLiteral("a6")); break;
        case TChange::KeptUnreadable: Drive->FailNext(QStringLiteral("/drive/v2/files/a6"), 400); break;
        case TChange::DuplicateChanged:
          Drive->SetItemField(QStringLiteral("a7"), QStringLiteral("md5Checksum"), QStringLiteral("11111111111111111111111111111111"));
          break;
        case TChange::KeptRenamedAndMoved:
          Drive->SetItemField(QStringLiteral("a6"), QStringLiteral("title"), QStringLiteral("report, renamed.pdf"));
          Drive->SetItemField(QStringLiteral("a6"), QStringLiteral("parents"), QJsonArray{QStringLiteral("f4")});
          break;
      }
      const bool Done = ActOnAlone(*E, A, Dup, QStringLiteral("\\My Drive\\Photos\\Trips\\")).Processed;
      EXPECT_EQ(Done, !Row.Refused);
      if (Row.Refused) {
        EXPECT_EQ(GetLastActionErrorText(), QLatin1String(Row.Why));
        EXPECT_FALSE(Drive->Item(QStringLiteral("a7")).isEmpty());
        EXPECT_FALSE(Trashed("a7"));
        EXPECT_EQ(Parents("a7"), InRoot);
        EXPECT_TRUE(Drive->Lines(QStringLiteral("/drive/v2/files/a7")).filter(QRegularExpression(QStringLiteral("^(DELETE|POST|PATCH)"))).isEmpty());
      } else {
        EXPECT_EQ(A == TAct::Delete ? Drive->Item(QStringLiteral("a7")).isEmpty()
                  : A == TAct::Trash ? Trashed("a7")
                                     : Parents("a7") == InTrips,
                  true);
      }
      // The group left as scanned still acts.
      EXPECT_TRUE(ActOnAlone(*E, A, Other, QStringLiteral("\\My Drive\\Old\\")).Processed);
    }
  }
}

// Dropbox offers no permanent delete (the service's deleted files keep every removed file restorable): that row
// is refused in every case, the others as on Drive.
TEST_F(KeptCopyTest, DropboxActsOnADuplicateOnlyWhileTheCopyThatStaysIsAsScanned) {
  for (const TRow& Row : Rows) {
    for (TAct A : {TAct::Trash, TAct::Delete, TAct::Move}) {
      SCOPED_TRACE(std::string(Row.Name) + ", " + ActName(A));
      // "Docs/a b_c.txt" stays and "Docs/copy of a b_c.txt" goes; "Photos/beach.jpg" stays and
      // "Photos/Trips/Rome/colosseum.jpg" goes, untouched at the service.
      MockDropboxServer Box(CloudData("dropbox-account.json"));
      const QUrl Base = Box.Start();
      QUrl Api = Base;
      Api.setPath(QStringLiteral("/2"));
      ClearScannerPlugins();
      auto Plugin = MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
      ASSERT_TRUE(RegisterScannerPlugin(Plugin));
      auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
      PFileItem Dup = ItemNamed(*E, QStringLiteral("copy of a b_c.txt"));
      PFileItem Other = ItemNamed(*E, QStringLiteral("colosseum.jpg"));
      ASSERT_TRUE(Dup && Other);
      const QString Kept = QStringLiteral("/Docs/a b_c.txt"), Gone = QStringLiteral("/Docs/copy of a b_c.txt");
      switch (Row.Change) {
        case TChange::None: break;
        case TChange::KeptChanged: Box.ChangeContent(Kept, "SAME SMALL TEXT"); break;
        case TChange::KeptTrashed:
        case TChange::KeptRemoved: Box.DeleteEntry(Kept); break;
        // The kept copy's own read (its id in the request's argument).
        case TChange::KeptUnreadable: Box.AnswerNext(QStringLiteral("\"path\":\"id:dbx8\""), TMockReply::Error(400)); break;
        case TChange::DuplicateChanged: Box.ChangeContent(Gone, "SAME SMALL TEXT"); break;
        case TChange::KeptRenamedAndMoved: Box.MoveEntry(Kept, QStringLiteral("/Photos/kept.txt")); break;
      }
      const bool Done = ActOnAlone(*E, A, Dup, QStringLiteral("\\dropbox\\Photos\\")).Processed;
      const bool Refused = Row.Refused || A == TAct::Delete;
      EXPECT_EQ(Done, !Refused);
      // A duplicate that changed meets the missing permanent delete before its own check.
      if (Row.Refused && !(A == TAct::Delete && Row.Change == TChange::DuplicateChanged)) {
        EXPECT_EQ(GetLastActionErrorText(), QLatin1String(Row.Why));
      }
      if (Refused) {
        EXPECT_TRUE(Box.Paths().contains(Gone));
        EXPECT_TRUE(Box.Lines(QStringLiteral("/2/files/delete_v2")).isEmpty());
        EXPECT_TRUE(Box.Lines(QStringLiteral("/2/files/move_v2")).isEmpty());
        EXPECT_TRUE(Box.Lines(QStringLiteral("/2/files/permanently_delete")).isEmpty());
      } else {
        EXPECT_FALSE(Box.Paths().contains(Gone));
        EXPECT_EQ(Box.Paths().contains(QStringLiteral("/Photos/copy of a b_c.txt")), A == TAct::Move);
      }
      EXPECT_EQ(ActOnAlone(*E, A, Other, QStringLiteral("\\dropbox\\Docs\\")).Processed, A != TAct::Delete);
    }
  }
}

// Another client deletes the copy that stays while the duplicate's own request is on its way (the service carries
// out the duplicate's request, then the other client's delete). Whatever the action, at least one copy of the
// group's content is left outside the service's trash, judged by the service's own record; a trash or delete is
// refused and put back, a move is done and told, and either stops the run.
TEST_F(KeptCopyTest, TheCopyThatStaysDeletedWhileTheDuplicateGoesLeavesTheContentAtTheService) {
  enum class TOther { Trashes, DeletesForGood };
  const QString Md5 = QStringLiteral("92eb5ffee6ae2fec3ad71c777531578f");  // report.pdf (a6) and report (1).pdf (a7)
  for (TOther Other : {TOther::Trashes, TOther::DeletesForGood}) {
    for (TAct A : {TAct::Trash, TAct::Delete, TAct::Move}) {
      SCOPED_TRACE(std::string(Other == TOther::Trashes ? "other client trashes, " : "other client deletes for good, ") +
                   ActName(A));
      MockDriveServer Drive(CloudData("drive-account.json"));
      Drive.PageSize = 4;
      const QUrl B = Drive.Start();
      QUrl Ap = B;
      Ap.setPath(QStringLiteral("/drive/v2"));
      ClearScannerPlugins();
      auto Plugin = MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString());
      ASSERT_TRUE(RegisterScannerPlugin(Plugin));
      auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
      PFileItem Dup = ItemNamed(*E, QStringLiteral("report (1).pdf"));
      ASSERT_TRUE(Dup);
      // A permanent delete goes by the trash too: the kept copy goes as the duplicate's first request is carried out.
      Drive.AfterNext(A == TAct::Move ? QStringLiteral("PATCH /drive/v2/files/a7") : QStringLiteral("POST /drive/v2/files/a7/trash"),
                      [&Drive, Other] {
                        if (Other == TOther::Trashes) Drive.SetItemField(QStringLiteral("a6"), QStringLiteral("trashed"), true);
                        else Drive.RemoveItem(QStringLiteral("a6"));
                      });
      const TCloudActReport R = ActOnAlone(*E, A, Dup, QStringLiteral("\\My Drive\\Photos\\Trips\\"));
      int Outside = 0;
      for (const char* Id : {"a6", "a7"}) {
        const QJsonObject I = Drive.Item(QLatin1String(Id));
        if (!I.isEmpty() && I.value(QStringLiteral("md5Checksum")).toString() == Md5 &&
            !I.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool())
          ++Outside;
      }
      EXPECT_EQ(Outside, 1);
      EXPECT_EQ(R.Processed, A == TAct::Move);
      EXPECT_FALSE(R.StopReason.isEmpty());
      if (A != TAct::Move) {
        EXPECT_EQ(R.Failed, 1);
        EXPECT_TRUE(GetLastActionErrorText().startsWith(QLatin1String("The file was put back")));
        EXPECT_EQ(Drive.Lines(QStringLiteral("/drive/v2/files/a7/untrash")).size(), 1);
        EXPECT_TRUE(Drive.Lines(QStringLiteral("/drive/v2/files/a7")).filter(QRegularExpression(QStringLiteral("^DELETE"))).isEmpty());
      }
    }
  }
}

TEST_F(KeptCopyTest, DropboxPutsBackADuplicateWhoseCopyThatStaysWasDeletedMeanwhile) {
  const QString Kept = QStringLiteral("/Docs/a b_c.txt"), Gone = QStringLiteral("/Docs/copy of a b_c.txt");
  for (TAct A : {TAct::Trash, TAct::Move}) {
    SCOPED_TRACE(ActName(A));
    MockDropboxServer Box(CloudData("dropbox-account.json"));
    const QUrl Base = Box.Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    ClearScannerPlugins();
    auto Plugin = MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    PFileItem Dup = ItemNamed(*E, QStringLiteral("copy of a b_c.txt"));
    ASSERT_TRUE(Dup);
    const QString Hash = Box.Entry(Kept).value(QStringLiteral("content_hash")).toString();
    ASSERT_FALSE(Hash.isEmpty());
    Box.AfterNext(A == TAct::Move ? QStringLiteral("/2/files/move_v2") : QStringLiteral("/2/files/delete_v2"),
                  [&Box, Kept] { Box.DeleteEntry(Kept); });
    const TCloudActReport R = ActOnAlone(*E, A, Dup, QStringLiteral("\\dropbox\\Photos\\"));
    int Live = 0;
    for (const QString& P : Box.Paths())
      if (Box.Entry(P).value(QStringLiteral("content_hash")).toString() == Hash) ++Live;
    EXPECT_EQ(Live, 1);
    EXPECT_EQ(R.Processed, A == TAct::Move);
    EXPECT_FALSE(R.StopReason.isEmpty());
    if (A == TAct::Trash) {
      EXPECT_TRUE(Box.Paths().contains(Gone));
      EXPECT_EQ(Box.Lines(QStringLiteral("/2/files/restore")).size(), 1);
      EXPECT_TRUE(GetLastActionErrorText().startsWith(QLatin1String("The file was put back")));
    } else {
      EXPECT_TRUE(Box.Paths().contains(QStringLiteral("/Photos/copy of a b_c.txt")));
    }
  }
}

// What one request did to which file, as the service's record shows it: "GET a7", "DELETE a7", "POST a7/trash" on
// Drive; "get_metadata id:dbx9", "delete_v2 id:dbx9" on Dropbox (whose routes name the file in their JSON body).
QStringList Story(const QList<TMockRequest>& aRequests) {
  QStringList L;
  for (const TMockRequest& R : aRequests) {
    if (R.Path.startsWith(QLatin1String("/drive/v2/files/")))
      L << QString::fromLatin1(R.Method) + QLatin1Char(' ') + R.Path.mid(16);
    else if (R.Path.startsWith(QLatin1String("/2/files/")))
      L << R.Path.mid(9) + QLatin1Char(' ') +
               QJsonDocument::fromJson(R.Body).object().value(QStringLiteral("path")).toString();
  }
  return L;
}

// Another client deletes (or trashes) the copy that stays just as the request removing its duplicate arrives. The
// duplicate is checked first, then the copy that stays is read, and the removing request follows at once, so nothing
// of ours stands between that read and the removal; the copy that stays is read again after it. Drive's "Delete
// permanently" cannot bring the duplicate back: the row is done and the run stops saying the original went meanwhile.
// Dropbox (whose removal is its deleted files) brings the duplicate back and stops. Judged by the service's record.
TEST_F(KeptCopyTest, TheCopyThatStaysGoingAsTheRemovalArrivesIsReadRightBeforeAndAfterIt) {
  const QString Deleted = QStringLiteral("The file was deleted, but the original of this group was changed or removed at the "
                                         "service meanwhile");
  for (const bool Trashes : {false, true}) {
    SCOPED_TRACE(Trashes ? "Drive, the other client trashes it" : "Drive, the other client deletes it for good");
    MockDriveServer Drive(CloudData("drive-account.json"));
    Drive.PageSize = 4;
    const QUrl B = Drive.Start();
    QUrl Ap = B;
    Ap.setPath(QStringLiteral("/drive/v2"));
    ClearScannerPlugins();
    ASSERT_TRUE(RegisterScannerPlugin(MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString())));
    auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
    PFileItem Dup = ItemNamed(*E, QStringLiteral("report (1).pdf"));  // a7; report.pdf (a6) stays
    ASSERT_TRUE(Dup);
    Drive.ClearRequests();
    Drive.AfterNext(QStringLiteral("DELETE /drive/v2/files/a7"), [&Drive, Trashes] {
      if (Trashes) Drive.SetItemField(QStringLiteral("a6"), QStringLiteral("trashed"), true);
      else Drive.RemoveItem(QStringLiteral("a6"));
    });
    const TCloudActReport R = ActOnAlone(*E, TAct::Delete, Dup, QString());
    EXPECT_EQ(Story(Drive.Requests()), (QStringList{"GET a7", "GET a6", "POST a7/trash", "GET a7", "GET a6", "DELETE a7",
                                                    "GET a6"}));
    EXPECT_TRUE(Drive.Item(QStringLiteral("a7")).isEmpty());
    EXPECT_TRUE(R.Processed);
    EXPECT_EQ(R.Failed, 0);
    EXPECT_EQ(R.StopReason, Deleted);
  }
  {
    SCOPED_TRACE("Dropbox");
    const QString Kept = QStringLiteral("/Docs/a b_c.txt"), Gone = QStringLiteral("/Docs/copy of a b_c.txt");
    MockDropboxServer Box(CloudData("dropbox-account.json"));
    const QUrl Base = Box.Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    ClearScannerPlugins();
    ASSERT_TRUE(RegisterScannerPlugin(MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"))));
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    PFileItem Dup = ItemNamed(*E, QStringLiteral("copy of a b_c.txt"));  // id:dbx9; id:dbx8 stays
    ASSERT_TRUE(Dup);
    Box.ClearRequests();
    Box.AfterNext(QStringLiteral("/2/files/delete_v2"), [&Box, Kept] { Box.DeleteEntry(Kept); });
    const TCloudActReport R = ActOnAlone(*E, TAct::Trash, Dup, QString());
    const QStringList Told = Story(Box.Requests());
    EXPECT_EQ(Told.mid(0, 4), (QStringList{"get_metadata id:dbx9", "get_metadata id:dbx8", "delete_v2 id:dbx9",
                                           "get_metadata id:dbx8"}));
    EXPECT_TRUE(Told.contains(QStringLiteral("restore ") + Gone)) << Told.join(QLatin1String(", ")).toStdString();
    EXPECT_TRUE(Box.Paths().contains(Gone));
    EXPECT_FALSE(R.Processed);
    EXPECT_TRUE(R.StopReason.startsWith(QLatin1String("The file was put back"))) << R.StopReason.toStdString();
  }
}

// Drive files listed without an md5 checksum were compared by the checksum of their bytes. Another client rewrites
// one of them after the scan with other bytes of the same length and sets its old modified time again (a sync tool
// keeping the local file's time): neither size nor time tells, so the bytes are read again. An edited copy that
// stays, an edited duplicate, or a copy that stays whose bytes cannot be read again leaves the duplicate where it
// is, for each action.
TEST_F(KeptCopyTest, DriveFilesWithoutAChecksumAreReadAgainBeforeTheDuplicateGoes) {
  const auto File = [](const char* Id, const char* Title) {
    return QJsonObject{{QStringLiteral("id"), QLatin1String(Id)}, {QStringLiteral("title"), QLatin1String(Title)},
                       {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}}, {QStringLiteral("fileSize"), QStringLiteral("11")},
                       {QStringLiteral("content"), QStringLiteral("raw content")},
                       {QStringLiteral("modifiedDate"), QStringLiteral("2026-03-01T10:00:00.000Z")}};
  };
  const QJsonObject Root{{QStringLiteral("id"), QStringLiteral("r0")}, {QStringLiteral("title"), QStringLiteral("My Drive")},
                         {QStringLiteral("folder"), true}};
  const QJsonObject Sub{{QStringLiteral("id"), QStringLiteral("f1")}, {QStringLiteral("title"), QStringLiteral("Photos")},
                        {QStringLiteral("folder"), true}, {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}}};
  enum class TEdit { None, Kept, Duplicate, KeptUnreadable };
  for (TEdit Edit : {TEdit::None, TEdit::Kept, TEdit::Duplicate, TEdit::KeptUnreadable}) {
    for (TAct A : {TAct::Trash, TAct::Delete, TAct::Move}) {
      SCOPED_TRACE(std::string(Edit == TEdit::None ? "unchanged, " : Edit == TEdit::Kept ? "copy that stays edited, "
                               : Edit == TEdit::Duplicate ? "duplicate edited, " : "copy that stays cannot be read again, ") +
                   ActName(A));
      MockDriveServer Drive(QJsonObject{{QStringLiteral("rootFolderId"), QStringLiteral("r0")},
                                       {QStringLiteral("items"), QJsonArray{Root, Sub, File("s1", "raw.bin"), File("s2", "raw copy.bin")}}});
      const QUrl B = Drive.Start();
      QUrl Ap = B;
      Ap.setPath(QStringLiteral("/drive/v2"));
      ClearScannerPlugins();
      auto Plugin = MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString());
      ASSERT_TRUE(RegisterScannerPlugin(Plugin));
      auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
      ASSERT_EQ(CloudGroups(*E), (TGroups{{QStringLiteral("\\My Drive\\raw copy.bin"), QStringLiteral("\\My Drive\\raw.bin")}}));
      PFileItem Dup = ItemNamed(*E, QStringLiteral("raw copy.bin"));
      ASSERT_TRUE(Dup);
      if (Edit == TEdit::KeptUnreadable)
        Drive.QueueReplies(QStringLiteral("/drive/v2/files/s1?alt=media"), QList<TMockReply>(20, TMockReply::Error(403)));
      else if (Edit != TEdit::None)
        Drive.SetItemField(QLatin1String(Edit == TEdit::Kept ? "s1" : "s2"), QStringLiteral("content"), QStringLiteral("raw CONTENT"));
      const TCloudActReport R = ActOnAlone(*E, A, Dup, QStringLiteral("\\My Drive\\Photos\\"));
      const QJsonObject D = Drive.Item(QStringLiteral("s2"));
      const bool Left = !D.isEmpty() && !D.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool() &&
                        D.value(QStringLiteral("parents")).toArray() == QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r0")}}};
      EXPECT_EQ(R.Processed, Edit == TEdit::None);
      EXPECT_EQ(Left, Edit != TEdit::None);
    }
  }
}

}  // namespace
}  // namespace twinlark::test
