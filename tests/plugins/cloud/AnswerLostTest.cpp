// An action whose answer never comes back: the loopback service carries out the delete or move and closes the
// connection before answering (or closes it without doing anything). What the engine's actions report, and
// what goes to the undo list, must be what the service holds afterwards.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

#include "engine/zuqProcessing.h"

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

using TAct = TCloudAct;

class AnswerLostTest : public CloudFixture {
 protected:
  void TearDown() override {
    ClearScannerPlugins();
    CloudFixture::TearDown();
  }
  static void ExpectReportSays(const TCloudActReport& R, bool aDone) {
    EXPECT_EQ(R.Processed, aDone);
    EXPECT_EQ(R.Failed, aDone ? 0 : 1);
    EXPECT_EQ(R.UndoBatches, aDone ? 1 : 0);
    EXPECT_EQ(R.ActionGroup != 0, aDone);
  }
};

TMockReply ClosedBeforeAnswer() {
  TMockReply R;
  R.CloseBeforeAnswer = true;
  return R;
}

// Dropbox's refusal of a request that found nothing to act on [errors]: 409 with the route's error_summary.
TMockReply DropboxNotFound(const char* aSummary) {
  return TMockReply::Json(QJsonObject{{QStringLiteral("error_summary"), QLatin1String(aSummary)},
                                      {QStringLiteral("error"), QJsonObject{}}},
                          409);
}

// How the request ends: carried out or not at the service, and then its answer lost (the connection closes
// first) or "not found", the answer the same request gets when it is sent again after it was carried out. (Qt's
// HTTP layer itself sends a request again once when the connection closes before any answer: a request not
// carried out is closed on every attempt here, so it never gets through.)
struct TEnding {
  const char* Name;
  bool Acted;
  bool NotFound;
};
const TEnding Endings[] = {{"carried out, the connection closed before the answer", true, false},
                           {"carried out, the request sent again answered not found", true, true},
                           {"not carried out, the connection closed", false, false},
                           {"not carried out, answered not found", false, true}};

TEST_F(AnswerLostTest, DriveReportsADeleteTrashOrMoveWhoseAnswerWasLostAsTheServiceHoldsIt) {
  const QJsonArray InRoot{QJsonObject{{QStringLiteral("id"), QStringLiteral("r0")}}};
  const QJsonArray InTrips{QJsonObject{{QStringLiteral("id"), QStringLiteral("f2")}}};
  const struct {
    const char* Name;
    TAct Act;
    const char* Request;
  } Acts[] = {{"permanent delete", TAct::Delete, "DELETE /drive/v2/files/a7"},
              {"trash", TAct::Trash, "POST /drive/v2/files/a7/trash"},
              {"move", TAct::Move, "PATCH /drive/v2/files/a7"}};
  for (const auto& A : Acts) {
    for (const TEnding& L : Endings) {
      // Trash is idempotent at the service: sent again it answers as the first time, never 404.
      if (A.Act == TAct::Trash && L.NotFound) continue;
      SCOPED_TRACE(std::string(A.Name) + ", " + L.Name);
      // report (1).pdf (a7, in the root) goes; report.pdf (a6) stays.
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
      const TMockReply Ending = L.NotFound ? TMockReply::Error(404) : ClosedBeforeAnswer();
      if (L.Acted) Drive.ActThenAnswer(QLatin1String(A.Request), Ending);
      else Drive.QueueReplies(QLatin1String(A.Request), QList<TMockReply>(4, Ending));
      const TCloudActReport R = ActOnAlone(*E, A.Act, Dup, QStringLiteral("\\My Drive\\Photos\\Trips\\"));
      const QJsonObject Now = Drive.Item(QStringLiteral("a7"));
      const bool Done = A.Act == TAct::Delete ? Now.isEmpty()
                        : A.Act == TAct::Trash ? Now.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool()
                                               : Now.value(QStringLiteral("parents")).toArray() == InTrips;
      EXPECT_EQ(Done, L.Acted);
      ExpectReportSays(R, Done);
      if (!Done) {
        EXPECT_EQ(Now.value(QStringLiteral("parents")).toArray(), InRoot);
      }
    }
  }
}

TEST_F(AnswerLostTest, DropboxReportsADeleteOrMoveWhoseAnswerWasLostAsTheServiceHoldsIt) {
  const struct {
    const char* Name;
    TAct Act;
    const char* Request;
    const char* NotFound;
  } Acts[] = {{"delete", TAct::Trash, "POST /2/files/delete_v2", "path_lookup/not_found/"},
              {"move", TAct::Move, "POST /2/files/move_v2", "from_lookup/not_found/"}};
  const QString Gone = QStringLiteral("/Docs/copy of a b_c.txt"), Moved = QStringLiteral("/Photos/copy of a b_c.txt");
  for (const auto& A : Acts) {
    for (const TEnding& L : Endings) {
      SCOPED_TRACE(std::string(A.Name) + ", " + L.Name);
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
      const TMockReply Ending = L.NotFound ? DropboxNotFound(A.NotFound) : ClosedBeforeAnswer();
      if (L.Acted) Box.ActThenAnswer(QLatin1String(A.Request), Ending);
      else Box.QueueReplies(QLatin1String(A.Request), QList<TMockReply>(4, Ending));
      const TCloudActReport R = ActOnAlone(*E, A.Act, Dup, QStringLiteral("\\dropbox\\Photos\\"));
      const bool Done = A.Act == TAct::Move ? Box.Paths().contains(Moved) && !Box.Paths().contains(Gone)
                                            : !Box.Paths().contains(Gone) && !Box.Paths().contains(Moved);
      EXPECT_EQ(Done, L.Acted);
      ExpectReportSays(R, Done);
      if (!Done) {
        EXPECT_TRUE(Box.Paths().contains(Gone));
      }
    }
  }
}

}  // namespace
}  // namespace twinlark::test
