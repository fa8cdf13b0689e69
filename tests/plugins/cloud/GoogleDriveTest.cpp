// The Google Drive plug-in end to end through the engine (mode 9) against the loopback Drive service.
#include "plugins/cloud/CloudTestSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QTimeZone>

#include <atomic>
#include <thread>

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

class GoogleDriveTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    Drive = std::make_unique<MockDriveServer>(CloudData("drive-account.json"));
    Drive->PageSize = 4;
    Drive->ClientId = QStringLiteral("client-1");
    Drive->ClientSecret = QStringLiteral("desktop-secret");
    const QUrl Base = Drive->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/drive/v2"));
    Plugin = MakeGoogleDrivePlugin({Base, Api, Base, Base}, QStringLiteral("client-1"), QStringLiteral("desktop-secret"));
    Plugin->GetNetworking().SignIn().SignInTimeoutMs = 20000;
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  }

  std::unique_ptr<MockDriveServer> Drive;
  std::shared_ptr<TGoogleCloudsPlg> Plugin;
};

const TGroups DriveGroups = {
    {QStringLiteral("\\My Drive\\Docs\\report.pdf"), QStringLiteral("\\My Drive\\report (1).pdf")},
    {QStringLiteral("\\My Drive\\Photos\\Trips\\beach copy.jpg"), QStringLiteral("\\My Drive\\Photos\\beach.jpg")}};

TEST_F(GoogleDriveTest, SignsInListsTheAccountInTwoPagedChainsAndGroupsByChecksumAndSize) {
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  // A shared file and a file with the same checksum but another size stay out; the folder whose parent came on
  // a later page is still under it.
  EXPECT_EQ(CloudGroups((*E)), DriveGroups);
  const QString Folders =
      QStringLiteral("q=") + GDFolderFilter + QStringLiteral("&fields=") + GDFolderFields + QStringLiteral("&maxResults=1000");
  const QString Files =
      QStringLiteral("q=") + GDFileFilter + QStringLiteral("&fields=") + GDFileFields + QStringLiteral("&maxResults=1000");
  EXPECT_EQ(Drive->Lines(QStringLiteral("/drive/")),
            (QStringList{QStringLiteral("GET /drive/v2/about?fields=rootFolderId"),
                         QStringLiteral("GET /drive/v2/files/r0?fields=") + GDRootFields,
                         QStringLiteral("GET /drive/v2/files?") + Folders,
                         QStringLiteral("GET /drive/v2/files?") + Folders + QStringLiteral("&pageToken=4"),
                         QStringLiteral("GET /drive/v2/files?") + Files,
                         QStringLiteral("GET /drive/v2/files?") + Files + QStringLiteral("&pageToken=4")}));
  EXPECT_EQ(Drive->PkceChecksPassed(), 1);
  for (const TMockRequest& R : Drive->Requests())
    if (R.Path.startsWith(QLatin1String("/drive/"))) {
      EXPECT_EQ(R.Authorization, "Bearer " + Drive->CurrentAccessToken().toLatin1());
    }
  const QString Log = LogText();
  EXPECT_FALSE(Log.contains(QLatin1String("secret")));
  // The service answers the listing's query and fields as documented: a Google document (no content to
  // compare) is not listed, and every field the plug-in reads came because it asked for it.
  QStringList Titles;
  for (const IVirtualFilePtr& F : Plugin->Files()) Titles << F->DisplayName();
  EXPECT_FALSE(Titles.contains(QStringLiteral("Meeting notes")));
  EXPECT_TRUE(Titles.contains(QStringLiteral("notes.txt")));
}

TEST_F(GoogleDriveTest, ActionsGoToTheServiceAndChangeTheCachedObjects) {
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  ASSERT_EQ(E->ItemCount(), 4);
  PFileItem Copy = ItemNamed(*E, QStringLiteral("beach copy.jpg"));
  PFileItem Report = ItemNamed(*E, QStringLiteral("report.pdf"));
  PFileItem Report1 = ItemNamed(*E, QStringLiteral("report (1).pdf"));
  ASSERT_TRUE(Copy && Report && Report1);
  QString Error;

  EXPECT_TRUE(Plugin->MoveFileToTrash(Report1->fVirtualFile));
  EXPECT_TRUE(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  const int Before = Drive->Requests().size();
  EXPECT_TRUE(Plugin->MoveFileToTrash(Report1->fVirtualFile));  // already there: no request
  EXPECT_EQ(Drive->Requests().size(), Before);
  EXPECT_TRUE(Plugin->RestoreFileFromTrash(Report1->fVirtualFile));
  EXPECT_FALSE(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());

  EXPECT_TRUE(Plugin->RenameFile(Report->fVirtualFile, QStringLiteral("report & old.pdf"), Error));
  EXPECT_EQ(Drive->Item(QStringLiteral("a6")).value(QStringLiteral("title")).toString(), QStringLiteral("report & old.pdf"));
  EXPECT_EQ(Report->fVirtualFile->DisplayName(), QStringLiteral("report & old.pdf"));

  EXPECT_TRUE(Plugin->MoveFile(Copy->fVirtualFile, nullptr, QStringLiteral("\\My Drive\\Docs\\"), Error));
  const QJsonArray Parents = Drive->Item(QStringLiteral("a2")).value(QStringLiteral("parents")).toArray();
  ASSERT_EQ(Parents.size(), 1);
  EXPECT_EQ(Parents[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("f3"));
  ASSERT_TRUE(Copy->fVirtualFile->ParentFolder());
  EXPECT_EQ(Copy->fVirtualFile->ParentFolder()->DisplayPath(), QStringLiteral("\\My Drive\\Docs\\"));

  EXPECT_TRUE(Plugin->DeleteFile(Report1->fVirtualFile, Error));
  EXPECT_TRUE(Drive->Item(QStringLiteral("a7")).isEmpty());
}

TEST_F(GoogleDriveTest, IconsAndThumbnailsComeFromTheirLinksOncePerSource) {
  const IVirtualFolderPtr Photos = Plugin->VirtualFolderFromPath(QStringLiteral("\\My Drive\\Photos\\"));
  ASSERT_TRUE(Photos);
  const TVirtualFileList Files = Plugin->GetVirtualFiles(Photos);
  ASSERT_EQ(Files.size(), 1u);
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Photos, true), TinyPng(0x3d7cc9));
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Files[0], true), TinyPng(0xdddddd));
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Files[0], false), TinyPng(0xc04040));
  // A file without a thumbnail shows its type icon.
  const IVirtualFolderPtr Docs = Plugin->VirtualFolderFromPath(QStringLiteral("\\My Drive\\Docs\\"));
  ASSERT_TRUE(Docs);
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Plugin->GetVirtualFiles(Docs).at(0), false), TinyPng(0xdddddd));
  // The listing fetched each icon once; the thumbnail came when it was asked for.
  EXPECT_EQ(Drive->Lines(QStringLiteral("/icons/")).size(), 2);
  EXPECT_EQ(Drive->Lines(QStringLiteral("/thumbnails/")), QStringList{QStringLiteral("GET /thumbnails/a1")});
}

TEST_F(GoogleDriveTest, AnExpiredTokenIsRefreshedAndCleanupListsAgainWithoutASignIn) {
  auto First = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  ASSERT_EQ(Drive->TokenRequests(), 1);
  Drive->ExpireToken();
  Plugin->Cleanup();
  Drive->ClearRequests();
  auto Second = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups((*Second)), DriveGroups);
  EXPECT_EQ(Drive->TokenRequests(), 2);    // the refresh
  EXPECT_EQ(Drive->PkceChecksPassed(), 1);  // no second sign-in
  EXPECT_EQ(Drive->Lines(QStringLiteral("/o/oauth2/auth")), QStringList());
  EXPECT_FALSE(LogText().contains(QLatin1String("secret")));
}

// The token stops working in the middle of a listing (its second page is refused with 401): it is renewed once,
// the page is asked again, and the scan lists and groups as if nothing had happened.
TEST_F(GoogleDriveTest, ATokenExpiringInTheMiddleOfAListingIsRenewedAndTheListingGoesOn) {
  auto First = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  ASSERT_EQ(Drive->TokenRequests(), 1);
  const int Counted = First->SummaryInfo().TotalFiles;
  Plugin->Cleanup();
  Drive->ClearRequests();
  Drive->QueueReplies(QStringLiteral("pageToken="), {TMockReply::Error(401)});
  auto Second = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups((*Second)), DriveGroups);
  EXPECT_EQ(Second->SummaryInfo().TotalFiles, Counted);
  EXPECT_EQ(Second->SkipInfo().UnreadableFolders, 0);
  EXPECT_EQ(Drive->TokenRequests(), 2);    // one renewal
  EXPECT_EQ(Drive->PkceChecksPassed(), 1);  // no second sign-in
}

TEST_F(GoogleDriveTest, ARefusedRefreshMeansANewSignInAtTheNextUse) {
  auto First = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  ASSERT_EQ(Drive->PkceChecksPassed(), 1);
  Drive->ExpireToken();
  Drive->RefuseRefresh(true);
  Plugin->Cleanup();
  auto Refused = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Refused->ItemCount(), 0);
  EXPECT_TRUE(LogText().contains(QLatin1String("token refresh refused")));
  EXPECT_FALSE(Plugin->GetNetworking().SignIn().HasAnyToken());

  auto Again = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups((*Again)), DriveGroups);
  EXPECT_EQ(Drive->PkceChecksPassed(), 2);
  EXPECT_FALSE(LogText().contains(QLatin1String("secret")));
}

TEST_F(GoogleDriveTest, ATokenAboutToExpireIsRefreshedBeforeItIsSent) {
  Drive->ExpiresIn = 30;  // inside the plug-in's minute of margin
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups((*E)), DriveGroups);
  EXPECT_EQ(Drive->PkceChecksPassed(), 1);
  EXPECT_GT(Drive->TokenRequests(), 1);
  EXPECT_EQ(Drive->UnauthorizedAnswers(), 0);
}

TEST_F(GoogleDriveTest, ASignInTheUserNeverFinishesEndsWhenTheScanIsCancelled) {
  // The user never comes back from the browser, and the scan is cancelled while the sign-in waits for them
  // (not before it began, however slowly the worker gets there).
  std::atomic<bool> Cancelled{false};
  twinlark::cloud::SetBrowserHook([&](const QUrl&) { Cancelled = true; });
  Plugin->GetNetworking().SignIn().SignInTimeoutMs = 60000;
  TNetworking::SetCancelCheckForTests([&] { return Cancelled.load(); });
  std::atomic<int> Listed{-1};
  std::thread Worker([&] { Listed = Plugin->InitFoldersList() ? 1 : 0; });
  while (Listed < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  Worker.join();
  // The sign-in closes its listener on the program's thread, as the window's event loop would run it: the test
  // lets that happen before it ends, so nothing of the sign-in outlives it.
  for (int I = 0; I < 10; ++I) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  InstallTestBrowser();  // the hook above holds this test's flag
  EXPECT_EQ(Listed, 0);
  EXPECT_TRUE(LogText().contains(QLatin1String("sign-in: cancelled")));
  EXPECT_EQ(Drive->TokenRequests(), 0);
}

TEST_F(GoogleDriveTest, ARefusedSignInOrRequestScansNothingAndSaysWhy) {
  // Only answers of another state come: each is turned away, and the sign-in waits on until its time is up.
  Drive->SetWrongState(true);
  Plugin->GetNetworking().SignIn().SignInTimeoutMs = 1500;
  auto Forged = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Forged->ItemCount(), 0);
  EXPECT_EQ(Drive->TokenRequests(), 0);  // the code of a forged answer is never exchanged
  EXPECT_TRUE(LogText().contains(QLatin1String("state does not match the request was ignored")));
  Plugin->GetNetworking().SignIn().SignInTimeoutMs = 20000;

  Drive->SetWrongState(false);
  Drive->FailNext(QStringLiteral("/drive/v2/about"), 403);
  auto Refused = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Refused->ItemCount(), 0);
  EXPECT_TRUE(LogText().contains(QLatin1String("HTTPProtocolError: Forbidden")));

  // The next use lists again.
  auto Listed = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups((*Listed)), DriveGroups);
  EXPECT_FALSE(LogText().contains(QLatin1String("secret")));
}

TEST_F(GoogleDriveTest, WithoutAClientIdTheSignInFailsWithALogLine) {
  ClearScannerPlugins();
  auto NoId = MakeGoogleDrivePlugin(TGDNetworking::DefaultEndpoints(), QString(), QString());
  ASSERT_TRUE(RegisterScannerPlugin(NoId));
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(E->ItemCount(), 0);
  EXPECT_TRUE(LogText().contains(QLatin1String("no client id")));
}

TEST_F(GoogleDriveTest, ACloudModeWithoutItsPlugInNeverScansLocalFolders) {
  ClearScannerPlugins();
  Tree.write(QStringLiteral("a.txt"), "same");
  Tree.write(QStringLiteral("b.txt"), "same");
  for (std::uint8_t Mode : {std::uint8_t(9), std::uint8_t(11)}) {
    auto E = Scan(Mode);
    EXPECT_EQ(E->ItemCount(), 0) << int(Mode);
    EXPECT_TRUE(LogText().contains(QStringLiteral("no source serves comparison mode %1").arg(Mode))) << int(Mode);
  }
}

TEST_F(GoogleDriveTest, TheCodeReachesTheTokenRequestExactlyAsIssued) {
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups(*E), DriveGroups);
  // The consent page issued "4/0Ab+c1/d==" (percent-encoded once in the redirect); the form carries it encoded
  // once, with the redirect address and the client's id and secret, which the service checked.
  QByteArray Body;
  for (const TMockRequest& R : Drive->Requests())
    if (R.Path == QLatin1String("/o/oauth2/token")) Body = R.Body;
  EXPECT_TRUE(Body.contains("code=4%2F0Ab%2Bc1%2Fd%3D%3D")) << Body.constData();
  EXPECT_TRUE(Body.contains("redirect_uri=http%3A%2F%2F127.0.0.1%3A")) << Body.constData();
  // The program looks at the sign-in page itself first (a request the provider refuses ends there), then the
  // browser opens it.
  const QStringList Authorize = Drive->Lines(QStringLiteral("/o/oauth2/auth"));
  ASSERT_EQ(Authorize.size(), 2);
  EXPECT_TRUE(Authorize[1].contains(QLatin1String("access_type=offline")));
}

TEST_F(GoogleDriveTest, ASignInThatCannotSucceedEndsAtOnceNamingTheCause) {
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
    const char* Cause;
  };
  QList<QUrl> Shown;
  SetSignInNotice([&](const QString&, const QString&, const QUrl& aAddress) { Shown << aAddress; });
  const TCase Cases[] = {
      {"denied consent", [&] { Drive->DenyConsent(true); }, "the consent was denied (access_denied)"},
      {"refused code",
       [&] {
         Drive->QueueReplies(QStringLiteral("/o/oauth2/token"),
                             {TMockReply::Json(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                                                           {QStringLiteral("error_description"), QStringLiteral("Bad Request")}},
                                               400)});
       },
       "the token request was refused: HTTP 400 Bad Request (invalid_grant: Bad Request)"},
      {"wrong client secret", [&] { Drive->ClientSecret = QStringLiteral("another"); }, "HTTP 401 Unauthorized (invalid_client"},
      {"no browser", [&] { SetBrowserHook([](const QUrl&) { return false; }); },
       "no browser could be opened; open this address to sign in: http://127.0.0.1:"},
  };
  for (const TCase& C : Cases) {
    Drive->DenyConsent(false);
    Drive->SetWrongState(false);
    Drive->ClientSecret = QStringLiteral("desktop-secret");
    InstallTestBrowser();
    C.Arrange();
    Plugin->Cleanup();
    Plugin->GetNetworking().SignIn().Forget();
    // A user who never comes back would hold the sign-in for its whole time; these end on the provider's answer.
    Plugin->GetNetworking().SignIn().SignInTimeoutMs = 600000;
    auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
    EXPECT_EQ(E->ItemCount(), 0) << C.Name;
    EXPECT_EQ(E->SkipInfo().UnreadableFolders, 1) << C.Name;
    EXPECT_TRUE(Plugin->GetNetworking().SignIn().LastError().contains(QLatin1String(C.Cause)))
        << C.Name << ": " << Plugin->GetNetworking().SignIn().LastError().toStdString();
    EXPECT_TRUE(LogText().contains(QLatin1String(C.Cause))) << C.Name;
  }
  // Without a browser the user is shown the address to open.
  ASSERT_FALSE(Shown.isEmpty());
  EXPECT_EQ(Shown.last().path(), QStringLiteral("/o/oauth2/auth"));
  EXPECT_FALSE(LogText().contains(QLatin1String("secret")));
}

TEST_F(GoogleDriveTest, AListingThatFailsIsToldKeepsNothingAndTheNextScanListsAgain) {
  QUrl Elsewhere(QStringLiteral("http://127.0.0.2:9/drive/v2/files"));
  const struct {
    const char* Name;
    QList<TMockReply> Replies;
    const char* Cause;
  } Cases[] = {
      {"page of HTML", {TMockReply::Html200()}, "answer is not JSON (text/html"},
      {"truncated JSON", {TMockReply::TruncatedJson()}, "answer is not JSON"},
      {"redirect", {TMockReply::Redirect(Elsewhere.toString())}, "HTTP 302 redirect to http://127.0.0.2:9/drive/v2/files"},
      {"503 past the retries",
       {TMockReply::Error(503), TMockReply::Error(503), TMockReply::Error(503), TMockReply::Error(503), TMockReply::Error(503)},
       "after 5 attempts"},
      {"404", {TMockReply::Error(404)}, "HTTP 404"},
  };
  for (const auto& C : Cases) {
    // The second page of files fails: the first one's files must not be kept as if they were the account.
    Drive->QueueReplies(QStringLiteral("pageToken=4"), C.Replies);
    Drive->QueueReplies(QStringLiteral("pageToken=4"), {});
    auto Failed = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
    EXPECT_EQ(Failed->ItemCount(), 0) << C.Name;
    EXPECT_EQ(Failed->SkipInfo().UnreadableFolders, 1) << C.Name;
    EXPECT_TRUE(Plugin->Files().empty() && Plugin->Folders().empty()) << C.Name;
    const QString Log = LogText();
    EXPECT_TRUE(Log.contains(QLatin1String(C.Cause))) << C.Name;
    EXPECT_TRUE(Log.contains(QLatin1String("could not be opened; it was not scanned"))) << C.Name;
    // The next scan lists the whole account again.
    auto Again = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
    EXPECT_EQ(CloudGroups(*Again), DriveGroups) << C.Name;
  }
}

TEST_F(GoogleDriveTest, AnAnswerLargerThanTheCapIsRefusedWithAMessage) {
  auto First = ScanCloud(9, {QStringLiteral("\\My Drive\\")});  // signed in with the usual cap
  TRetryPolicy Small;
  Small.MaxAnswerBytes = 600;  // the folder pages are larger
  SetRetryPolicy(Small);
  auto Capped = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Capped->ItemCount(), 0);
  EXPECT_EQ(Capped->SkipInfo().UnreadableFolders, 1);
  EXPECT_TRUE(LogText().contains(QLatin1String("answer larger than 600 bytes")));
  EXPECT_TRUE(Plugin->Folders().empty());
}

TEST_F(GoogleDriveTest, PassingRefusalsAreSentAgainAsTheServiceAsks) {
  Drive->QueueReplies(QStringLiteral("pageToken=4"),
                      {TMockReply::TooManyRequests(1), TMockReply::Error(503), TMockReply::RateLimit403()});
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups(*E), DriveGroups);
  EXPECT_EQ(Drive->Lines(QStringLiteral("/drive/v2/files")).filter(QStringLiteral("pageToken=4")).size(), 2 + 3);
  // A real refusal is not sent again.
  Drive->FailNext(QStringLiteral("/drive/v2/about"), 403);
  Drive->ClearRequests();
  auto Refused = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Refused->ItemCount(), 0);
  EXPECT_EQ(Drive->Lines(QStringLiteral("/drive/v2/about")).size(), 1);
  // The server's Retry-After is obeyed up to the cap.
  TRetryPolicy P;
  P.MaxDelayMs = 5000;
  EXPECT_EQ(RetryDelayMs("3", 1, P), 3000);
  EXPECT_EQ(RetryDelayMs("86400", 1, P), 5000);
  EXPECT_EQ(RetryDelayMs("", 1, P), 1000);
  EXPECT_EQ(RetryDelayMs("", 3, P), 4000);
  EXPECT_EQ(RetryDelayMs("", 30, P), 5000);
}

// Retry-After in each of the three HTTP date forms (RFC 9110 sections 5.6.7 and 10.2.3), always GMT: the
// service's announced end of an outage is waited for, as the same announcement in seconds is, and the delete
// goes through once the service is back.
TEST_F(GoogleDriveTest, AnOutageAnnouncedWithAnHttpDateIsWaitedOut) {
  using F = MockCloudServer::THttpDateForm;
  const QDateTime Fixed(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
  EXPECT_EQ(MockCloudServer::HttpDate(Fixed, F::ImfFixdate), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(MockCloudServer::HttpDate(Fixed, F::Rfc850), "Sunday, 06-Nov-94 08:49:37 GMT");
  EXPECT_EQ(MockCloudServer::HttpDate(Fixed, F::Asctime), "Sun Nov  6 08:49:37 1994");
  for (const F Form : {F::ImfFixdate, F::Rfc850, F::Asctime})
    EXPECT_EQ(ParseHttpDate(MockCloudServer::HttpDate(Fixed, Form)), Fixed) << MockCloudServer::HttpDate(Fixed, Form).toStdString();
  // The issue's own example, a two-digit year far ahead read as the last past one, and what is not a date.
  EXPECT_EQ(ParseHttpDate("Tue, 15 Dec 2026 20:10:03 GMT"), QDateTime(QDate(2026, 12, 15), QTime(20, 10, 3), QTimeZone::utc()));
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT").date().year(), 1994);
  for (const char* Bad : {"Sun, 06 Nov 1994 08:49:37 CET", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "06 Nov 1994 08:49:37", "soon", ""})
    EXPECT_FALSE(ParseHttpDate(Bad).isValid()) << Bad;
  TRetryPolicy P;
  P.MaxDelayMs = 60000;
  const QDateTime Later = QDateTime::currentDateTimeUtc().addSecs(30);
  EXPECT_NEAR(RetryDelayMs(MockCloudServer::HttpDate(Later, F::ImfFixdate), 1, P), 30000, 1500);
  // A moment gone by asks for no wait of its own: the normal back-off holds.
  EXPECT_EQ(RetryDelayMs(MockCloudServer::HttpDate(Fixed, F::ImfFixdate), 1, P), 1000);

  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  PFileItem Dup = ItemNamed(*E, QStringLiteral("report (1).pdf"));
  ASSERT_TRUE(Dup);
  // Two sends, and the back-off alone would wait a millisecond: only the announced moment spans the outage.
  SetRetryPolicy(TRetryPolicy{2, 1, 5000, 64 * 1024 * 1024});
  for (const F Form : {F::ImfFixdate, F::Rfc850, F::Asctime}) {
    SCOPED_TRACE(static_cast<int>(Form));
    Drive->SetItemField(QStringLiteral("a7"), QStringLiteral("trashed"), false);
    static_cast<TGDFile*>(Dup->fVirtualFile.get())->fInTrash = false;
    // The date has whole seconds: the outage ends at the next one.
    QDateTime Until = QDateTime::currentDateTimeUtc().addSecs(1);
    Until.setTime(QTime(Until.time().hour(), Until.time().minute(), Until.time().second()));
    Drive->UnavailableUntil(QStringLiteral("POST /drive/v2/files/a7/trash"), Until.addMSecs(-20), MockCloudServer::HttpDate(Until, Form));
    EXPECT_TRUE(Plugin->MoveFileToTrash(Dup->fVirtualFile)) << LogText().right(1500).toStdString();
    EXPECT_TRUE(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  }
}

TEST_F(GoogleDriveTest, StopEndsTheWaitBeforeARetry) {
  auto First = ScanCloud(9, {QStringLiteral("\\My Drive\\")});  // signed in
  TRetryPolicy Slow;
  Slow.MaxDelayMs = 600000;
  SetRetryPolicy(Slow);
  Drive->QueueReplies(QStringLiteral("/drive/v2/about"), {TMockReply::TooManyRequests(600)});
  std::atomic<bool> Stop{false};
  TNetworking::SetCancelCheckForTests([&] {
    if (!Drive->Lines(QStringLiteral("/drive/v2/about")).isEmpty()) Stop = true;
    return Stop.load();
  });
  Drive->ClearRequests();
  Plugin->Cleanup();
  std::atomic<int> Listed{-1};
  std::thread Worker([&] { Listed = Plugin->InitFoldersList() ? 1 : 0; });
  while (Listed < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  Worker.join();
  EXPECT_EQ(Listed, 0);
  EXPECT_EQ(Drive->Lines(QStringLiteral("/drive/v2/about")).size(), 1);
  EXPECT_TRUE(LogText().contains(QLatin1String("Execute Request: cancelled")));
}

// The service's own presentations and drawings and its shortcuts have no content to compare (no md5Checksum):
// the scan counts them by kind among what it did not scan, never among its files.
TEST_F(GoogleDriveTest, SlidesDrawingsAndShortcutsAreCountedByKindAmongWhatWasNotScanned) {
  const auto Native = [&](const char* aId, const char* aTitle, const char* aType) {
    Drive->AddItem(QJsonObject{{QStringLiteral("id"), QLatin1String(aId)}, {QStringLiteral("title"), QLatin1String(aTitle)},
                               {QStringLiteral("parents"), QJsonArray{QStringLiteral("f3")}},
                               {QStringLiteral("mimeType"), QStringLiteral("application/vnd.google-apps.") + QLatin1String(aType)}});
  };
  Native("s1", "Plan", "presentation");
  Native("s2", "Plan (old)", "presentation");
  Native("d1", "Sketch", "drawing");
  Native("k1", "report (1).pdf", "shortcut");
  Native("m1", "Survey", "form");
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups(*E), DriveGroups);
  // notes.txt, same checksum, other size.bin, report.pdf, report (1).pdf, beach.jpg and beach copy.jpg.
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 6);
  QStringList Kinds;
  for (const TNotScannedKind& K : E->SkipInfo().SourceKinds) Kinds << (K.Count == 1 ? K.One : K.Many).arg(K.Count);
  EXPECT_EQ(Kinds, (QStringList{QStringLiteral("2 Google Slides presentations"), QStringLiteral("1 Google Drawings drawing"),
                                QStringLiteral("1 shortcut"), QStringLiteral("1 other Google file without content")}));
  // A folder of none of them counts none.
  auto Photos = ScanCloud(9, {QStringLiteral("\\My Drive\\Photos\\")});
  EXPECT_TRUE(Photos->SkipInfo().SourceKinds.empty());
}

// A cloud file's path is told in the service's form alone, before and after a move: never "\My Drive\/x".
TEST_F(GoogleDriveTest, PathsOfCloudFilesKeepOneSeparatorInTheLogAndTheMessages) {
  Settings.LogEvents = TZuqLogEvents{leInfo, leFileMoved, leError};
  GetLogger().StartLogging(Settings.LogDirectory, Settings.LogEvents);
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  PFileItem Dup = ItemNamed(*E, QStringLiteral("report (1).pdf"));
  ASSERT_TRUE(Dup);
  EXPECT_EQ(Dup->FullName(), QStringLiteral("\\My Drive\\report (1).pdf"));
  const TCloudActReport R = ActOnAlone(*E, TCloudAct::Move, Dup, QStringLiteral("\\My Drive\\Photos\\Trips\\"));
  EXPECT_TRUE(R.Processed);
  EXPECT_EQ(Dup->TargetPath, QStringLiteral("\\My Drive\\Photos\\Trips\\report (1).pdf"));
  const QString Log = LogText();
  EXPECT_TRUE(Log.contains(QLatin1String("\\My Drive\\report (1).pdf  -> \\My Drive\\Photos\\Trips\\report (1).pdf")))
      << Log.toStdString();
  EXPECT_FALSE(Log.contains(QLatin1String("\\/"))) << Log.toStdString();
  EXPECT_EQ(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("parents")).toArray(),
            (QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("f2")}}}));
}

// Stop while the account's folders are being listed leaves the folder unopened because of the stop, which is
// no folder the service failed to give.
TEST_F(GoogleDriveTest, StopDuringTheRootListingCountsNoUnreadFolder) {
  TScanEngine* Running = nullptr;
  TNetworking::SetCancelCheckForTests([&] {
    if (Running && !Drive->Lines(QStringLiteral("/drive/v2/files")).isEmpty()) Running->Progress().Cancel = true;
    return Running && Running->IsScanCancelled();
  });
  auto E = Scan(9, {}, TZuqScanOptions{soScanSubdirs}, {QString()}, [&](TScanEngine& En) {
    En.IncludeFilePaths().clear();
    En.IncludeFilePaths().append(QStringLiteral("\\My Drive\\"));
    Running = &En;
  });
  TNetworking::SetCancelCheckForTests(nullptr);
  EXPECT_TRUE(E->IsScanCancelled());
  EXPECT_EQ(E->ItemCount(), 0);
  EXPECT_EQ(E->SkipInfo().UnreadableFolders, 0);
}

TEST_F(GoogleDriveTest, StopEndsAnEndlessListingAndACycleOfPageTokensIsTold) {
  Drive->Paging = MockDriveServer::TPaging::Cycle;
  auto Cycled = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Cycled->ItemCount(), 0);
  EXPECT_EQ(Cycled->SkipInfo().UnreadableFolders, 1);
  EXPECT_TRUE(LogText().contains(QLatin1String("a page token it had sent before (a cycle)")));

  Drive->Paging = MockDriveServer::TPaging::Endless;
  std::atomic<bool> Stop{false};
  TNetworking::SetCancelCheckForTests([&] {
    if (Drive->Requests().size() > 40) Stop = true;
    return Stop.load();
  });
  std::atomic<int> Listed{-1};
  std::thread Worker([&] { Listed = Plugin->InitFoldersList() ? 1 : 0; });
  while (Listed < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  Worker.join();
  EXPECT_EQ(Listed, 0);
  EXPECT_TRUE(Plugin->Folders().empty());
  EXPECT_TRUE(LogText().contains(QLatin1String("listing the account's folders failed (cancelled)")));
}

TEST_F(GoogleDriveTest, SameNamedSiblingFoldersAreEachScannedAndAMoveGoesToTheOnePicked) {
  Drive->AddItem(QJsonObject{{QStringLiteral("id"), QStringLiteral("f9")}, {QStringLiteral("title"), QStringLiteral("Photos")},
                             {QStringLiteral("folder"), true}, {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}}});
  Drive->AddItem(QJsonObject{{QStringLiteral("id"), QStringLiteral("a9")}, {QStringLiteral("title"), QStringLiteral("beach.jpg")},
                             {QStringLiteral("parents"), QJsonArray{QStringLiteral("f9")}},
                             {QStringLiteral("md5Checksum"), QStringLiteral("6f5902ac237024bdd0c176cb93063dc4")},
                             {QStringLiteral("fileSize"), QStringLiteral("100")}});
  // A title holding the separator would give another folder's path.
  Drive->AddItem(QJsonObject{{QStringLiteral("id"), QStringLiteral("fz")}, {QStringLiteral("title"), QStringLiteral("Photos\\Trips")},
                             {QStringLiteral("folder"), true}, {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}}});
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  const TGroups Groups = CloudGroups(*E);
  ASSERT_EQ(Groups.size(), 2u);
  const IVirtualFolderPtr Trips = Plugin->VirtualFolderFromPath(QStringLiteral("\\My Drive\\Photos\\Trips\\"));
  const IVirtualFolderPtr Titled = Plugin->VirtualFolderFromPath(QStringLiteral("\\My Drive\\Photos\\Trips (fz)\\"));
  ASSERT_TRUE(Trips && Titled);
  EXPECT_EQ(Trips->DisplayName(), QStringLiteral("Trips"));
  EXPECT_EQ(Titled->DisplayName(), QStringLiteral("Photos\\Trips (fz)"));
  EXPECT_EQ(Groups[1], (QStringList{QStringLiteral("\\My Drive\\Photos (f9)\\beach.jpg"),
                                    QStringLiteral("\\My Drive\\Photos\\Trips\\beach copy.jpg"),
                                    QStringLiteral("\\My Drive\\Photos\\beach.jpg")}));
  // Each path names one folder; the picker's folder and its path lead to the same place.
  const IVirtualFolderPtr Second = Plugin->VirtualFolderFromPath(QStringLiteral("\\My Drive\\Photos (f9)\\"));
  ASSERT_TRUE(Second);
  // The picker shows each folder by its name in the path, so the two "Photos" read apart there too.
  EXPECT_EQ(Second->DisplayName(), QStringLiteral("Photos (f9)"));
  EXPECT_EQ(Plugin->VirtualFolderFromPath(QStringLiteral("\\My Drive\\Photos\\"))->DisplayName(), QStringLiteral("Photos"));
  PFileItem Report = ItemNamed(*E, QStringLiteral("report (1).pdf"));
  ASSERT_TRUE(Report);
  const IVirtualFilePtr Moved = Report->fVirtualFile;
  const auto Holds = [&](const IVirtualFolderPtr& Folder) {
    const TVirtualFileList Files = Plugin->GetVirtualFiles(Folder);
    return std::find(Files.begin(), Files.end(), Moved) != Files.end();
  };
  const IVirtualFolderPtr Before = std::dynamic_pointer_cast<TGDFile>(Moved)->ParentCloudFolder();
  ASSERT_TRUE(Before && Holds(Before));
  QString Error;
  EXPECT_TRUE(Plugin->MoveFile(Report->fVirtualFile, Second, Second->DisplayPath(), Error)) << Error.toStdString();
  EXPECT_EQ(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("parents")).toArray(),
            (QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("f9")}}}));
  // The plug-in's own listing follows the move at once.
  EXPECT_FALSE(Holds(Before));
  EXPECT_TRUE(Holds(Second));
}

TEST_F(GoogleDriveTest, AFileChangedAtTheServiceSinceTheScanIsLeftAlone) {
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  PFileItem Report1 = ItemNamed(*E, QStringLiteral("report (1).pdf"));
  PFileItem Copy = ItemNamed(*E, QStringLiteral("beach copy.jpg"));
  ASSERT_TRUE(Report1 && Copy);
  Drive->SetItemField(QStringLiteral("a7"), QStringLiteral("md5Checksum"), QStringLiteral("00000000000000000000000000000000"));
  Drive->SetItemField(QStringLiteral("a2"), QStringLiteral("modifiedDate"), QStringLiteral("2026-04-01T10:00:00.000Z"));
  QString Error;
  EXPECT_FALSE(Plugin->MoveFileToTrash(Report1->fVirtualFile));
  EXPECT_FALSE(Plugin->DeleteFile(Report1->fVirtualFile, Error));
  EXPECT_FALSE(Plugin->RenameFile(Copy->fVirtualFile, QStringLiteral("x.jpg"), Error));
  EXPECT_FALSE(Plugin->MoveFile(Copy->fVirtualFile, nullptr, QStringLiteral("\\My Drive\\Docs\\"), Error));
  EXPECT_FALSE(Drive->Item(QStringLiteral("a7")).isEmpty());
  EXPECT_FALSE(Drive->Item(QStringLiteral("a7")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  EXPECT_EQ(Drive->Item(QStringLiteral("a2")).value(QStringLiteral("title")).toString(), QStringLiteral("beach copy.jpg"));
  EXPECT_EQ(Error, QStringLiteral("changed at the service since the scan"));
  EXPECT_TRUE(LogText().contains(QLatin1String("\"report (1).pdf\" left alone: changed at the service since the scan")));
  EXPECT_TRUE(LogText().contains(QLatin1String("\"beach copy.jpg\" left alone: changed at the service since the scan")));
  EXPECT_EQ(Drive->Lines(QStringLiteral("/drive/v2/files/a7")).filter(QStringLiteral("DELETE")).size(), 0);
  // The trash, which has no error text of its own, leaves the reason with the plug-in.
  PFileItem Report = ItemNamed(*E, QStringLiteral("report.pdf"));
  ASSERT_TRUE(Report);
  Drive->SetItemField(QStringLiteral("a6"), QStringLiteral("parents"), QJsonArray{QStringLiteral("f1")});
  EXPECT_FALSE(Plugin->MoveFileToTrash(Report->fVirtualFile));
  EXPECT_EQ(Plugin->LastActionError(), QStringLiteral("moved to another folder"));
}

TEST_F(GoogleDriveTest, EveryScanListsTheAccountAgain) {
  auto First = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups(*First), DriveGroups);
  Drive->AddItem(QJsonObject{{QStringLiteral("id"), QStringLiteral("a8")}, {QStringLiteral("title"), QStringLiteral("notes again.txt")},
                             {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}},
                             {QStringLiteral("md5Checksum"), QStringLiteral("0cc175b9c0f1b6a831c399e269772661")},
                             {QStringLiteral("fileSize"), QStringLiteral("50")}});
  auto Second = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups(*Second).size(), 3u);
  EXPECT_EQ(Drive->Lines(QStringLiteral("/drive/v2/about")).size(), 2);
}

TEST_F(GoogleDriveTest, NamesAndIdsNeverChangeWhatARequestAddresses) {
  const auto Add = [&](const QString& Id, const QString& Title) {
    Drive->AddItem(QJsonObject{{QStringLiteral("id"), Id}, {QStringLiteral("title"), Title},
                               {QStringLiteral("parents"), QJsonArray{QStringLiteral("f3")}},
                               {QStringLiteral("md5Checksum"), QStringLiteral("0cc175b9c0f1b6a831c399e269772661")},
                               {QStringLiteral("fileSize"), QStringLiteral("50")}});
  };
  Add(QStringLiteral("x/../a6"), QStringLiteral("a/b %2F #1.txt"));
  Add(QStringLiteral(".."), QStringLiteral("dots.txt"));
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  PFileItem Odd = ItemNamed(*E, QStringLiteral("a/b %2F #1.txt"));
  PFileItem Dots = ItemNamed(*E, QStringLiteral("dots.txt"));
  ASSERT_TRUE(Odd && Dots);
  Drive->ClearRequests();
  QString Error;
  const QString NewName = QStringLiteral("../. %25 #?&.txt");
  EXPECT_TRUE(Plugin->RenameFile(Odd->fVirtualFile, NewName, Error)) << Error.toStdString();
  EXPECT_EQ(Drive->Item(QStringLiteral("x/../a6")).value(QStringLiteral("title")).toString(), NewName);
  // An id that could only be sent as a step up the path is never sent.
  EXPECT_FALSE(Plugin->MoveFileToTrash(Dots->fVirtualFile));
  EXPECT_EQ(Drive->Item(QStringLiteral("a6")).value(QStringLiteral("title")).toString(), QStringLiteral("report.pdf"));
  EXPECT_FALSE(Drive->Item(QStringLiteral("..")).value(QStringLiteral("labels")).toObject().value(QStringLiteral("trashed")).toBool());
  QStringList Raw;
  for (const TMockRequest& R : Drive->Requests()) Raw << QString::fromLatin1(R.Method + ' ' + R.RawPath);
  EXPECT_EQ(Raw, (QStringList{QStringLiteral("GET /drive/v2/files/x%2F..%2Fa6"), QStringLiteral("PATCH /drive/v2/files/x%2F..%2Fa6")}));
  EXPECT_TRUE(LogText().contains(QLatin1String("refused address")));
}

TEST_F(GoogleDriveTest, FilesGroupOnlyByTheWholeChecksum) {
  // Two 50-byte files whose checksums differ although a CRC-32 of their texts is the same (0x6624e50f).
  Drive->AddItem({{QStringLiteral("id"), QStringLiteral("c1")}, {QStringLiteral("title"), QStringLiteral("one.bin")},
                  {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}},
                  {QStringLiteral("md5Checksum"), QStringLiteral("b93d228758d33891c43f0816ba101af2")},
                  {QStringLiteral("fileSize"), QStringLiteral("50")}});
  Drive->AddItem({{QStringLiteral("id"), QStringLiteral("c2")}, {QStringLiteral("title"), QStringLiteral("two.bin")},
                  {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}},
                  {QStringLiteral("md5Checksum"), QStringLiteral("89f9470f788c4859cba6e51532e387fd")},
                  {QStringLiteral("fileSize"), QStringLiteral("50")}});
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  // Neither forms a group (nor is pre-checked): the result holds the account's two real groups only.
  EXPECT_EQ(CloudGroups(*E), DriveGroups);
}

// Drive lets one folder hold several files of one title (a file uploaded twice): each is its own item, told apart
// by its id, in whatever order the service lists them. A file listed without its md5 checksum is read, and its
// checksum made from its bytes meets its copies, listed with a checksum or not; one that cannot be read is counted
// as not read, never as compared.
TEST_F(GoogleDriveTest, SameTitledFilesInOneFolderAreEachAnItemWhateverTheListingOrder) {
  const auto File = [](const char* Id, const char* Title, const char* Parent, const QString& Md5, const char* Size,
                       const char* Content = nullptr) {
    QJsonObject O{{QStringLiteral("id"), QLatin1String(Id)}, {QStringLiteral("title"), QLatin1String(Title)},
                  {QStringLiteral("parents"), QJsonArray{QLatin1String(Parent)}}, {QStringLiteral("fileSize"), QLatin1String(Size)},
                  {QStringLiteral("modifiedDate"), QStringLiteral("2026-03-01T10:00:00.000Z")}};
    if (!Md5.isEmpty()) O.insert(QStringLiteral("md5Checksum"), Md5);
    if (Content) O.insert(QStringLiteral("content"), QLatin1String(Content));
    return O;
  };
  const QJsonObject Root{{QStringLiteral("id"), QStringLiteral("r0")}, {QStringLiteral("title"), QStringLiteral("My Drive")},
                         {QStringLiteral("folder"), true}};
  const QJsonObject Sub{{QStringLiteral("id"), QStringLiteral("f1")}, {QStringLiteral("title"), QStringLiteral("Photos")},
                        {QStringLiteral("folder"), true}, {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}}};
  const QString RawMd5 = QString::fromLatin1(QCryptographicHash::hash("raw content", QCryptographicHash::Md5).toHex());
  const QJsonObject A1 = File("s1", "pic.jpg", "r0", QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), "10");
  const QJsonObject A2 = File("s2", "pic.jpg", "r0", QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), "10");
  const QJsonObject B1 = File("s3", "pic.jpg", "r0", QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), "20");
  const QJsonObject B2 = File("s4", "other.jpg", "f1", QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), "20");
  const QJsonObject C1 = File("s5", "raw.bin", "r0", QString(), "11", "raw content");
  const QJsonObject C2 = File("s6", "raw copy.bin", "f1", QString(), "11", "raw content");
  const QJsonObject C3 = File("s7", "listed.bin", "f1", RawMd5, "11");
  const QJsonObject C4 = File("s8", "raw, edited.bin", "f1", QString(), "11", "raw CONTENT");
  const QStringList Pics{QStringLiteral("\\My Drive\\pic.jpg"), QStringLiteral("\\My Drive\\pic.jpg")};
  const TGroups Two{Pics};
  const TGroups Four = Sorted(TGroups{Pics, {QStringLiteral("\\My Drive\\Photos\\other.jpg"), QStringLiteral("\\My Drive\\pic.jpg")}});
  const TGroups Raw = Sorted(TGroups{Pics,
                                     {QStringLiteral("\\My Drive\\Photos\\listed.bin"), QStringLiteral("\\My Drive\\Photos\\raw copy.bin"),
                                      QStringLiteral("\\My Drive\\raw.bin")}});
  const TGroups RawUnread = Sorted(TGroups{Pics, {QStringLiteral("\\My Drive\\Photos\\listed.bin"), QStringLiteral("\\My Drive\\Photos\\raw copy.bin")}});
  struct TCase {
    const char* Name;
    QList<QJsonObject> Files;
    bool RawUnreadable;
    int Total, Unread;
    TGroups Groups;
  };
  const TCase Cases[] = {
      {"one file uploaded twice", {A1, A2}, false, 2, 0, Two},
      {"and a third of that title with a copy elsewhere", {A1, A2, B1, B2}, false, 4, 0, Four},
      {"the same, listed the other way round", {B2, B1, A2, A1}, false, 4, 0, Four},
      {"the same title between the members of another group", {A1, B1, A2, B2}, false, 4, 0, Four},
      {"files listed without a checksum, read", {A1, A2, C1, C2, C3, C4}, false, 6, 0, Raw},
      {"one of them cannot be read", {A1, A2, C1, C2, C3, C4}, true, 6, 1, RawUnread},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    QJsonArray Items{Root, Sub};
    for (const QJsonObject& F : C.Files) Items.append(F);
    MockDriveServer Own(QJsonObject{{QStringLiteral("rootFolderId"), QStringLiteral("r0")}, {QStringLiteral("items"), Items}});
    Own.PageSize = 3;
    const QUrl B = Own.Start();
    QUrl Ap = B;
    Ap.setPath(QStringLiteral("/drive/v2"));
    ClearScannerPlugins();
    auto P = MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString());
    ASSERT_TRUE(RegisterScannerPlugin(P));
    if (C.RawUnreadable) Own.FailNext(QStringLiteral("/drive/v2/files/s5?alt=media"), 403);
    auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
    EXPECT_EQ(E->SummaryInfo().TotalFiles, C.Total);
    EXPECT_EQ(CloudGroups(*E), C.Groups);
    EXPECT_EQ(E->SkipInfo().UnreadableFiles, C.Unread);
  }
  ClearScannerPlugins();
}

}  // namespace
}  // namespace twinlark::test
