// The Dropbox plug-in end to end through the engine (mode 11) against the loopback Dropbox service, and its
// small pure helpers.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonObject>

#include "core/zuqCrc32.h"

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

class DropboxTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    Box = std::make_unique<MockDropboxServer>(CloudData("dropbox-account.json"));
    const QUrl Base = Box->Start();
    QUrl Api = Base;
    Api.setPath(QStringLiteral("/1"));
    Endpoints = {Base, Api, Api, Base};
    Plugin = NewPlugin();
    ASSERT_TRUE(RegisterScannerPlugin(Plugin));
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

  QStringList MetadataLines() const { return Box->Lines(QStringLiteral("/1/metadata/")); }

  std::unique_ptr<MockDropboxServer> Box;
  TCloudEndpoints Endpoints;
  std::shared_ptr<TDrobBoxCloudsPlg> Plugin;
};

QString Listing(const QString& Path) {
  return QStringLiteral("GET /1/metadata/auto/") + Path + QStringLiteral("?list=true&include_media_info=&file_limit=25000");
}

TEST_F(DropboxTest, ListsEachOpenedFolderOnceAndGroupsByPrefixFingerprintAndSize) {
  auto E = ScanCloud(11, {QStringLiteral("\\dropbox\\")});
  // beach (2).jpg starts as beach.jpg does but is longer: not a duplicate.
  EXPECT_EQ(CloudGroups(*E),
            (TGroups{{QStringLiteral("\\dropbox\\Docs\\a b_c.txt"), QStringLiteral("\\dropbox\\Docs\\copy of a b_c.txt")},
                     {QStringLiteral("\\dropbox\\Photos\\Trips\\Rome\\colosseum.jpg"),
                      QStringLiteral("\\dropbox\\Photos\\beach.jpg")}}));
  QStringList Lines = MetadataLines();
  Lines.sort();
  QStringList Expected{Listing(QString()), Listing(QStringLiteral("Docs")), Listing(QStringLiteral("Photos")),
                       Listing(QStringLiteral("Photos/Trips")), Listing(QStringLiteral("Photos/Trips/Rome"))};
  Expected.sort();
  EXPECT_EQ(Lines, Expected);
  // Only files that share a size are read, and only their first 5,120 bytes.
  QStringList Reads;
  for (const TMockRequest& R : Box->Requests())
    if (R.Path.startsWith(QLatin1String("/1/files/"))) {
      Reads << R.Path;
      EXPECT_EQ(R.Range, "bytes=0-5119");
    }
  Reads.sort();
  EXPECT_EQ(Reads, (QStringList{QStringLiteral("/1/files/auto/Docs/a b_c.txt"), QStringLiteral("/1/files/auto/Docs/copy of a b_c.txt"),
                                QStringLiteral("/1/files/auto/Photos/Trips/Rome/colosseum.jpg"),
                                QStringLiteral("/1/files/auto/Photos/beach.jpg")}));
  EXPECT_EQ(Box->PkceChecksPassed(), 1);
  // The token travels in the Authorization header only: never in an address, never in the log.
  for (const TMockRequest& R : Box->Requests()) {
    EXPECT_FALSE(R.Line().contains(QLatin1String("secret"))) << R.Line().toStdString();
    if (R.Path.startsWith(QLatin1String("/1/")) && !R.Path.startsWith(QLatin1String("/1/oauth2/")))
      EXPECT_EQ(R.Authorization, "Bearer " + Box->CurrentAccessToken().toLatin1()) << R.Line().toStdString();
  }
  EXPECT_FALSE(LogText().contains(QLatin1String("secret")));
}

TEST_F(DropboxTest, FingerprintCoversTheFirst5120BytesWhetherOrNotTheServerHonoursRange) {
  QByteArray Rome;
  while (Rome.size() < 9000) Rome += "rome";
  const std::uint32_t Expected = twinlark::core::Crc32(0, Rome.constData(), 5120);
  const std::uint32_t Small = twinlark::core::Crc32(0, "read me", 7);
  for (bool Ignore : {false, true}) {
    Box->IgnoreRange = Ignore;
    auto P = NewPlugin();
    const IVirtualFilePtr Beach = FileAt(*P, QStringLiteral("\\dropbox\\Photos\\"), QStringLiteral("beach.jpg"));
    const IVirtualFilePtr Readme = FileAt(*P, QStringLiteral("\\dropbox\\"), QStringLiteral("readme.txt"));
    ASSERT_TRUE(Beach && Readme);
    EXPECT_EQ(P->GetVirtualFileUID(Beach), Expected) << Ignore;
    EXPECT_EQ(P->GetVirtualFileUID(Readme), Small) << Ignore;
  }
  // A fetch that failed gives 0 and is tried again.
  auto P = NewPlugin();
  const IVirtualFilePtr Readme = FileAt(*P, QStringLiteral("\\dropbox\\"), QStringLiteral("readme.txt"));
  Box->FailNext(QStringLiteral("/1/files/auto/readme.txt"), 500);
  EXPECT_EQ(P->GetVirtualFileUID(Readme), 0u);
  EXPECT_EQ(P->GetVirtualFileUID(Readme), Small);
}

TEST_F(DropboxTest, ADeepPathIsFoundByListingEachAncestorAtMostOnce) {
  const IVirtualFolderPtr Rome = Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\Photos\\Trips\\Rome\\"));
  ASSERT_TRUE(Rome);
  EXPECT_EQ(Rome->DisplayPath(), QStringLiteral("\\dropbox\\Photos\\Trips\\Rome\\"));
  EXPECT_EQ(MetadataLines(), (QStringList{Listing(QString()), Listing(QStringLiteral("Photos")),
                                          Listing(QStringLiteral("Photos/Trips"))}));
  Box->ClearRequests();
  EXPECT_FALSE(Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\Photos\\Nowhere\\Deeper\\")));
  EXPECT_FALSE(Plugin->VirtualFolderFromPath(QStringLiteral("\\elsewhere\\x\\")));
  EXPECT_EQ(MetadataLines(), QStringList());
  // A listing that fails answers none.
  Box->FailNext(QStringLiteral("metadata/auto/Docs"), 500);
  EXPECT_FALSE(Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\Docs\\Sub\\")));
}

TEST_F(DropboxTest, TrashRenameAndMoveChangeTheAccountAndTheCachedObjects) {
  const IVirtualFilePtr Readme = FileAt(*Plugin, QStringLiteral("\\dropbox\\"), QStringLiteral("readme.txt"));
  const IVirtualFilePtr Text = FileAt(*Plugin, QStringLiteral("\\dropbox\\Docs\\"), QStringLiteral("a b_c.txt"));
  const IVirtualFilePtr Beach = FileAt(*Plugin, QStringLiteral("\\dropbox\\Photos\\"), QStringLiteral("beach.jpg"));
  ASSERT_TRUE(Readme && Text && Beach);
  QString Error;
  EXPECT_FALSE(Plugin->SupportsDeleteFiles());
  EXPECT_FALSE(Plugin->DeleteFile(Readme, Error));

  EXPECT_TRUE(Plugin->MoveFileToTrash(Readme));
  EXPECT_TRUE(Box->Entry(QStringLiteral("/readme.txt")).value(QStringLiteral("is_deleted")).toBool());
  EXPECT_FALSE(Plugin->RestoreFileFromTrash(Readme));
  EXPECT_EQ(Plugin->GetVirtualFiles(Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\"))).size(), 0u);

  EXPECT_TRUE(Plugin->RenameFile(Text, QStringLiteral("new & name.txt"), Error));
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Docs/new & name.txt")).isEmpty());
  EXPECT_EQ(Text->DisplayName(), QStringLiteral("new & name.txt"));

  EXPECT_TRUE(Plugin->MoveFile(Beach, nullptr, QStringLiteral("\\dropbox\\Docs\\"), Error));
  EXPECT_FALSE(Box->Entry(QStringLiteral("/Docs/beach.jpg")).isEmpty());
  ASSERT_TRUE(Beach->ParentFolder());
  EXPECT_EQ(Beach->ParentFolder()->DisplayPath(), QStringLiteral("\\dropbox\\Docs\\"));
  // A refused move keeps the file where it was.
  EXPECT_FALSE(Plugin->MoveFile(Beach, nullptr, QStringLiteral("\\dropbox\\Docs\\"), Error));
  EXPECT_EQ(Beach->ParentFolder()->DisplayPath(), QStringLiteral("\\dropbox\\Docs\\"));
}

TEST_F(DropboxTest, TypeIconsComeFromTheArchiveOnceAndThumbnailsFromTheService) {
  const IVirtualFolderPtr Photos = Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\Photos\\"));
  const IVirtualFilePtr Beach = FileAt(*Plugin, QStringLiteral("\\dropbox\\Photos\\"), QStringLiteral("beach.jpg"));
  const IVirtualFilePtr Wide = FileAt(*Plugin, QStringLiteral("\\dropbox\\Photos\\"), QStringLiteral("beach (2).jpg"));
  ASSERT_TRUE(Photos && Beach && Wide);
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Photos, true), TinyPng(0x2e9e5b));
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Beach, true), TinyPng(0xe0a030));
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Beach, false), TinyPng(0xc04040));
  // No thumbnail at the service: the type icon.
  EXPECT_EQ(Plugin->GetIconOrThumbnail(Wide, false), TinyPng(0xe0a030));
  EXPECT_EQ(Box->Lines(QStringLiteral("/static/")).size(), 1);
  EXPECT_EQ(Box->Lines(QStringLiteral("/1/thumbnails/")).size(), 1);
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

TEST(DropboxUnits, IconKeysAndServicePaths) {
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

}  // namespace
}  // namespace twinlark::test
