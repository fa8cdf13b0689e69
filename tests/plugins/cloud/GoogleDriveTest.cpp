// The Google Drive plug-in end to end through the engine (mode 9) against the loopback Drive service.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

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

  PFileItem ItemNamed(TScanEngine& E, const QString& Name) {
    for (int K = 0; K < E.ItemCount(); ++K)
      if (E.Item(K)->Name == Name) return E.Item(K);
    return nullptr;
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
  twinlark::cloud::SetBrowserHook([](const QUrl&) {});  // the user never comes back from the browser
  Plugin->GetNetworking().SignIn().SignInTimeoutMs = 60000;
  std::atomic<bool> Cancelled{false};
  TNetworking::SetCancelCheckForTests([&] { return Cancelled.load(); });
  std::atomic<int> Listed{-1};
  std::thread Worker([&] { Listed = Plugin->InitFoldersList() ? 1 : 0; });
  QTimer::singleShot(300, [&] { Cancelled = true; });
  while (Listed < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  Worker.join();
  EXPECT_EQ(Listed, 0);
  EXPECT_TRUE(LogText().contains(QLatin1String("sign-in: cancelled")));
  EXPECT_EQ(Drive->TokenRequests(), 0);
}

TEST_F(GoogleDriveTest, ARefusedSignInOrRequestScansNothingAndSaysWhy) {
  Drive->SetWrongState(true);
  auto Forged = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Forged->ItemCount(), 0);
  EXPECT_EQ(Drive->TokenRequests(), 0);  // the code of a forged answer is never exchanged
  EXPECT_TRUE(LogText().contains(QLatin1String("state does not match")));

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

TEST(GoogleDriveUnits, FingerprintIsTheCrcOfTheChecksumTextAsUtf16) {
  TGDFileStructure S;
  S.md5Checksum = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");  // the md5 of an empty file
  EXPECT_EQ(S.getCRC32(), 0x93ADCDAAu);
  S.md5Checksum.clear();
  EXPECT_EQ(S.getCRC32(), 0u);
}

}  // namespace
}  // namespace twinlark::test
