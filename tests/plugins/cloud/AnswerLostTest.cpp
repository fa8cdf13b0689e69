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

// The loopback Dropbox or Drive service over its account fixture, its plug-in registered in place of any other;
// its address in Base when asked. Null when the plug-in was refused.
std::unique_ptr<MockCloudServer> StartService(bool Dropbox, QUrl* Base = nullptr) {
  ClearScannerPlugins();
  std::unique_ptr<MockCloudServer> Server;
  QUrl B;
  bool Registered = false;
  if (Dropbox) {
    auto Box = std::make_unique<MockDropboxServer>(CloudData("dropbox-account.json"));
    B = Box->Start();
    QUrl Api = B;
    Api.setPath(QStringLiteral("/2"));
    Registered = RegisterScannerPlugin(MakeDropboxPlugin({B, Api, Api, B}, B, QStringLiteral("appkey")));
    Server = std::move(Box);
  } else {
    auto Drive = std::make_unique<MockDriveServer>(CloudData("drive-account.json"));
    Drive->PageSize = 4;
    B = Drive->Start();
    QUrl Ap = B;
    Ap.setPath(QStringLiteral("/drive/v2"));
    Registered = RegisterScannerPlugin(MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString()));
    Server = std::move(Drive);
  }
  if (Base) *Base = B;
  if (!Registered) Server.reset();
  return Server;
}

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

// A rename whose answer never came back, or came back "not found" (sent again after it was carried out): the
// row is renamed exactly when the service's own record shows the new name, and a rename that did nothing says so.
TEST_F(AnswerLostTest, ARenameWhoseAnswerWasLostIsToldAsTheServiceHoldsIt) {
  const struct {
    const char* Name;
    bool Dropbox;
    const char* Request;
    const char* NotFound;  // Dropbox's summary for a rename sent again
  } Services[] = {{"Drive", false, "PATCH /drive/v2/files/a7", nullptr},
                  {"Dropbox", true, "POST /2/files/move_v2", "from_lookup/not_found/"}};
  for (const auto& Sv : Services) {
    for (const TEnding& L : Endings) {
      SCOPED_TRACE(std::string(Sv.Name) + ", " + L.Name);
      const std::unique_ptr<MockCloudServer> Server = StartService(Sv.Dropbox);
      ASSERT_TRUE(Server);
      auto E = ScanCloud(Sv.Dropbox ? 11 : 9, {Sv.Dropbox ? QStringLiteral("\\dropbox\\") : QStringLiteral("\\My Drive\\")});
      const QString Old = Sv.Dropbox ? QStringLiteral("copy of a b_c.txt") : QStringLiteral("report (1).pdf");
      PFileItem Dup = ItemNamed(*E, Old);
      ASSERT_TRUE(Dup);
      const TMockReply Ending = !L.NotFound ? ClosedBeforeAnswer()
                                : Sv.Dropbox ? DropboxNotFound(Sv.NotFound)
                                             : TMockReply::Error(404);
      if (L.Acted) Server->ActThenAnswer(QLatin1String(Sv.Request), Ending);
      else Server->QueueReplies(QLatin1String(Sv.Request), QList<TMockReply>(4, Ending));
      for (int K = 0; K < E->ItemCount(); ++K) E->Item(K)->fSelected = false;
      Dup->fSelected = true;
      TActionBatch Batch;
      Batch.BatchTime = NowDateTime();
      TActionHistory History;
      RenameDuplicate(E.get(), Dup, QStringLiteral("_old"), false, false, Batch, History);
      // The name the service holds now.
      QString AtService;
      if (Sv.Dropbox) {
        for (const QString& P : static_cast<MockDropboxServer*>(Server.get())->Paths())
          if (P.startsWith(QLatin1String("/Docs/copy of a b_c"))) AtService = P.mid(6);
      } else {
        AtService = static_cast<MockDriveServer*>(Server.get())->Item(QStringLiteral("a7")).value(QStringLiteral("title")).toString();
      }
      EXPECT_EQ(AtService != Old, L.Acted) << AtService.toStdString();
      EXPECT_EQ(Dup->fProcessed, L.Acted);
      EXPECT_EQ(Batch.FailCount, L.Acted ? 0 : 1);
      if (L.Acted) {
        EXPECT_TRUE(Dup->TargetPath.Value().endsWith(AtService)) << Dup->TargetPath.Value().toStdString();
      }
      if (!L.Acted && !L.NotFound) {
        EXPECT_FALSE(GetLastActionAnswerLost());
        EXPECT_EQ(GetLastActionErrorText(), QStringLiteral("the service did not answer; the file is unchanged and still in "
                                                           "place, so the action may be tried again"));
      }
    }
  }
  ClearScannerPlugins();
}

// The action never reached the service: every send of it closed before an answer, or answered by a portal's own
// page, and the file's fresh read shows it where and as it was. The row says so in words the user can act on
// (nothing was done, try again), as a file known to be as it was; and trying again does it.
TEST_F(AnswerLostTest, AnActionThatGotNoAnswerAndDidNothingSaysTheFileIsUnchanged) {
  const struct {
    const char* Name;
    bool Dropbox;
    TAct Act;
    const char* Request;
  } Acts[] = {{"Drive permanent delete", false, TAct::Delete, "DELETE /drive/v2/files/a7"},
              {"Drive trash", false, TAct::Trash, "POST /drive/v2/files/a7/trash"},
              {"Drive move", false, TAct::Move, "PATCH /drive/v2/files/a7"},
              {"Dropbox delete", true, TAct::Trash, "POST /2/files/delete_v2"},
              {"Dropbox move", true, TAct::Move, "POST /2/files/move_v2"}};
  const struct {
    const char* Name;
    TMockReply Reply;
    const char* Words;
  } Answers[] = {{"no answer", ClosedBeforeAnswer(),
                  "the service did not answer; the file is unchanged and still in place, so the action may be tried again"},
                 {"a portal's page", TMockReply::Html200(),
                  "the service's answer could not be read; the file is unchanged and still in place, so the action may be "
                  "tried again"}};
  for (const auto& A : Acts) {
    for (const auto& W : Answers) {
      SCOPED_TRACE(std::string(A.Name) + ", " + W.Name);
      const std::unique_ptr<MockCloudServer> Server = StartService(A.Dropbox);
      ASSERT_TRUE(Server);
      auto E = ScanCloud(A.Dropbox ? 11 : 9, {A.Dropbox ? QStringLiteral("\\dropbox\\") : QStringLiteral("\\My Drive\\")});
      const QString Name = A.Dropbox ? QStringLiteral("copy of a b_c.txt") : QStringLiteral("report (1).pdf");
      const QString Row = A.Dropbox ? QStringLiteral("\\dropbox\\Docs\\copy of a b_c.txt") : QStringLiteral("\\My Drive\\report (1).pdf");
      const QString MoveTo = A.Dropbox ? QStringLiteral("\\dropbox\\Photos\\") : QStringLiteral("\\My Drive\\Photos\\Trips\\");
      PFileItem Dup = ItemNamed(*E, Name);
      ASSERT_TRUE(Dup);
      Server->QueueReplies(QLatin1String(A.Request), QList<TMockReply>(4, W.Reply));
      const TCloudActReport R = ActOnAlone(*E, A.Act, Dup, MoveTo);
      ExpectReportSays(R, false);
      EXPECT_FALSE(GetLastActionAnswerLost());
      EXPECT_EQ(GetLastActionErrorText(), QLatin1String(W.Words));
      // As the service holds it: where it was, not trashed.
      if (A.Dropbox) {
        EXPECT_TRUE(static_cast<MockDropboxServer*>(Server.get())->Paths().contains(QStringLiteral("/Docs/copy of a b_c.txt")));
      } else {
        const QJsonObject Now = static_cast<MockDriveServer*>(Server.get())->Item(QStringLiteral("a7"));
        ASSERT_FALSE(Now.isEmpty());
        EXPECT_FALSE(Now.value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
        EXPECT_EQ(Now.value(QStringLiteral("parents")).toArray(), (QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r0")}}}));
      }
      // The log names the file as its row does.
      if (A.Dropbox) {
        EXPECT_TRUE(LogText().contains(QStringLiteral("\"%1\": %2").arg(Row, QLatin1String(W.Words)))) << LogText().toStdString();
        EXPECT_FALSE(LogText().contains(QLatin1String("\"/Docs/"))) << LogText().toStdString();
      }
      // Tried again with the service answering: done.
      Server->DropQueuedReplies();
      ExpectReportSays(ActOnAlone(*E, A.Act, Dup, MoveTo), true);
    }
  }
  ClearScannerPlugins();
}

// The action is carried out, its answer is lost (every send of it closed before an answer), and then the
// service answers 503 to every read of the file: whether it was deleted or moved is not known. The row stays not
// done, and its words say the answer was lost and send the user to the service's page; never "left as it is" with
// another request's error.
TEST_F(AnswerLostTest, AnActionWhoseOutcomeCannotBeReadIsToldAsThat) {
  const struct {
    const char* Name;
    bool Dropbox;
    TAct Act;
    const char* Request;
    const char* Read;
    const char* Done;
  } Acts[] = {{"Drive permanent delete", false, TAct::Delete, "DELETE /drive/v2/files/a7", "GET /drive/v2/files/a7", "deleted"},
              {"Drive trash", false, TAct::Trash, "POST /drive/v2/files/a7/trash", "GET /drive/v2/files/a7", "moved to the trash"},
              {"Drive move", false, TAct::Move, "PATCH /drive/v2/files/a7", "GET /drive/v2/files/a7", "moved"},
              {"Dropbox delete", true, TAct::Trash, "POST /2/files/delete_v2", "POST /2/files/get_metadata", "deleted"},
              {"Dropbox move", true, TAct::Move, "POST /2/files/move_v2", "POST /2/files/get_metadata", "moved"}};
  for (const auto& A : Acts) {
    SCOPED_TRACE(A.Name);
    QUrl B;
    const std::unique_ptr<MockCloudServer> Server = StartService(A.Dropbox, &B);
    ASSERT_TRUE(Server);
    auto E = ScanCloud(A.Dropbox ? 11 : 9, {A.Dropbox ? QStringLiteral("\\dropbox\\") : QStringLiteral("\\My Drive\\")});
    PFileItem Dup = ItemNamed(*E, A.Dropbox ? QStringLiteral("copy of a b_c.txt") : QStringLiteral("report (1).pdf"));
    ASSERT_TRUE(Dup);
    MockCloudServer* S = Server.get();
    S->ActThenAnswer(QLatin1String(A.Request), ClosedBeforeAnswer());
    S->AfterNext(QLatin1String(A.Request), [S, &A] {
      S->QueueReplies(QLatin1String(A.Request), QList<TMockReply>(4, ClosedBeforeAnswer()));
      S->QueueReplies(QLatin1String(A.Read), QList<TMockReply>(10, TMockReply::Error(503)));
    });
    const TCloudActReport R =
        ActOnAlone(*E, A.Act, Dup, A.Dropbox ? QStringLiteral("\\dropbox\\Photos\\") : QStringLiteral("\\My Drive\\Photos\\Trips\\"));
    ExpectReportSays(R, false);
    EXPECT_TRUE(GetLastActionAnswerLost());
    const QString Why = GetLastActionErrorText();
    EXPECT_TRUE(Why.startsWith(QStringLiteral("the service's answer was lost, and whether the file was %1 could not be read (HTTP 503")
                                   .arg(QLatin1String(A.Done))))
        << Why.toStdString();
    EXPECT_TRUE(Why.endsWith(QLatin1String("; look at it on the service's page"))) << Why.toStdString();
    // The mock did act: the row not done is a file the next action reads again.
    if (A.Dropbox) {
      EXPECT_FALSE(static_cast<MockDropboxServer*>(S)->Paths().contains(QStringLiteral("/Docs/copy of a b_c.txt")));
    }
  }
  ClearScannerPlugins();
}

// A Drive move whose answer was lost and whose file the service then shows in both folders, or in none: the words
// say where the file is now.
TEST_F(AnswerLostTest, AHalfDoneDriveMoveSaysWhereTheFileIsNow) {
  const struct {
    const char* Name;
    QJsonArray Parents;
    const char* Where;
  } Cases[] = {{"in both folders", QJsonArray{QStringLiteral("r0"), QStringLiteral("f2")},
                "the service's answer was lost; the file is now in both folders, \\My Drive\\ and \\My Drive\\Photos\\Trips\\; "
                "look at it on the service's page"},
               {"in no folder", QJsonArray{},
                "the service's answer was lost; the file is now in no folder; look at it on the service's page"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    MockDriveServer Drive(CloudData("drive-account.json"));
    Drive.PageSize = 4;
    const QUrl B = Drive.Start();
    QUrl Ap = B;
    Ap.setPath(QStringLiteral("/drive/v2"));
    ClearScannerPlugins();
    ASSERT_TRUE(RegisterScannerPlugin(MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString())));
    auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
    PFileItem Dup = ItemNamed(*E, QStringLiteral("report (1).pdf"));
    ASSERT_TRUE(Dup);
    const QString Patch = QStringLiteral("PATCH /drive/v2/files/a7");
    Drive.ActThenAnswer(Patch, ClosedBeforeAnswer());
    Drive.AfterNext(Patch, [&] {
      Drive.SetItemField(QStringLiteral("a7"), QStringLiteral("parents"), C.Parents);
      Drive.QueueReplies(Patch, QList<TMockReply>(4, ClosedBeforeAnswer()));
    });
    const TCloudActReport R = ActOnAlone(*E, TAct::Move, Dup, QStringLiteral("\\My Drive\\Photos\\Trips\\"));
    ExpectReportSays(R, false);
    EXPECT_TRUE(GetLastActionAnswerLost());
    EXPECT_EQ(GetLastActionErrorText(), QLatin1String(C.Where));
    EXPECT_EQ(Drive.Item(QStringLiteral("a7")).value(QStringLiteral("parents")).toArray().size(), C.Parents.size());
  }
  ClearScannerPlugins();
}

// Another client deletes the duplicate for good between its fresh read and the action's own request: the service
// answers "not found" (Drive 404, Dropbox 409 from_lookup/not_found or path_lookup/not_found) and the file's record
// is gone too. The row is told as no longer at the service, never as left as it is.
TEST_F(AnswerLostTest, AFileDeletedByAnotherClientJustBeforeTheRequestIsNoLongerAtTheService) {
  const struct {
    const char* Name;
    bool Dropbox;
    TAct Act;
  } Acts[] = {{"Drive trash", false, TAct::Trash}, {"Drive move", false, TAct::Move}, {"Dropbox move", true, TAct::Move}};
  for (const auto& A : Acts) {
    SCOPED_TRACE(A.Name);
    const std::unique_ptr<MockCloudServer> Server = StartService(A.Dropbox);
    ASSERT_TRUE(Server);
    auto E = ScanCloud(A.Dropbox ? 11 : 9, {A.Dropbox ? QStringLiteral("\\dropbox\\") : QStringLiteral("\\My Drive\\")});
    PFileItem Dup = ItemNamed(*E, A.Dropbox ? QStringLiteral("copy of a b_c.txt") : QStringLiteral("report (1).pdf"));
    ASSERT_TRUE(Dup);
    if (A.Dropbox) {
      // The kept copy's read, then the duplicate's own: the other client deletes right after that one.
      auto* Box = static_cast<MockDropboxServer*>(Server.get());
      Box->AfterNext(QStringLiteral("/2/files/get_metadata"), [Box] {
        Box->AfterNext(QStringLiteral("/2/files/get_metadata"), [Box] { Box->DeleteEntry(QStringLiteral("/Docs/copy of a b_c.txt")); });
      });
    } else {
      auto* Drive = static_cast<MockDriveServer*>(Server.get());
      Drive->AfterNext(QStringLiteral("GET /drive/v2/files/a7"), [Drive] { Drive->RemoveItem(QStringLiteral("a7")); });
    }
    const TCloudActReport R =
        ActOnAlone(*E, A.Act, Dup, A.Dropbox ? QStringLiteral("\\dropbox\\Photos\\") : QStringLiteral("\\My Drive\\Photos\\Trips\\"));
    EXPECT_FALSE(R.Processed);
    EXPECT_EQ(R.Failed, 1);
    EXPECT_TRUE(GetLastActionGone());
    EXPECT_FALSE(GetLastActionAnswerLost());
    EXPECT_EQ(GetLastActionErrorText(), QStringLiteral("no longer at the service"));
  }
  ClearScannerPlugins();
}

// The same, but the file's record then cannot be read (503 to every read of it): "not found" alone does not tell
// whether the file is gone or where it is, so the row is told in the section of lost answers, never as left as it
// is with the request's "not found".
TEST_F(AnswerLostTest, ANotFoundWhoseFileRecordCannotBeReadIsToldAsALostAnswer) {
  const struct {
    const char* Name;
    bool Dropbox;
    TAct Act;
    const char* Done;
  } Acts[] = {{"Drive trash", false, TAct::Trash, "moved to the trash"}, {"Dropbox move", true, TAct::Move, "moved"}};
  for (const auto& A : Acts) {
    SCOPED_TRACE(A.Name);
    const std::unique_ptr<MockCloudServer> Server = StartService(A.Dropbox);
    ASSERT_TRUE(Server);
    auto E = ScanCloud(A.Dropbox ? 11 : 9, {A.Dropbox ? QStringLiteral("\\dropbox\\") : QStringLiteral("\\My Drive\\")});
    PFileItem Dup = ItemNamed(*E, A.Dropbox ? QStringLiteral("copy of a b_c.txt") : QStringLiteral("report (1).pdf"));
    ASSERT_TRUE(Dup);
    if (A.Dropbox) {
      // The kept copy's read, then the duplicate's own (id:dbx9): the other client deletes right after that one, and
      // every later read of the duplicate's record gets 503.
      auto* Box = static_cast<MockDropboxServer*>(Server.get());
      Box->AfterNext(QStringLiteral("/2/files/get_metadata"), [Box] {
        Box->AfterNext(QStringLiteral("/2/files/get_metadata"), [Box] {
          Box->DeleteEntry(QStringLiteral("/Docs/copy of a b_c.txt"));
          for (int K = 0; K < 10; ++K) Box->AnswerNext(QStringLiteral("\"path\":\"id:dbx9\""), TMockReply::Error(503));
        });
      });
    } else {
      auto* Drive = static_cast<MockDriveServer*>(Server.get());
      Drive->AfterNext(QStringLiteral("GET /drive/v2/files/a7"), [Drive] {
        Drive->RemoveItem(QStringLiteral("a7"));
        Drive->QueueReplies(QStringLiteral("GET /drive/v2/files/a7"), QList<TMockReply>(10, TMockReply::Error(503)));
      });
    }
    const TCloudActReport R =
        ActOnAlone(*E, A.Act, Dup, A.Dropbox ? QStringLiteral("\\dropbox\\Photos\\") : QStringLiteral("\\My Drive\\Photos\\Trips\\"));
    EXPECT_FALSE(R.Processed);
    EXPECT_TRUE(GetLastActionAnswerLost());
    const QString Why = GetLastActionErrorText();
    EXPECT_TRUE(Why.startsWith(QStringLiteral("the service's answer was lost, and whether the file was %1 could not be read (HTTP 503")
                                   .arg(QLatin1String(A.Done))))
        << Why.toStdString();
  }
  ClearScannerPlugins();
}

}  // namespace
}  // namespace twinlark::test
