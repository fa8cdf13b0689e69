// The copy that stays is looked at again at the service before a cloud duplicate goes: scanned through the
// engine (modes 9 and 11) against the loopback services, then changed there as another device would change it,
// and acted on with the engine's own actions (trash, permanent delete, move).
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonArray>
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
        case TChange::KeptUnreadable: Box.FailNext(QStringLiteral("/2/files/get_metadata"), 400); break;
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

}  // namespace
}  // namespace twinlark::test
