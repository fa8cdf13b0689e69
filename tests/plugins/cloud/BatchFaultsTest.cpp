// One run of the engine's actions over two cloud duplicates while the service misbehaves as it does now and then:
// the access token stops working after the first, the second is answered 429 and then 503 (each with
// Retry-After) before it goes through. Both go once, the copies that stay are untouched, and the run's numbers
// are what the service holds afterwards.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonObject>

#include "engine/zuqProcessing.h"

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

class BatchFaultsTest : public CloudFixture {
 protected:
  void TearDown() override {
    ClearScannerPlugins();
    CloudFixture::TearDown();
  }
};

TMockReply Unavailable(int aRetryAfterSeconds) {
  TMockReply R = TMockReply::Error(503);
  R.Headers.append({"Retry-After", QByteArray::number(aRetryAfterSeconds)});
  return R;
}

TEST_F(BatchFaultsTest, ARunMeetingAnExpiredTokenAndRetryAfterRemovesEachDuplicateOnceAndCountsWhatHappened) {
  const struct {
    const char* Name;
    bool Dropbox;
    TCloudAct Act;
  } Runs[] = {{"Drive trash", false, TCloudAct::Trash},
              {"Drive permanent delete", false, TCloudAct::Delete},
              {"Dropbox delete", true, TCloudAct::Trash}};
  for (const auto& Run : Runs) {
    SCOPED_TRACE(Run.Name);
    ClearScannerPlugins();
    std::unique_ptr<MockCloudServer> Server;
    // The two duplicates, in the order they are acted on, their removal requests and the copies that stay.
    QString First, Second, FirstRequest, SecondRequest;
    QStringList Kept;
    std::unique_ptr<TScanEngine> E;
    if (Run.Dropbox) {
      auto Box = std::make_unique<MockDropboxServer>(CloudData("dropbox-account.json"));
      QUrl B = Box->Start(), Api = B;
      Api.setPath(QStringLiteral("/2"));
      ASSERT_TRUE(RegisterScannerPlugin(MakeDropboxPlugin({B, Api, Api, B}, B, QStringLiteral("appkey"))));
      Server = std::move(Box);
      E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
      First = QStringLiteral("copy of a b_c.txt");
      Second = QStringLiteral("colosseum.jpg");
      FirstRequest = SecondRequest = QStringLiteral("POST /2/files/delete_v2");
    } else {
      auto Drive = std::make_unique<MockDriveServer>(CloudData("drive-account.json"));
      Drive->PageSize = 4;
      QUrl B = Drive->Start(), Ap = B;
      Ap.setPath(QStringLiteral("/drive/v2"));
      ASSERT_TRUE(RegisterScannerPlugin(MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString())));
      Server = std::move(Drive);
      E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
      First = QStringLiteral("report (1).pdf");
      Second = QStringLiteral("beach copy.jpg");
      const bool Trash = Run.Act == TCloudAct::Trash;
      FirstRequest = Trash ? QStringLiteral("POST /drive/v2/files/a7/trash") : QStringLiteral("DELETE /drive/v2/files/a7");
      SecondRequest = Trash ? QStringLiteral("POST /drive/v2/files/a2/trash") : QStringLiteral("DELETE /drive/v2/files/a2");
    }
    PFileItem A = ItemNamed(*E, First), B = ItemNamed(*E, Second);
    ASSERT_TRUE(A && B);
    MockCloudServer* S = Server.get();
    const QString SecondCall = SecondRequest;
    S->AfterNext(FirstRequest, [S, SecondCall] {
      S->ExpireToken();
      S->QueueReplies(SecondCall, {TMockReply::TooManyRequests(1), Unavailable(1)});
    });
    const int TokensBefore = S->TokenRequests();
    S->ClearRequests();

    for (int K = 0; K < E->ItemCount(); ++K) E->Item(K)->fSelected = false;
    A->fSelected = B->fSelected = true;
    TActionBatch Batch;
    Batch.BatchTime = NowDateTime();
    TActionHistory History;
    for (PFileItem I : {A, B}) DeleteDuplicate(E.get(), I, Run.Act == TCloudAct::Delete, Batch, History);

    EXPECT_TRUE(A->fProcessed);
    EXPECT_TRUE(B->fProcessed);
    EXPECT_EQ(Batch.FailCount, 0);
    EXPECT_EQ(History.ActionNo, 1);
    EXPECT_EQ(A->ActionGroup, B->ActionGroup);
    // The token was renewed once, for the whole rest of the run.
    EXPECT_EQ(S->TokenRequests() - TokensBefore, 1);
    // The first removal went out once; the second three times: 429, 503, done.
    if (Run.Dropbox) {
      EXPECT_EQ(S->Lines(QStringLiteral("/2/files/delete_v2")).size(), 4);
      auto* Box = static_cast<MockDropboxServer*>(S);
      EXPECT_FALSE(Box->Paths().contains(QStringLiteral("/Docs/copy of a b_c.txt")));
      EXPECT_FALSE(Box->Paths().contains(QStringLiteral("/Photos/Trips/Rome/colosseum.jpg")));
      EXPECT_TRUE(Box->Paths().contains(QStringLiteral("/Docs/a b_c.txt")));
      EXPECT_TRUE(Box->Paths().contains(QStringLiteral("/Photos/beach.jpg")));
    } else {
      EXPECT_EQ(S->Lines().filter(FirstRequest).size(), 1);
      EXPECT_EQ(S->Lines().filter(SecondRequest).size(), 3);
      auto* Drive = static_cast<MockDriveServer*>(S);
      const auto Trashed = [&](const char* Id) {
        return Drive->Item(QLatin1String(Id)).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool();
      };
      for (const char* Id : {"a7", "a2"}) {
        if (Run.Act == TCloudAct::Delete) {
          EXPECT_TRUE(Drive->Item(QLatin1String(Id)).isEmpty()) << Id;
        } else {
          EXPECT_TRUE(Trashed(Id)) << Id;
        }
      }
      for (const char* Id : {"a6", "a1"}) {
        EXPECT_FALSE(Drive->Item(QLatin1String(Id)).isEmpty()) << Id;
        EXPECT_FALSE(Trashed(Id)) << Id;
      }
    }
  }
}

// The token stops working after the first removal and the service refuses to renew it: whatever the next
// removal meets (a new sign-in or none), its row is done exactly when the service shows the file in its trash,
// and the run's failures are the rows not done.
TEST_F(BatchFaultsTest, ARunWhoseTokenCannotBeRenewedCountsWhatTheServiceHolds) {
  MockDriveServer Drive(CloudData("drive-account.json"));
  Drive.PageSize = 4;
  QUrl B = Drive.Start(), Ap = B;
  Ap.setPath(QStringLiteral("/drive/v2"));
  ASSERT_TRUE(RegisterScannerPlugin(MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString())));
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  PFileItem A = ItemNamed(*E, QStringLiteral("report (1).pdf")), C = ItemNamed(*E, QStringLiteral("beach copy.jpg"));
  ASSERT_TRUE(A && C);
  Drive.AfterNext(QStringLiteral("POST /drive/v2/files/a7/trash"), [&Drive] {
    Drive.ExpireToken();
    Drive.RefuseRefresh(true);
  });
  for (int K = 0; K < E->ItemCount(); ++K) E->Item(K)->fSelected = false;
  A->fSelected = C->fSelected = true;
  TActionBatch Batch;
  Batch.BatchTime = NowDateTime();
  TActionHistory History;
  for (PFileItem I : {A, C}) DeleteDuplicate(E.get(), I, false, Batch, History);
  const auto Trashed = [&](const char* Id) {
    return Drive.Item(QLatin1String(Id)).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool();
  };
  EXPECT_TRUE(Trashed("a7"));
  EXPECT_TRUE(A->fProcessed);
  EXPECT_EQ(C->fProcessed, Trashed("a2"));
  EXPECT_EQ(Batch.FailCount, Trashed("a2") ? 0 : 1);
  EXPECT_EQ(History.ActionNo, 1);
  EXPECT_FALSE(Trashed("a6"));
  EXPECT_FALSE(Trashed("a1"));
}

}  // namespace
}  // namespace twinlark::test
