// Reading Dropbox files for their fingerprints against the loopback service: only the file's own bytes count,
// an expired token is renewed as a listing's is, and an outage is told after a few files instead of costing
// every file its retries.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <atomic>

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

// Qt's warnings while a test runs (a fault inside the network layer shows only there).
std::atomic<int> QtWarnings{0};
QtMessageHandler PreviousHandler = nullptr;
void CountWarnings(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  if (aType != QtDebugMsg && aText.contains(QLatin1String("must only be called once"))) ++QtWarnings;
  if (PreviousHandler) PreviousHandler(aType, aContext, aText);
}

// Three 10-byte files listed without content hashes: a.txt and c.txt hold AAAAAAAAAA, b.txt BBBBBBBBBB.
class DropboxReadTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    SetRetryPolicy(TRetryPolicy{5, 1, 10, 64 * 1024 * 1024});
    ASSERT_NO_FATAL_FAILURE(Serve(std::make_unique<MockDropboxServer>(CloudData("dropbox-ten-bytes.json"))));
    QtWarnings = 0;
    PreviousHandler = qInstallMessageHandler(CountWarnings);
  }
  void TearDown() override {
    qInstallMessageHandler(PreviousHandler);
    EXPECT_EQ(QtWarnings.load(), 0);
    ClearScannerPlugins();
    SetRetryPolicy(TRetryPolicy{});
    CloudFixture::TearDown();
  }
  // Serves the account from Server (its listings without content hashes, so every file is read) through a
  // plug-in registered anew.
  void Serve(std::unique_ptr<MockDropboxServer> Server) {
    Box = std::move(Server);
    Box->OmitContentHash = true;
    const QUrl Base = Box->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/2"));
    Endpoints = {Base, Api, Api, Base};
    ClearScannerPlugins();
    Plugin = NewPlugin();
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }
  std::shared_ptr<TDrobBoxCloudsPlg> NewPlugin() {
    auto P = MakeDropboxPlugin(Endpoints, Box->Base(), QStringLiteral("appkey"));
    P->GetNetworking().SignIn().SignInTimeoutMs = 20000;
    return P;
  }
  IVirtualFilePtr FileAt(TDrobBoxCloudsPlg& P, const QString& Name) {
    for (const IVirtualFilePtr& F : P.GetVirtualFiles(P.VirtualFolderFromPath(QStringLiteral("\\dropbox\\"))))
      if (F->DisplayName() == Name) return F;
    return nullptr;
  }
  int Downloads() const { return Box->Lines(QStringLiteral("/2/files/download")).size(); }

  std::unique_ptr<MockDropboxServer> Box;
  TCloudEndpoints Endpoints;
  std::shared_ptr<TDrobBoxCloudsPlg> Plugin;
};

TMockReply Page(int aBytes) {
  TMockReply R;
  R.ContentType = "text/html; charset=utf-8";
  R.Body = "<!DOCTYPE html><html><body>";
  R.Body += QByteArray(std::max<int>(0, aBytes - R.Body.size() - 14), 'x');
  R.Body += "</body></html>";
  R.Body = R.Body.left(aBytes);
  return R;
}

// The service's own answer for a.txt (id:dbx1), its result header changed by aEdit.
TMockReply FileAnswer(const QByteArray& aBody, const std::function<void(QJsonObject&)>& aEdit, int aStatus = 200,
                      const QByteArray& aContentRange = {}) {
  QJsonObject Result{{QStringLiteral("name"), QStringLiteral("a.txt")},
                     {QStringLiteral("id"), QStringLiteral("id:dbx1")},
                     {QStringLiteral("path_lower"), QStringLiteral("/a.txt")},
                     {QStringLiteral("path_display"), QStringLiteral("/a.txt")},
                     {QStringLiteral("size"), 10}};
  if (aEdit) aEdit(Result);
  TMockReply R;
  R.Status = aStatus;
  R.ContentType = "application/octet-stream";
  R.Body = aBody;
  R.Headers.append({"Dropbox-API-Result", QJsonDocument(Result).toJson(QJsonDocument::Compact)});
  if (!aContentRange.isEmpty()) R.Headers.append({"Content-Range", aContentRange});
  return R;
}

TEST_F(DropboxReadTest, OnlyAnAnswerThatIsThisFilesBytesGivesAFingerprint) {
  TMockReply NoHeader;
  NoHeader.ContentType = "application/octet-stream";
  NoHeader.Body = "AAAAAAAAAA";
  const struct {
    const char* Name;
    TMockReply Reply;
    const char* Logged;
  } Answers[] = {
      // A portal's page of 2,107 bytes with 200 to the range request: a 200 carries the whole file, and this
      // one is not 10 bytes long.
      {"page of 2107 bytes", Page(2107), "2107 bytes instead of 10"},
      // A page of exactly the file's length still lacks the service's result header.
      {"page of 10 bytes", Page(10), "the answer is not the file's content (no Dropbox-API-Result, text/html"},
      {"the bytes without the result header", NoHeader, "the answer is not the file's content (no Dropbox-API-Result, application/octet-stream)"},
      {"another file's result", FileAnswer("AAAAAAAAAA", [](QJsonObject& O) { O.insert(QStringLiteral("id"), QStringLiteral("id:dbx2")); }),
       "the answer is not the file's content (another file's content)"},
      {"another size named", FileAnswer("AAAAAAAAAA", [](QJsonObject& O) { O.insert(QStringLiteral("size"), 11); }),
       "the answer is not the file's content (it names a size of 11 bytes instead of 10)"},
      {"a 206 of a longer file", FileAnswer("AAAAAAAAAA", {}, 206, "bytes 0-9/20"), "HTTP 206 of another range (bytes 0-9/20)"},
      {"a 206 shorter than asked", FileAnswer("AAAAA", {}, 206, "bytes 0-4/10"), "HTTP 206 of another range (bytes 0-4/10)"},
  };
  for (const auto& A : Answers) {
    SCOPED_TRACE(A.Name);
    auto P = NewPlugin();
    const IVirtualFilePtr F = FileAt(*P, QStringLiteral("a.txt"));
    ASSERT_TRUE(F);
    Box->AnswerNext(QStringLiteral("files/download"), A.Reply);
    EXPECT_EQ(P->GetVirtualFileUID(F), 0u);
    EXPECT_TRUE(LogText().contains(QLatin1String(A.Logged))) << LogText().toStdString();
    EXPECT_FALSE(P->UnreadReason(F).isEmpty());
    // The next read is the service's own answer: the file's bytes give it its fingerprint.
    EXPECT_NE(P->GetVirtualFileUID(F), 0u);
    EXPECT_TRUE(P->UnreadReason(F).isEmpty());
  }
  // The service's answer itself: a 206 of the range asked for, or a 200 of the whole file, both with the result.
  auto P = NewPlugin();
  const IVirtualFilePtr F = FileAt(*P, QStringLiteral("a.txt"));
  Box->AnswerNext(QStringLiteral("files/download"), FileAnswer("AAAAAAAAAA", {}));
  EXPECT_NE(P->GetVirtualFileUID(F), 0u);

  // Through the engine: pages for every read group nothing, where the bytes would have grouped a.txt and c.txt.
  for (int K = 0; K < 3; ++K) Box->AnswerNext(QStringLiteral("files/download"), Page(K == 1 ? 10 : 2107));
  {
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    EXPECT_EQ(CloudGroups(*E), TGroups{});
    // The scan is not complete: it counts the three files with the first one's reason.
    EXPECT_EQ(E->SkipInfo().UnreadableFiles, 3);
    EXPECT_TRUE(E->SkipInfo().UnreadableReason.startsWith(QLatin1String("the answer was not the file's content (")))
        << E->SkipInfo().UnreadableReason.toStdString();
  }
  Plugin->Cleanup();
  EXPECT_EQ(CloudGroups(*ScanCloud(11, {QStringLiteral("\\dropbox\\")})),
            (TGroups{{QStringLiteral("\\dropbox\\a.txt"), QStringLiteral("\\dropbox\\c.txt")}}));
}

// The answer to a content read as it comes off the wire, read with a plain socket: its head and its body bytes.
QByteArray RawDownload(const QUrl& aBase, const QString& aToken, const QByteArray& aPath) {
  QTcpSocket S;
  S.connectToHost(aBase.host(), static_cast<quint16>(aBase.port()));
  if (!S.waitForConnected(2000)) return {};
  S.write("GET /2/files/download HTTP/1.1\r\nHost: " + aBase.authority().toLatin1() +
          "\r\nAccept-Encoding: gzip\r\nAuthorization: Bearer " + aToken.toLatin1() +
          "\r\nDropbox-API-Arg: {\"path\":\"" + aPath + "\"}\r\nConnection: close\r\n\r\n");
  // Read to the answer's end as its own framing says: its length, the last chunk, or the connection's close.
  const auto Complete = [](const QByteArray& aAll) {
    const qsizetype End = aAll.indexOf("\r\n\r\n");
    if (End < 0) return false;
    const QByteArray Head = aAll.left(End).toLower();
    const qsizetype L = Head.indexOf("content-length: ");
    if (L >= 0) return aAll.size() - End - 4 >= Head.mid(L + 16, Head.indexOf('\r', L) - L - 16).toLongLong();
    return Head.contains("transfer-encoding: chunked") && aAll.endsWith("0\r\n\r\n");
  };
  QByteArray All;
  while (!Complete(All) && S.state() == QAbstractSocket::ConnectedState && S.waitForReadyRead(2000)) All += S.readAll();
  return All + S.readAll();
}

// A 200 to a read is judged by the bytes that arrive once decoded, however the service frames them: the file's
// size exactly gives a fingerprint, one byte more or less gives none (and the file is told unread).
TEST_F(DropboxReadTest, AWholeFileAnswerCountsByItsBytesInEveryFramingAndOnlyAtExactlyTheListedSize) {
  using F = TMockReply::TFraming;
  const struct {
    const char* Name;
    F Framing;
    const char* OnTheWire;  // what the head of the answer must show (and Content-Length only for the first two)
  } Framings[] = {{"Content-Length", F::ContentLength, "Content-Length: "},
                  {"gzip", F::Gzip, "Content-Encoding: gzip"},
                  {"chunked", F::Chunked, "Transfer-Encoding: chunked"},
                  {"close-delimited", F::CloseDelimited, "Connection: close"}};
  Box->IgnoreRange = true;
  for (const auto& Fr : Framings) {
    for (int Skew : {0, 1, -1}) {
      SCOPED_TRACE(std::string(Fr.Name) + (Skew == 0 ? ", exact" : Skew > 0 ? ", one byte more" : ", one byte less"));
      Box->DownloadFraming = Fr.Framing;
      Box->DownloadSkew = Skew;
      Plugin->Cleanup();
      auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
      if (Skew == 0) {
        EXPECT_EQ(CloudGroups(*E), (TGroups{{QStringLiteral("\\dropbox\\a.txt"), QStringLiteral("\\dropbox\\c.txt")}}));
        EXPECT_EQ(E->SkipInfo().UnreadableFiles, 0);
      } else {
        EXPECT_EQ(CloudGroups(*E), TGroups{});
        EXPECT_EQ(E->SkipInfo().UnreadableFiles, 3);
        EXPECT_TRUE(E->SkipInfo().UnreadableReason.startsWith(QLatin1String("the answer was not the file's content (")))
            << E->SkipInfo().UnreadableReason.toStdString();
      }
      // The service really framed it so.
      const QByteArray Wire = RawDownload(Box->Base(), Box->CurrentAccessToken(), "/a.txt");
      const QByteArray Head = Wire.left(Wire.indexOf("\r\n\r\n"));
      EXPECT_TRUE(Head.startsWith("HTTP/1.1 200")) << Head.toStdString();
      EXPECT_TRUE(Head.contains(Fr.OnTheWire)) << Head.toStdString();
      EXPECT_EQ(Head.contains("Content-Length"), Fr.Framing == F::ContentLength || Fr.Framing == F::Gzip) << Head.toStdString();
      if (Fr.Framing == F::CloseDelimited) {
        EXPECT_EQ(Wire.mid(Head.size() + 4), QByteArray("AAAAAAAAAA").left(10 + std::min(Skew, 0)) + QByteArray(std::max(Skew, 0), '+'));
      }
    }
  }
}

// A service that ignores Range answers 200 with the whole file (RFC 9110 section 14.2). Files over one 4 MiB block
// are read whole then, block by block, and the whole of the listed size is their content: the same hash as the
// ranged reads make, the same groups. From then on the scan asks that service for whole files; an answer of
// another length is refused in words that say so.
TEST_F(DropboxReadTest, AServerThatIgnoresRangeIsReadWholeBlockByBlockAtTheListedSizeOnly) {
  ASSERT_NO_FATAL_FAILURE(Serve(std::make_unique<MockDropboxServer>(CloudData("dropbox-large.json"))));
  const TGroups Expected{{QStringLiteral("\\dropbox\\big copy.bin"), QStringLiteral("\\dropbox\\big.bin")},
                         {QStringLiteral("\\dropbox\\small copy.txt"), QStringLiteral("\\dropbox\\small.txt")}};
  // The ranged reads first, as the reference.
  auto Ranged = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  EXPECT_EQ(CloudGroups(*Ranged), Expected);
  const std::uint32_t BigUid = Plugin->GetVirtualFileUID(FileAt(*Plugin, QStringLiteral("big.bin")));
  const QByteArray BigHash = std::static_pointer_cast<TDBFile>(FileAt(*Plugin, QStringLiteral("big.bin")))->fContentHash;
  // The hash made from the ranged reads is the service's own.
  Box->OmitContentHash = false;
  EXPECT_EQ(QString::fromLatin1(BigHash.toHex()), Box->Entry(QStringLiteral("/big.bin")).value(QStringLiteral("content_hash")).toString());
  Box->OmitContentHash = true;
  EXPECT_NE(BigUid, 0u);

  Box->IgnoreRange = true;
  for (int Skew : {0, 1, -1}) {
    SCOPED_TRACE(Skew == 0 ? "exactly the listed size" : Skew > 0 ? "one byte more" : "one byte less");
    Box->DownloadSkew = Skew;
    Plugin->Cleanup();
    Box->ClearRequests();
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    // One request per file, the whole file each time: no block is asked for again.
    EXPECT_EQ(Downloads(), 5);
    if (Skew == 0) {
      EXPECT_EQ(CloudGroups(*E), Expected);
      EXPECT_EQ(E->SkipInfo().UnreadableFiles, 0);
      EXPECT_TRUE(Plugin->Networking().RangesIgnored());
    } else {
      EXPECT_EQ(CloudGroups(*E), TGroups{});
      EXPECT_EQ(E->SkipInfo().UnreadableFiles, 5);
      EXPECT_TRUE(E->SkipInfo().UnreadableReason.startsWith(QLatin1String("the answer was not the file's content (HTTP 200 with the whole file, ")))
          << E->SkipInfo().UnreadableReason.toStdString();
    }
  }

  // Read one after the other: once the service has answered a range with the whole file, no Range is sent.
  Box->DownloadSkew = 0;
  Plugin->Cleanup();
  ASSERT_TRUE(Plugin->InitFoldersList());
  Box->ClearRequests();
  QString Why;
  const auto Big = std::static_pointer_cast<TDBFile>(FileAt(*Plugin, QStringLiteral("big.bin")));
  ASSERT_TRUE(Big);
  EXPECT_EQ(Plugin->Networking().ContentHashByDownload(*Big, Why), BigHash) << Why.toStdString();
  for (const char* Name : {"big other.bin", "small.txt"}) {
    const auto F = std::static_pointer_cast<TDBFile>(FileAt(*Plugin, QLatin1String(Name)));
    ASSERT_TRUE(F);
    EXPECT_EQ(Plugin->Networking().ContentHashByDownload(*F, Why).size(), 32) << Why.toStdString();
  }
  const QList<TMockRequest> Reads = Box->Requests();
  QList<QByteArray> Ranges;
  for (const TMockRequest& R : Reads)
    if (R.Path == QLatin1String("/2/files/download")) Ranges << R.Range;
  EXPECT_EQ(Ranges, (QList<QByteArray>{"bytes=0-4194303", "", ""}));
  // A new scan asks for ranges again.
  Plugin->Cleanup();
  EXPECT_FALSE(Plugin->Networking().RangesIgnored());
}

// Every refusal or foreign answer a read may meet, on every attempt: the files are told unread with the cause,
// never given a fingerprint of the answer's bytes, never grouped.
TEST_F(DropboxReadTest, EveryRefusalOfAReadIsToldAndGroupsNothing) {
  TMockReply Gone = TMockReply::Json(QJsonObject{{QStringLiteral("error_summary"), QStringLiteral("path/not_found/..")},
                                                 {QStringLiteral("error"), QJsonObject{}}},
                                     409);
  TMockReply BadGateway;
  BadGateway.Status = 502;
  BadGateway.ContentType = "text/html";
  BadGateway.Body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  const struct {
    const char* Name;
    TMockReply Reply;
  } Answers[] = {{"401", TMockReply::Error(401)},
                 {"403", TMockReply::Error(403)},
                 {"404", TMockReply::Error(404)},
                 {"409 path/not_found", Gone},
                 {"429 with Retry-After", MockDropboxServer::RateLimited(1)},
                 {"500", TMockReply::Error(500)},
                 {"503", TMockReply::Error(503)},
                 {"200 with a cut-off JSON body", TMockReply::TruncatedJson()},
                 {"200 with a portal's page", TMockReply::Html200()},
                 {"502 HTML page", BadGateway}};
  for (const auto& A : Answers) {
    SCOPED_TRACE(A.Name);
    // A service of its own per answer: what is left queued is not for the next row.
    ASSERT_NO_FATAL_FAILURE(Serve(std::make_unique<MockDropboxServer>(CloudData("dropbox-ten-bytes.json"))));
    Box->QueueReplies(QStringLiteral("files/download"), QList<TMockReply>(60, A.Reply));
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    EXPECT_EQ(CloudGroups(*E), TGroups{});
    EXPECT_EQ(E->SkipInfo().UnreadableFiles, 3);
    EXPECT_FALSE(E->SkipInfo().UnreadableReason.isEmpty());
    for (const IVirtualFilePtr& F : Plugin->Files()) EXPECT_FALSE(Plugin->UnreadReason(F).isEmpty());
  }
}

// Files the service lists as is_downloadable false (documents that can only be exported) are never downloaded,
// listed with a content hash or without: each is compared with nothing and counted unread with the reason, and the
// downloadable copies of the same bytes still group.
TEST_F(DropboxReadTest, AFileListedAsNotDownloadableIsCountedUnreadWithoutADownload) {
  for (const bool Hashed : {false, true}) {
    SCOPED_TRACE(Hashed ? "listed with a content hash" : "listed without one");
    ASSERT_NO_FATAL_FAILURE(Serve(std::make_unique<MockDropboxServer>(CloudData("dropbox-export-only.json"))));
    Box->OmitContentHash = !Hashed;
    auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
    EXPECT_EQ(CloudGroups(*E), (TGroups{{QStringLiteral("\\dropbox\\a.txt"), QStringLiteral("\\dropbox\\c.txt")}}));
    EXPECT_EQ(E->SkipInfo().UnreadableFiles, 2);
    EXPECT_EQ(E->SkipInfo().UnreadableReason, QLatin1String("the service does not let this file be downloaded"));
    // The service's ids follow the account file: the two documents are id:dbx3 and id:dbx4.
    int Reads = 0;
    for (const TMockRequest& R : Box->Requests()) {
      if (R.Path != QLatin1String("/2/files/download")) continue;
      ++Reads;
      EXPECT_FALSE(R.DropboxApiArg.contains("id:dbx3") || R.DropboxApiArg.contains("id:dbx4")) << R.DropboxApiArg.toStdString();
    }
    EXPECT_EQ(Reads, Hashed ? 0 : 2);
  }
}

TEST_F(DropboxReadTest, AReadMeetingAnExpiredTokenRenewsItOnceAndIsSentAgain) {
  // The grant of each token request since the requests were last cleared.
  const auto Grants = [&] {
    QStringList L;
    for (const TMockRequest& R : Box->Requests())
      if (R.Path == QLatin1String("/oauth2/token"))
        L << QUrlQuery(QString::fromLatin1(R.Body)).queryItemValue(QStringLiteral("grant_type"));
    return L;
  };
  ASSERT_TRUE(Plugin->InitFoldersList());
  // The token expires after the listing, as the scan's reads begin: the reads that meet it renew it once.
  Box->ClearRequests();
  Box->ExpireTokenAtNextRead = true;
  EXPECT_EQ(CloudGroups(*ScanCloud(11, {QStringLiteral("\\dropbox\\")})),
            (TGroups{{QStringLiteral("\\dropbox\\a.txt"), QStringLiteral("\\dropbox\\c.txt")}}));
  EXPECT_EQ(Grants(), QStringList{QStringLiteral("refresh_token")});
  EXPECT_GE(Box->UnauthorizedAnswers(), 1);

  // A token that expires twice is renewed twice, never by a new sign-in.
  const IVirtualFilePtr A = FileAt(*Plugin, QStringLiteral("a.txt")), B = FileAt(*Plugin, QStringLiteral("b.txt"));
  ASSERT_TRUE(A && B);
  Plugin->Cleanup();
  ASSERT_TRUE(Plugin->InitFoldersList());
  const IVirtualFilePtr A2 = FileAt(*Plugin, QStringLiteral("a.txt")), B2 = FileAt(*Plugin, QStringLiteral("b.txt"));
  ASSERT_TRUE(A2 && B2);
  Box->ClearRequests();
  Box->ExpireToken();
  EXPECT_NE(Plugin->GetVirtualFileUID(A2), 0u);
  Box->ExpireToken();
  EXPECT_NE(Plugin->GetVirtualFileUID(B2), 0u);
  EXPECT_EQ(Grants(), (QStringList{QStringLiteral("refresh_token"), QStringLiteral("refresh_token")}));

  // A refused renewal ends the reading: every file is told unread with "sign in again" and the reason, and no
  // further read or renewal is sent.
  Box->ClearRequests();
  Box->ExpireTokenAtNextRead = true;
  Box->RefuseRefresh(true);
  auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  EXPECT_EQ(CloudGroups(*E), TGroups{});
  EXPECT_EQ(Grants(), QStringList{QStringLiteral("refresh_token")});
  EXPECT_LE(Downloads(), 3);  // the reads that had started, none after
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 3);
  EXPECT_TRUE(E->SkipInfo().UnreadableReason.startsWith(QLatin1String("sign in again: token refresh refused")))
      << E->SkipInfo().UnreadableReason.toStdString();
  for (const IVirtualFilePtr& F : Plugin->Files())
    EXPECT_TRUE(Plugin->UnreadReason(F).startsWith(QLatin1String("sign in again: token refresh refused (HTTP 400")))
        << Plugin->UnreadReason(F).toStdString();
  EXPECT_TRUE(LogText().contains(QLatin1String("Dropbox: sign in again: token refresh refused"))) << LogText().toStdString();
}

TEST_F(DropboxReadTest, AServiceThatKeepsRefusingIsToldAfterAFewFilesAndNotAskedForTheRest) {
  // An account of 60 files of equal size without hashes, and a service that answers every read with 503.
  ASSERT_NO_FATAL_FAILURE(Serve(std::make_unique<MockDropboxServer>(3, 20, 2)));
  TMockReply Unavailable = TMockReply::Error(503);
  Box->QueueReplies(QStringLiteral("files/download"), QList<TMockReply>(400, Unavailable));
  auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  EXPECT_EQ(CloudGroups(*E), TGroups{});
  // The first files' reads are retried (a few at a time); once three files in a row were refused, no more.
  EXPECT_LE(Downloads(), 4 * 5 + 4) << Downloads();
  EXPECT_TRUE(LogText().contains(QLatin1String("Dropbox: the service is not answering (HTTP 503"))) << LogText().toStdString();
  int NotAnswering = 0;
  for (const IVirtualFilePtr& F : Plugin->Files())
    if (Plugin->UnreadReason(F).startsWith(QLatin1String("the service is not answering (HTTP 503"))) ++NotAnswering;
  EXPECT_GE(NotAnswering, 60 - 8);
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 60);
}

TEST_F(DropboxReadTest, StopEndsTheReadsAtOnceAlsoInAWaitTheServiceAskedFor) {
  ASSERT_TRUE(Plugin->InitFoldersList());
  // The service asks each read to wait an hour; the stop comes while the first reads wait (a hang here is the
  // fault), and no file is told unread for it.
  SetRetryPolicy(TRetryPolicy{5, 1, 3600 * 1000, 64 * 1024 * 1024});
  Box->QueueReplies(QStringLiteral("files/download"), QList<TMockReply>(3, MockDropboxServer::RateLimited(3600)));
  std::atomic<bool> Stop{false};
  const qsizetype LogBefore = LogText().size();
  TNetworking::SetCancelCheckForTests([&] {
    if (!Stop && LogText().contains(QLatin1String("asked again in 3600000 ms"))) Stop = true;
    return Stop.load();
  });
  auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  EXPECT_TRUE(Stop);
  EXPECT_EQ(CloudGroups(*E), TGroups{});
  for (const IVirtualFilePtr& F : Plugin->Files()) EXPECT_TRUE(Plugin->UnreadReason(F).isEmpty());
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 0);
  EXPECT_FALSE(LogText().mid(LogBefore).contains(QLatin1String("could not be read, not compared")));
}

}  // namespace
}  // namespace twinlark::test
