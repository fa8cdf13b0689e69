// The Dropbox plug-in end to end through the engine (mode 11) against the loopback Dropbox service (API v2), and
// its small pure helpers.
#include "plugins/cloud/CloudTestSupport.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

class DropboxTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    Box = std::make_unique<MockDropboxServer>(CloudData(AccountFile));
    const QUrl Base = Box->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    Endpoints = {Base, Api, Api, Base};
    Box->ClientId = QStringLiteral("appkey");
    // Retries in milliseconds: a Retry-After of N seconds waits at most 10 ms here.
    SetRetryPolicy(TRetryPolicy{5, 1, 10, 64 * 1024 * 1024});
    Plugin = NewPlugin();
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }
  void TearDown() override {
    SetRetryPolicy(TRetryPolicy{});
    CloudFixture::TearDown();
  }

  std::shared_ptr<TDrobBoxCloudsPlg> NewPlugin() {
    auto P = MakeDropboxPlugin(Endpoints, Box->Base(), QStringLiteral("appkey"));
    P->GetNetworking().SignIn().SignInTimeoutMs = 20000;
    return P;
  }

  IVirtualFilePtr FileAt(TDrobBoxCloudsPlg& P, const QString& Folder, const QString& Name) {
    for (const IVirtualFilePtr& F : P.GetVirtualFiles(P.VirtualFolderFromPath(Folder)))
      if (F->DisplayName() == Name) return F;
    return nullptr;
  }
  QStringList NamesIn(TDrobBoxCloudsPlg& P, const QString& Folder) {
    QStringList L;
    for (const IVirtualFilePtr& F : P.GetVirtualFiles(P.VirtualFolderFromPath(Folder))) L << F->DisplayName();
    L.sort();
    return L;
  }

  const char* AccountFile = "dropbox-account.json";
  std::unique_ptr<MockDropboxServer> Box;
  TCloudEndpoints Endpoints;
  std::shared_ptr<TDrobBoxCloudsPlg> Plugin;
};

TEST_F(DropboxTest, ScanListsEachOpenedFolderOnceAndGroupsOnlyEqualContentHashes) {
  auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  // report.pdf and report (final).pdf are both 34 KiB and share their first 32 KiB: never one group.
  EXPECT_EQ(CloudGroups(*E),
            (TGroups{{QStringLiteral("\\dropbox\\Docs\\a b_c.txt"), QStringLiteral("\\dropbox\\Docs\\copy of a b_c.txt")},
                     {QStringLiteral("\\dropbox\\Photos\\Trips\\Rome\\colosseum.jpg"),
                      QStringLiteral("\\dropbox\\Photos\\beach.jpg")}}));
  QStringList Listed = Box->ListedFolders();
  Listed.sort();
  EXPECT_EQ(Listed, (QStringList{QStringLiteral("/"), QStringLiteral("/Docs"), QStringLiteral("/Photos"),
                                 QStringLiteral("/Photos/Trips"), QStringLiteral("/Photos/Trips/Rome")}));
  // Pages of two: the root and Docs need their cursors.
  EXPECT_GE(Box->Lines(QStringLiteral("/2/files/list_folder/continue")).size(), 3);
  // The listing's content hashes suffice: no content is read.
  EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/download")), QStringList());

  // The sign-in: the code flow with PKCE asking for offline access; the token only in the Authorization header.
  const QUrlQuery Auth = Box->LastAuthorizeQuery();
  EXPECT_EQ(Auth.queryItemValue(QStringLiteral("token_access_type")), QStringLiteral("offline"));
  EXPECT_EQ(Auth.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
  EXPECT_EQ(Box->PkceChecksPassed(), 1);
  for (const TMockRequest& R : Box->Requests()) {
    EXPECT_FALSE(R.Line().contains(QLatin1String("secret"))) << R.Line().toStdString();
    if (R.Path.startsWith(QLatin1String("/2/")))
      EXPECT_EQ(R.Authorization, "Bearer " + Box->CurrentAccessToken().toLatin1()) << R.Line().toStdString();
  }
  EXPECT_FALSE(LogText().contains(QLatin1String("secret")));

  // The next scan lists the account again and sees what changed at the service meanwhile.
  Box->ChangeContent(QStringLiteral("/Docs/copy of a b_c.txt"), "SAME small text");
  auto Again = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  EXPECT_EQ(CloudGroups(*Again), (TGroups{{QStringLiteral("\\dropbox\\Photos\\Trips\\Rome\\colosseum.jpg"),
                                           QStringLiteral("\\dropbox\\Photos\\beach.jpg")}}));
  EXPECT_EQ(Box->ListedFolders().size(), 10);
}

TEST_F(DropboxTest, WithoutAListedHashTheSameHashIsMadeFromRangedReadsOfTheContent) {
  Box->OmitContentHash = true;
  // A name beyond ASCII reaches the content route in the header as \uXXXX escapes.
  const IVirtualFilePtr Readme = FileAt(*Plugin, QStringLiteral("\\dropbox\\"), QStringLiteral("readme.txt"));
  ASSERT_TRUE(Readme);
  QString Error;
  ASSERT_TRUE(Plugin->RenameFile(Readme, QStringLiteral("na\u00efve \u2603.txt"), Error)) << Error.toStdString();
  EXPECT_NE(Plugin->GetVirtualFileUID(Readme), 0u);
  const TMockRequest Read = Box->Requests().last();
  ASSERT_EQ(Read.Path, QStringLiteral("/2/files/download"));
  EXPECT_EQ(Read.Range, "bytes=0-6");
  EXPECT_EQ(Read.DropboxApiArg, "{\"path\":\"" + std::static_pointer_cast<TDBFile>(Readme)->fId.toLatin1() + "\"}");

  const auto Uid = [&](const char* Folder, const char* Name) {
    const IVirtualFilePtr F = FileAt(*Plugin, QString::fromUtf8(Folder), QString::fromUtf8(Name));
    return F ? Plugin->GetVirtualFileUID(F) : 0u;
  };
  const std::uint32_t Report = Uid("\\dropbox\\Docs\\", "report.pdf");
  EXPECT_NE(Report, 0u);
  EXPECT_NE(Report, Uid("\\dropbox\\Docs\\", "report (final).pdf"));
  EXPECT_EQ(Uid("\\dropbox\\Docs\\", "a b_c.txt"), Uid("\\dropbox\\Docs\\", "copy of a b_c.txt"));
  EXPECT_EQ(Uid("\\dropbox\\Photos\\", "beach.jpg"), Uid("\\dropbox\\Photos\\Trips\\Rome\\", "colosseum.jpg"));

  // A later block must come back as the range asked for: a server that sends the start instead gives nothing.
  Box->IgnoreRange = true;
  EXPECT_TRUE(Plugin->Networking().DownloadRange(std::static_pointer_cast<TDBFile>(Readme)->fId, 2, 3).isEmpty());
  EXPECT_TRUE(LogText().contains(QLatin1String("instead of the range asked for")));
}

// content_hash is optional in the service's records [http]: a listing without it is no change of the file. The
// hash made from the bytes read at the scan stands for it, and the revision too, so a file changed at the service
// is still refused.
TEST_F(DropboxTest, AContentHashLeftOutOfTheListingIsNoChangeOfTheFile) {
  const QString Dup = QStringLiteral("/Docs/copy of a b_c.txt"), Moved = QStringLiteral("/Photos/copy of a b_c.txt");
  const struct {
    const char* Name;
    bool OnlyInListings;
  } Services[] = {{"the listing leaves it out, the file's record has it", true},
                  {"no record has it", false}};
  for (const auto& S : Services) {
    for (const TCloudAct Act : {TCloudAct::Trash, TCloudAct::Move}) {
      for (const int Change : {0, 1, 2}) {
        const bool ChangedMeanwhile = Change != 0;
        SCOPED_TRACE(std::string(S.Name) + (Act == TCloudAct::Move ? ", move" : ", trash") +
                     (Change == 1 ? ", the file changed after the scan"
                      : Change == 2 ? ", the file changed after the scan, its time kept" : ""));
        MockDropboxServer Account(CloudData("dropbox-account.json"));
        Account.OmitContentHashInListings = S.OnlyInListings;
        Account.OmitContentHash = !S.OnlyInListings;
        const QUrl Base = Account.Start();
        QUrl Api = Base;
        Api.setPath(QStringLiteral("/2"));
        ClearScannerPlugins();
        auto P = MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
        ASSERT_TRUE(RegisterScannerPlugin(P));
        auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
        PFileItem Item = ItemNamed(*E, QStringLiteral("copy of a b_c.txt"));
        ASSERT_TRUE(Item);
        // Another device writes other bytes of the same length (with the same time, only its rev tells).
        if (ChangedMeanwhile) Account.ChangeContent(Dup, "SAME small texT", Change == 2);
        const TCloudActReport R = ActOnAlone(*E, Act, Item, QStringLiteral("\\dropbox\\Photos\\"));
        EXPECT_EQ(R.Processed, !ChangedMeanwhile);
        EXPECT_EQ(R.Failed, ChangedMeanwhile ? 1 : 0);
        EXPECT_EQ(Account.Paths().contains(Dup), ChangedMeanwhile);
        EXPECT_EQ(Account.Paths().contains(Moved), !ChangedMeanwhile && Act == TCloudAct::Move);
        if (ChangedMeanwhile) {
          EXPECT_EQ(GetLastActionErrorText(), QStringLiteral("changed at the service since the scan"));
        }
      }
    }
  }
  ClearScannerPlugins();
}

// Three 10-byte files listed without content hashes: a.txt and c.txt hold AAAAAAAAAA, b.txt BBBBBBBBBB.
class DropboxDownloadTest : public DropboxTest {
 protected:
  DropboxDownloadTest() { AccountFile = "dropbox-ten-bytes.json"; }
};

TEST_F(DropboxDownloadTest, AnAnswerThatIsNotTheFilesOwnBytesGivesNoFingerprintAndNoGroup) {
  Box->OmitContentHash = true;
  TMockReply Html503;
  Html503.Status = 503;
  Html503.ContentType = "text/html";
  Html503.Body = "<html><head><title>503 Service Unavailable</title></head><body>Try later</body></html>";
  TMockReply Short;
  Short.ContentType = "application/octet-stream";
  Short.Body = "AAAA";
  TMockReply OtherRange;
  OtherRange.Status = 206;
  OtherRange.ContentType = "application/octet-stream";
  OtherRange.Body = "AAAAAAAAAA";
  OtherRange.Headers = {{"Content-Range", "bytes 5-14/20"}};
  const struct {
    const char* Name;
    QList<TMockReply> Replies;
    const char* Logged;
  } Answers[] = {
      {"503 with its page, every retry", QList<TMockReply>(5, Html503), "HTTP 503"},
      {"429, every retry", QList<TMockReply>(5, MockDropboxServer::RateLimited(1)), "HTTP 429"},
      {"not found", {TMockReply::Json({{QStringLiteral("error_summary"), QStringLiteral("path/not_found/")}}, 409)}, "HTTP 409"},
      {"short body", {Short}, "4 bytes instead of 10"},
      {"206 of another range", {OtherRange}, "HTTP 206 of another range (bytes 5-14/20)"},
  };
  for (const auto& A : Answers) {
    SCOPED_TRACE(A.Name);
    auto P = NewPlugin();
    const IVirtualFilePtr F = FileAt(*P, QStringLiteral("\\dropbox\\"), QStringLiteral("a.txt"));
    ASSERT_TRUE(F);
    for (const TMockReply& R : A.Replies) Box->AnswerNext(QStringLiteral("files/download"), R);
    Box->ClearRequests();
    EXPECT_EQ(P->GetVirtualFileUID(F), 0u);
    EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/download")).size(), A.Replies.size());
    EXPECT_TRUE(LogText().contains(QLatin1String(A.Logged))) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains(QLatin1String("Fingerprint: \"\\dropbox\\a.txt\" could not be read, not compared")))
        << LogText().toStdString();
    // The answer passed: the file's own bytes give it its fingerprint now.
    EXPECT_NE(P->GetVirtualFileUID(F), 0u);
  }

  // Through the engine: error pages for every read group nothing, and nothing is pre-checked.
  for (int K = 0; K < 15; ++K) Box->AnswerNext(QStringLiteral("files/download"), Html503);
  EXPECT_EQ(CloudGroups(*ScanCloud(11, {QStringLiteral("\\dropbox\\")})), TGroups{});
  // Passing refusals are asked again: the reads come through and only equal content groups.
  Box->AnswerNext(QStringLiteral("files/download"), MockDropboxServer::RateLimited(1));
  Box->AnswerNext(QStringLiteral("files/download"), Html503);
  Plugin->Cleanup();
  EXPECT_EQ(CloudGroups(*ScanCloud(11, {QStringLiteral("\\dropbox\\")})),
            (TGroups{{QStringLiteral("\\dropbox\\a.txt"), QStringLiteral("\\dropbox\\c.txt")}}));
}

TEST_F(DropboxTest, AFolderWhoseListingFailsIsToldKeepsNothingAndIsListedAgainNextTime) {
  QUrl Elsewhere = Box->Base();
  Elsewhere.setHost(QStringLiteral("localhost"));
  const struct {
    const char* Name;
    QString Line;
    QList<TMockReply> Replies;
    MockDropboxServer::TCursorFault Cursor = MockDropboxServer::TCursorFault::None;
    const char* Logged;
  } Faults[] = {
      {"sign-in page with 200", QStringLiteral("list_folder"), {TMockReply::Html200()}, {}, "answer is not JSON"},
      {"truncated JSON", QStringLiteral("list_folder/continue"), {TMockReply::TruncatedJson()}, {}, "answer is not JSON"},
      {"redirect", QStringLiteral("list_folder"), {TMockReply::Redirect(Elsewhere.toString())}, {}, "HTTP 302"},
      {"not found", QStringLiteral("list_folder"), {TMockReply::Json({{QStringLiteral("error_summary"), QStringLiteral("path/not_found/")}}, 409)}, {}, "path/not_found/"},
      {"503 after every retry", QStringLiteral("list_folder"), QList<TMockReply>(5, TMockReply::Error(503)), {}, "HTTP 503"},
      {"cursor cycle", QString(), {}, MockDropboxServer::TCursorFault::Cycle, "a page token it had sent before (a cycle)"},
      {"endless cursors", QString(), {}, MockDropboxServer::TCursorFault::Endless, "the listing passed 20 pages"},
  };
  for (const auto& F : Faults) {
    SCOPED_TRACE(F.Name);
    auto P = NewPlugin();
    P->Networking().MaxListingPages = 20;
    const IVirtualFolderPtr Docs = P->VirtualFolderFromPath(QStringLiteral("\\dropbox\\Docs\\"));
    ASSERT_TRUE(Docs);
    for (const TMockReply& R : F.Replies) Box->AnswerNext(F.Line, R);
    Box->CursorFault = F.Cursor;
    EXPECT_THROW(P->GetFiles(Docs), EScannerPluginError);
    EXPECT_FALSE(std::static_pointer_cast<TDBFolder>(Docs)->fIsScaned);
    EXPECT_EQ(P->Files().size(), 1u);  // the root's readme.txt only
    EXPECT_TRUE(LogText().contains(QLatin1String("ListFolder: \"\\dropbox\\Docs\\\" was not listed"))) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains(QLatin1String(F.Logged))) << LogText().toStdString();
    // The fault is gone: the next look lists the folder whole.
    Box->CursorFault = MockDropboxServer::TCursorFault::None;
    EXPECT_EQ(P->GetFiles(Docs).size(), 5u);
  }
}

TEST_F(DropboxTest, RateLimitsAndServerErrorsAreRetriedAsTheServiceAsksAndThenGiveUp) {
  Box->AnswerNext(QStringLiteral("list_folder"), MockDropboxServer::RateLimited(7));
  Box->AnswerNext(QStringLiteral("list_folder"), TMockReply::Error(503));
  ASSERT_TRUE(Plugin->InitFoldersList());
  // Retry-After 7 s (capped here at 10 ms), then the second back-off step.
  EXPECT_TRUE(LogText().contains(QLatin1String("HTTP 429, sent again in 10 ms"))) << LogText().toStdString();
  EXPECT_TRUE(LogText().contains(QLatin1String("HTTP 503, sent again in 2 ms")));
  EXPECT_EQ(NamesIn(*Plugin, QStringLiteral("\\dropbox\\")), QStringList{QStringLiteral("readme.txt")});

  // A 400 is final at once.
  auto P = NewPlugin();
  Box->AnswerNext(QStringLiteral("list_folder"), TMockReply::Error(400));
  const int Sent = Box->Lines(QStringLiteral("/2/files/list_folder")).size();
  EXPECT_FALSE(P->InitFoldersList());
  EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/list_folder")).size(), Sent + 1);
  // A folder that cannot be listed during a scan: counted as not scanned, the rest grouped as ever.
  ClearScannerPlugins();
  ASSERT_TRUE(RegisterScannerPlugin(NewPlugin()));
  Box->AnswerNext(QStringLiteral("\"path\":\"id:dbx7\""), TMockReply::Error(400));  // /Docs
  {
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    EXPECT_EQ(E->SkipInfo().UnreadableFolders, 1);
    EXPECT_EQ(CloudGroups(*E), (TGroups{{QStringLiteral("\\dropbox\\Photos\\Trips\\Rome\\colosseum.jpg"),
                                         QStringLiteral("\\dropbox\\Photos\\beach.jpg")}}));
    EXPECT_TRUE(LogText().contains(QLatin1String("ListFolder: \"\\dropbox\\Docs\\\" was not listed: HTTP 400")));
  }
  // The whole account unreadable: the scan says the folder was not scanned.
  Box->AnswerNext(QStringLiteral("list_folder"), TMockReply::Error(400));
  ClearScannerPlugins();
  ASSERT_TRUE(RegisterScannerPlugin(NewPlugin()));
  auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  EXPECT_EQ(E->ItemCount(), 0);
  EXPECT_TRUE(LogText().contains(QLatin1String("\"\\dropbox\\\" could not be opened; it was not scanned")));
}

TEST_F(DropboxTest, StopEndsAnEndlessListingAndALongRetryWait) {
  ASSERT_TRUE(Plugin->InitFoldersList());
  const IVirtualFolderPtr Docs = Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\Docs\\"));
  ASSERT_TRUE(Docs);
  Box->CursorFault = MockDropboxServer::TCursorFault::Endless;
  std::atomic<bool> Stop{false};
  TNetworking::SetCancelCheckForTests([&] {
    if (Box->Lines(QStringLiteral("/2/files/list_folder/continue")).size() >= 5) Stop = true;
    return Stop.load();
  });
  // The stop is seen between pages: an endless listing ends (a hang here is the fault).
  EXPECT_TRUE(Plugin->GetVirtualFiles(Docs).empty());
  EXPECT_LE(Box->Lines(QStringLiteral("/2/files/list_folder/continue")).size(), 6);
  EXPECT_NO_THROW(Plugin->GetFiles(Docs));  // a stop is no failure to tell

  // A wait of an hour asked by the service ends with the stop too (a hang here is the fault).
  Box->CursorFault = MockDropboxServer::TCursorFault::None;
  TNetworking::SetCancelCheckForTests(nullptr);
  auto P = NewPlugin();
  ASSERT_TRUE(P->InitFoldersList());
  SetRetryPolicy(TRetryPolicy{5, 1, 3600 * 1000, 64 * 1024 * 1024});
  Box->AnswerNext(QStringLiteral("list_folder"), MockDropboxServer::RateLimited(3600));
  TNetworking::SetCancelCheckForTests([&] { return LogText().contains(QLatin1String("sent again in 3600000 ms")); });
  QJsonArray Entries;
  QString Error;
  EXPECT_FALSE(P->Networking().ListFolder(QString(), Entries, Error));
  EXPECT_EQ(Error, QStringLiteral("stopped"));
}

TEST_F(DropboxTest, ActionsReadFreshMetadataFirstAndAddressOnlyTheFileMeant) {
  const IVirtualFilePtr Readme = FileAt(*Plugin, QStringLiteral("\\dropbox\\"), QStringLiteral("readme.txt"));
  const IVirtualFilePtr Text = FileAt(*Plugin, QStringLiteral("\\dropbox\\Docs\\"), QStringLiteral("a b_c.txt"));
  const IVirtualFilePtr Other = FileAt(*Plugin, QStringLiteral("\\dropbox\\Docs\\"), QStringLiteral("other.txt"));
  const IVirtualFilePtr Beach = FileAt(*Plugin, QStringLiteral("\\dropbox\\Photos\\"), QStringLiteral("beach.jpg"));
  ASSERT_TRUE(Readme && Text && Other && Beach);
  QString Error;
  // The permanent delete is not offered: removal goes through the service's deleted files.
  EXPECT_FALSE(Plugin->SupportsDeleteFiles());
  EXPECT_FALSE(Plugin->DeleteFile(Readme, Error));

  // A file changed elsewhere since the scan is left alone, by every action.
  Box->ChangeContent(QStringLiteral("/Docs/other.txt"), "another TEXT");
  EXPECT_FALSE(Plugin->MoveFileToTrash(Other));
  EXPECT_FALSE(Plugin->RenameFile(Other, QStringLiteral("x.txt"), Error));
  EXPECT_EQ(Error, QStringLiteral("changed at the service since the scan"));
  EXPECT_FALSE(Plugin->MoveFile(Other, nullptr, QStringLiteral("\\dropbox\\Photos\\"), Error));
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Docs/other.txt")).isEmpty());
  // Named as its row shows it, not by the service's own path.
  EXPECT_TRUE(LogText().contains(
      QLatin1String("\"\\dropbox\\Docs\\other.txt\": changed at the service since the scan; nothing was done")))
      << LogText().toStdString();
  EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/delete_v2")), QStringList());
  EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/move_v2")), QStringList());

  // An unchanged file goes to the deleted files, for the revision that was checked.
  EXPECT_TRUE(Plugin->MoveFileToTrash(Readme));
  EXPECT_TRUE(Box->Entry(QStringLiteral("/readme.txt")).isEmpty());
  const QJsonObject Deleted = QJsonDocument::fromJson(Box->Requests().last().Body).object();
  EXPECT_EQ(Deleted.value(QStringLiteral("parent_rev")).toString(), std::static_pointer_cast<TDBFile>(Readme)->fRev);
  EXPECT_FALSE(Plugin->RestoreFileFromTrash(Readme));
  EXPECT_EQ(NamesIn(*Plugin, QStringLiteral("\\dropbox\\")), QStringList());

  // Names: one path part, reaching the service as they stand.
  for (const char* Bad : {"..", ".", "../x.txt", "a/b.txt", ""})
    EXPECT_FALSE(Plugin->RenameFile(Text, QString::fromUtf8(Bad), Error)) << Bad;
  EXPECT_EQ(Box->Lines(QStringLiteral("/2/files/move_v2")), QStringList());
  EXPECT_TRUE(Plugin->RenameFile(Text, QStringLiteral("50% off #2 & more.txt"), Error)) << Error.toStdString();
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Docs/50% off #2 & more.txt")).isEmpty());
  EXPECT_EQ(Text->DisplayName(), QStringLiteral("50% off #2 & more.txt"));

  // A move lands in the folder picked and the lists follow it.
  EXPECT_TRUE(Plugin->MoveFile(Beach, nullptr, QStringLiteral("\\dropbox\\Docs\\"), Error)) << Error.toStdString();
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Docs/beach.jpg")).isEmpty());
  ASSERT_TRUE(Beach->ParentFolder());
  EXPECT_EQ(Beach->ParentFolder()->DisplayPath(), QStringLiteral("\\dropbox\\Docs\\"));
  EXPECT_TRUE(NamesIn(*Plugin, QStringLiteral("\\dropbox\\Docs\\")).contains(QStringLiteral("beach.jpg")));
  EXPECT_FALSE(NamesIn(*Plugin, QStringLiteral("\\dropbox\\Photos\\")).contains(QStringLiteral("beach.jpg")));
  // A file this program renamed or moved can be acted on again.
  EXPECT_TRUE(Plugin->RenameFile(Beach, QStringLiteral("beach 2024.jpg"), Error)) << Error.toStdString();
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Docs/beach 2024.jpg")).isEmpty());
  // A refused move keeps the file where it was.
  EXPECT_FALSE(Plugin->MoveFile(Beach, nullptr, QStringLiteral("\\dropbox\\Nowhere\\"), Error));
  EXPECT_EQ(Beach->ParentFolder()->DisplayPath(), QStringLiteral("\\dropbox\\Docs\\"));
}

TEST_F(DropboxTest, AFolderNameHoldingTheSeparatorNeverNamesAnotherFolder) {
  // "a\\b" beside a folder "a" holding "b": the first shows its id, so each path names one folder.
  QTemporaryDir Dir;
  const QString File = Dir.filePath(QStringLiteral("account.json"));
  QFile F(File);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write(R"({"entries": [{"path": "/a\\b", "folder": true}, {"path": "/a", "folder": true},
      {"path": "/a/b", "folder": true}, {"path": "/a\\b/in slash.txt", "content": "x"},
      {"path": "/a/b/in b.txt", "content": "y"}]})");
  F.close();
  MockDropboxServer Odd(File);
  const QUrl Base = Odd.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/2"));
  auto P = MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
  const IVirtualFolderPtr Slash = P->VirtualFolderFromPath(QStringLiteral("\\dropbox\\a\\b (id:dbx1)\\"));
  const IVirtualFolderPtr B = P->VirtualFolderFromPath(QStringLiteral("\\dropbox\\a\\b\\"));
  ASSERT_TRUE(Slash && B);
  EXPECT_EQ(Slash->DisplayPath(), QStringLiteral("\\dropbox\\a\\b (id:dbx1)\\"));
  EXPECT_EQ(P->GetVirtualFiles(Slash).front()->DisplayName(), QStringLiteral("in slash.txt"));
  EXPECT_EQ(P->GetVirtualFiles(B).front()->DisplayName(), QStringLiteral("in b.txt"));
  EXPECT_TRUE(P->VirtualFolderExists(Slash) && P->VirtualFolderExists(B));
}

// The token stops working in the middle of a listing (a continued page is refused with 401): it is renewed
// once, the page is asked again, and the folder is listed whole.
TEST_F(DropboxTest, ATokenExpiringInTheMiddleOfAListingIsRenewedAndTheListingGoesOn) {
  ASSERT_TRUE(Plugin->InitFoldersList());
  const int Before = Box->TokenRequests();
  Box->QueueReplies(QStringLiteral("list_folder/continue"), {TMockReply::Error(401)});
  EXPECT_EQ(NamesIn(*Plugin, QStringLiteral("\\dropbox\\Docs\\")).size(), 5);
  EXPECT_EQ(Box->TokenRequests(), Before + 1);
}

TEST_F(DropboxTest, AnExpiredTokenIsRefreshedWithTheRefreshToken) {
  ASSERT_TRUE(Plugin->InitFoldersList());
  Box->ExpireToken();
  EXPECT_EQ(NamesIn(*Plugin, QStringLiteral("\\dropbox\\Docs\\")).size(), 5);
  EXPECT_EQ(Box->UnauthorizedAnswers(), 1);
  EXPECT_EQ(Box->TokenRequests(), 2);
  QUrlQuery Form;
  for (const TMockRequest& R : Box->Requests())
    if (R.Path == QLatin1String("/oauth2/token")) Form = QUrlQuery(QString::fromLatin1(R.Body));
  EXPECT_EQ(Form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
  EXPECT_EQ(Form.queryItemValue(QStringLiteral("client_id")), QStringLiteral("appkey"));
}

TEST_F(DropboxTest, ASecondSignInReplacesTheOneStillWaitingForItsBrowser) {
  // Any free port, and the one port registered with the app (as a real Dropbox app has it): the second sign-in
  // listens where the first one did.
  QTcpServer Probe;
  ASSERT_TRUE(Probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
  const quint16 Registered = Probe.serverPort();
  Probe.close();
  for (const quint16 Port : {quint16(0), Registered}) {
    SCOPED_TRACE(Port);
    auto P = NewPlugin();
    TCloudSignIn& S = P->GetNetworking().SignIn();
    S.Config().RedirectPort = Port;
    const int Tokens = Box->TokenRequests();
    // The first browser never comes back.
    std::atomic<int> Opened{0};
    SetBrowserHook([&](const QUrl&) { ++Opened; });
    std::atomic<bool> FirstDone{false};
    bool First = true;
    std::thread Waiting([&] {
      First = S.SignIn({});
      FirstDone = true;
    });
    const bool Asked = WaitFor([&] { return Opened.load() == 1; });
    // The second attempt, with a browser that answers, signs in; the first ends at once instead of holding on.
    InstallTestBrowser();
    const bool Second = Asked && S.SignIn({});
    const bool Ended = WaitFor([&] { return FirstDone.load(); }, 3000);
    Waiting.join();
    ASSERT_TRUE(Asked);
    EXPECT_TRUE(Second) << LogText().toStdString();
    EXPECT_TRUE(Ended);
    EXPECT_FALSE(First);
    EXPECT_TRUE(S.HasValidToken());
    EXPECT_EQ(Box->TokenRequests(), Tokens + 1);
    EXPECT_TRUE(LogText().contains(QLatin1String("Dropbox sign-in: replaced by a new sign-in"))) << LogText().toStdString();
  }
}

TEST_F(DropboxTest, TheAuthorizePageRefusesAnUnknownClientAndTheSignInSaysSo) {
  auto P = MakeDropboxPlugin(Endpoints, Box->Base(), QStringLiteral("other-app"));
  EXPECT_FALSE(P->InitFoldersList());
  EXPECT_EQ(P->GetNetworking().SignIn().LastError(),
            QStringLiteral("the provider refused the sign-in request (Error 401: invalid_client)"));
  EXPECT_EQ(Box->TokenRequests(), 0);
}

TEST_F(DropboxTest, OnlyARefusalOfTheRequestEndsTheSignInBeforeTheBrowserOpens) {
  // What the program's own look at the sign-in page may get. A sound request gets the sign-in page or a redirect
  // to it on another host (both providers do this for a browser that is not signed in); a provider may also turn
  // a program away (403 for an agent it does not serve, a rate limit, a passing outage) although the request is
  // sound. Only 400/401, the answers to a request the provider cannot serve, end the sign-in.
  const auto Page = [](int Status, const QByteArray& Title, const QList<QPair<QByteArray, QByteArray>>& Headers = {}) {
    TMockReply R;
    R.Status = Status;
    R.ContentType = "text/html; charset=utf-8";
    R.Body = "<html><head><title>" + Title + "</title></head><body></body></html>";
    R.Headers = Headers;
    return R;
  };
  const struct {
    const char* Name;
    TMockReply Answer;
    bool SignedIn;
  } Cases[] = {
      {"redirect to the login page", Page(302, "Found", {{"Location", "https://login.example.com/login?cont=x"}}), true},
      {"sign-in page", Page(200, "Sign in"), true},
      {"agent not served", Page(403, "Error 403: disallowed_useragent"), true},
      {"rate limit", Page(429, "Too Many Requests", {{"Retry-After", "30"}}), true},
      {"outage", Page(503, "Service Unavailable"), true},
      {"unknown client", Page(400, "Invalid client_id"), false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Box->ClearRequests();
    const int Tokens = Box->TokenRequests();
    Box->QueueReplies(QStringLiteral("/oauth2/authorize"), {C.Answer});
    auto P = NewPlugin();
    EXPECT_EQ(P->InitFoldersList(), C.SignedIn) << P->GetNetworking().SignIn().LastError().toStdString();
    // The look is made once, never again after a passing refusal; the browser makes the second.
    EXPECT_EQ(Box->Lines(QStringLiteral("/oauth2/authorize")).size(), C.SignedIn ? 2 : 1);
    EXPECT_EQ(Box->TokenRequests(), Tokens + (C.SignedIn ? 1 : 0));
    if (!C.SignedIn) {
      EXPECT_EQ(P->GetNetworking().SignIn().LastError(),
                QStringLiteral("the provider refused the sign-in request (Invalid client_id)"));
    }
  }
}

TEST_F(DropboxTest, TheSignInAnswersOnTheRedirectPortTheAppRegistered) {
  // The service matches the registered redirect address exactly, port and all.
  QTcpServer Taken;
  ASSERT_TRUE(Taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
  auto Busy = NewPlugin();
  Busy->GetNetworking().SignIn().Config().RedirectPort = Taken.serverPort();
  EXPECT_FALSE(Busy->InitFoldersList());
  EXPECT_TRUE(LogText().contains(QStringLiteral("the local port %1 for the sign-in answer is in use").arg(Taken.serverPort())));
  const quint16 Free = Taken.serverPort();
  Taken.close();
  auto P = NewPlugin();
  P->GetNetworking().SignIn().Config().RedirectPort = Free;
  ASSERT_TRUE(P->InitFoldersList());
  EXPECT_EQ(Box->LastAuthorizeQuery().queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
            QStringLiteral("http://127.0.0.1:%1/").arg(Free));
  EXPECT_EQ(DropboxDefaultRedirectPort, 53682);
}

TEST_F(DropboxTest, ARefusedSignInOnAPortTheUserChoseNamesThePortSettingWhateverThePageSays) {
  const QString Named = QStringLiteral("comes from the setting [Sources] DropboxRedirectPort");
  const struct {
    const char* Name;
    quint16 Port;
    QByteArray Title;
    bool Names;
  } Cases[] = {
      {"chosen port, page in English", 53683, "Bad request", true},
      {"chosen port, page in another language", 53683, "Fehlerhafte Anfrage", true},
      {"chosen port, page naming the address", 53683, "Invalid redirect_uri", true},
      {"default port, page not naming the address", DropboxDefaultRedirectPort, "Bad request", false},
      {"default port, page naming the address", DropboxDefaultRedirectPort, "Invalid redirect_uri", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMockReply Page;
    Page.Status = 400;
    Page.ContentType = "text/html; charset=utf-8";
    Page.Body = "<html><head><title>" + C.Title + "</title></head><body></body></html>";
    Box->QueueReplies(QStringLiteral("/oauth2/authorize"), {Page});
    auto P = NewPlugin();
    P->GetNetworking().SignIn().Config().RedirectPort = C.Port;
    EXPECT_FALSE(P->InitFoldersList());
    const QString Error = P->GetNetworking().SignIn().LastError();
    EXPECT_TRUE(Error.startsWith(QStringLiteral("the provider refused the sign-in request (%1)").arg(QString::fromUtf8(C.Title))))
        << Error.toStdString();
    EXPECT_EQ(Error.contains(Named), C.Names) << Error.toStdString();
    if (C.Names) {
      EXPECT_TRUE(Error.contains(QStringLiteral("http://127.0.0.1:%1/").arg(C.Port))) << Error.toStdString();
    }
  }
}

TEST_F(DropboxTest, TypeIconsComeFromTheArchiveOnceAndThumbnailsFromTheService) {
  const IVirtualFolderPtr Photos = Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\Photos\\"));
  const IVirtualFilePtr Beach = FileAt(*Plugin, QStringLiteral("\\dropbox\\Photos\\"), QStringLiteral("beach.jpg"));
  const IVirtualFilePtr Text = FileAt(*Plugin, QStringLiteral("\\dropbox\\Docs\\"), QStringLiteral("other.txt"));
  ASSERT_TRUE(Photos && Beach && Text);
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Photos, true), TinyPng(0x3d7cc9));
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Beach, true), TinyPng(0xe0a030));
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Beach, false), TinyPng(0xc04040));
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Beach, false), TinyPng(0xc04040));
  // No thumbnail for a text: its type icon (page_white_text is not in the archive, so none).
  EXPECT_TRUE(Plugin->GetIconOrThumbnail(Text, false).isEmpty());
  EXPECT_EQ(Box->Lines(QStringLiteral("/static/")).size(), 1);
  // One thumbnail read (then kept), of the file by its id, in the size the former "xl" named.
  ASSERT_EQ(Box->Lines(QStringLiteral("/2/files/get_thumbnail_v2")).size(), 1);
  QJsonObject Arg;
  for (const TMockRequest& R : Box->Requests())
    if (R.Path == QLatin1String("/2/files/get_thumbnail_v2")) Arg = QJsonDocument::fromJson(R.DropboxApiArg).object();
  EXPECT_EQ(Arg.value(QStringLiteral("size")).toString(), QStringLiteral("w1024h768"));
  EXPECT_EQ(Arg.value(QStringLiteral("resource")).toObject().value(QStringLiteral("path")).toString(),
            std::static_pointer_cast<TDBFile>(Beach)->fId);
}

TEST(DropboxUnits, PercentEncodeEscapesExactlyItsSet) {
  const struct {
    QByteArray In, Out;
  } Cases[] = {
      {"a b", "a%20b"},
      {"a_b", "a%5Fb"},
      {"\xC3\xA9", "%C3%A9"},
      {"http://host:80/a/b?x=1&y=2", "http://host:80/a/b?x=1&y=2"},
      {"\"%<>[\\]^`{|}~\x7F", "%22%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E%7F"},
      {"!#$&'()*+,-./:;=?@", "!#$&'()*+,-./:;=?@"},
      {QByteArray("\x00\x1F", 2), "%00%1F"},
  };
  for (const auto& C : Cases) EXPECT_EQ(PercentEncode(C.In), C.Out) << C.In.toStdString();
}

TEST(DropboxUnits, TheArgumentHeaderIsAsciiAsTheServiceAsks) {
  // The service's own example of header-safe JSON.
  EXPECT_EQ(HeaderSafeJson(QJsonObject{{QStringLiteral("field"), QStringLiteral("some_\u00fc\u00f1\u00eec\u00f8d\u00e9_and_\x7f")}}),
            QByteArray(R"({"field":"some_\u00fc\u00f1\u00eec\u00f8d\u00e9_and_\u007f"})"));
  // Beyond the first plane: the two UTF-16 halves.
  EXPECT_EQ(HeaderSafeJson(QJsonObject{{QStringLiteral("p"), QString::fromUtf8("/\xF0\x9F\x98\x80")}}),
            QByteArray(R"({"p":"/\ud83d\ude00"})"));
}

TEST(DropboxUnits, TheLoopbackServicesContentHashIsTheDocumentedOne) {
  // No blocks for an empty file: the hash of the empty string.
  EXPECT_EQ(DropboxContentHash({}), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  const QByteArray Data(4 * 1024 * 1024 + 5, 'z');
  const QByteArray Blocks = QCryptographicHash::hash(Data.left(4 * 1024 * 1024), QCryptographicHash::Sha256) +
                            QCryptographicHash::hash(Data.mid(4 * 1024 * 1024), QCryptographicHash::Sha256);
  EXPECT_EQ(DropboxContentHash(Data), QString::fromLatin1(QCryptographicHash::hash(Blocks, QCryptographicHash::Sha256).toHex()));
}

TEST(DropboxUnits, IconKeysServicePathsAndEntries) {
  EXPECT_EQ(IconKeyFromEntryName(QStringLiteral("icons/page_white48.gif")), QStringLiteral("page_white48"));
  EXPECT_EQ(IconKeyFromEntryName(QStringLiteral("folder.png")), QStringLiteral("folder"));
  EXPECT_EQ(IconKeyFromEntryName(QStringLiteral("a\\b\\noext")), QStringLiteral("noext"));
  const struct {
    const char* Path;
    const char* Name;
    const char* Parent;
  } Paths[] = {
      {"/", "/", ""}, {"/a", "a", "/"}, {"/a/b", "b", "/a"}, {"/Photos/a.jpg", "a.jpg", "/Photos"}, {"/a/b/", "b", "/a"}};
  for (const auto& P : Paths) {
    TDBItemStructure S;
    S.path = QString::fromUtf8(P.Path);
    EXPECT_EQ(S.GetName(), QString::fromUtf8(P.Name)) << P.Path;
    EXPECT_EQ(S.GetParentPath(), QString::fromUtf8(P.Parent)) << P.Path;
  }
  TDBItemStructure F;
  F.FillFromJSON(QJsonDocument::fromJson(R"({".tag": "file", "name": "Prime_Numbers.JPG", "id": "id:a4ayc_80_OEAAAAAAAAAXw",
      "server_modified": "2015-05-12T15:50:38Z", "rev": "a1c10ce0dd78", "size": 7212,
      "path_lower": "/homework/math/prime_numbers.jpg", "path_display": "/Homework/math/Prime_Numbers.JPG",
      "content_hash": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})").object());
  EXPECT_FALSE(F.is_dir);
  EXPECT_EQ(F.GetParentPath(), QStringLiteral("/Homework/math"));
  EXPECT_EQ(F.size, 7212);
  EXPECT_TRUE(F.thumb_exists);
  EXPECT_EQ(F.icon, QStringLiteral("page_white_picture"));
  EXPECT_EQ(F.modified, DateTimeFromUnix(1431445838));
}

TEST(DropboxUnits, FileParentMatchesWithoutCaseButLinksOnlyWithIt) {
  TDBItemStructure FolderEntry;
  FolderEntry.path = QStringLiteral("/photos");
  FolderEntry.is_dir = true;
  auto Folder = std::make_shared<TDBFolder>();
  Folder->SetInfo(FolderEntry);
  TDBItemStructure FileEntry;
  FileEntry.path = QStringLiteral("/Photos/a.jpg");
  auto File = std::make_shared<TDBFile>();
  File->SetInfo(FileEntry);
  EXPECT_TRUE(Folder->IsParentOfFile(File));
  File->FindAndSetParent({Folder});
  EXPECT_FALSE(File->ParentFolder());
}

// list_folder/continue may answer 409 "reset" (the cursor was invalidated): the entries read with that cursor are
// dropped and the folder is listed again, so the scan counts what the service holds; a second reset in a row fails
// the folder and says why.
TEST_F(DropboxTest, AListingWhoseCursorIsResetIsListedAgainAndASecondResetIsTold) {
  const TMockReply Reset = TMockReply::Json(
      QJsonObject{{QStringLiteral("error_summary"), QStringLiteral("reset/..")},
                  {QStringLiteral("error"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("reset")}}}},
      409);
  // Pages of three: only the folder Docs (five entries) needs a continue.
  Box->PageSize = 3;
  auto Plain = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  const TGroups Expected = CloudGroups(*Plain);
  const int Total = Plain->SummaryInfo().TotalFiles;
  ASSERT_FALSE(Expected.empty());
  for (int Resets : {1, 2}) {
    SCOPED_TRACE(Resets);
    Box->ClearRequests();
    for (int K = 0; K < Resets; ++K) Box->AnswerNext(QStringLiteral("list_folder/continue"), Reset);
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    if (Resets == 1) {
      EXPECT_EQ(E->SummaryInfo().TotalFiles, Total);
      EXPECT_EQ(CloudGroups(*E), Expected);
      EXPECT_EQ(E->SkipInfo().UnreadableFolders, 0);
    } else {
      EXPECT_EQ(E->SkipInfo().UnreadableFolders, 1);
      EXPECT_TRUE(LogText().contains(QStringLiteral("the service reset the folder's listing twice in a row")));
    }
  }
}

}  // namespace
}  // namespace twinlark::test
