// A cloud folder reached more than once in one scan (added twice, with and without its closing separator, or
// together with a folder that holds it) gives each of its files once: to the summary's count and to the list.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

class CountedOnceTest : public CloudFixture {
 protected:
  void TearDown() override {
    ClearScannerPlugins();
    CloudFixture::TearDown();
  }
  // What a scan of aFolders shows: the summary's file count, the result list's items (the files in groups) and
  // whether one of them is listed twice.
  struct TShown {
    int Counted = 0;
    int Listed = 0;
    bool ListedTwice = false;
    TGroups Groups;
  };
  TShown ScanOf(std::uint8_t aMode, const QStringList& aFolders) {
    auto E = ScanCloud(aMode, aFolders);
    TShown S;
    S.Counted = E->SummaryInfo().TotalFiles;
    QSet<QString> Seen;
    for (int K = 0; K < E->ItemCount(); ++K) {
      const QString Key = E->Item(K)->Path.Text() + QLatin1Char('\\') + E->Item(K)->Name.ToString();
      if (Seen.contains(Key)) S.ListedTwice = true;
      Seen.insert(Key);
    }
    S.Listed = Seen.size();
    S.Groups = CloudGroups(*E);
    return S;
  }
  void ExpectSameAs(const TShown& aGot, const TShown& aAlone) {
    EXPECT_EQ(aGot.Counted, aAlone.Counted);
    EXPECT_EQ(aGot.Listed, aAlone.Listed);
    EXPECT_FALSE(aGot.ListedTwice);
    EXPECT_EQ(aGot.Groups, aAlone.Groups);
  }
};

TEST_F(CountedOnceTest, DriveCountsAndListsEachFileOnceHoweverOftenItsFolderIsAdded) {
  MockDriveServer Drive(CloudData("drive-account.json"));
  Drive.PageSize = 4;
  // A file in two folders at once (Drive lets a file have several parents): one file, one id.
  Drive.AddItem(QJsonObject{{QStringLiteral("id"), QStringLiteral("b1")},
                            {QStringLiteral("title"), QStringLiteral("in two folders.txt")},
                            {QStringLiteral("parents"), QJsonArray{QStringLiteral("f3"), QStringLiteral("f1")}},
                            {QStringLiteral("md5Checksum"), QStringLiteral("11111111111111111111111111111111")},
                            {QStringLiteral("fileSize"), QStringLiteral("7")}});
  const QUrl B = Drive.Start();
  QUrl Ap = B;
  Ap.setPath(QStringLiteral("/drive/v2"));
  auto Plugin = MakeGoogleDrivePlugin({B, Ap, B, B}, QStringLiteral("client-1"), QString());
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  const TShown Docs = ScanOf(9, {QStringLiteral("\\My Drive\\Docs\\")});
  ASSERT_GT(Docs.Counted, 0);
  ExpectSameAs(ScanOf(9, {QStringLiteral("\\My Drive\\Docs\\"), QStringLiteral("\\My Drive\\Docs\\")}), Docs);
  ExpectSameAs(ScanOf(9, {QStringLiteral("\\My Drive\\Docs\\"), QStringLiteral("\\My Drive\\Docs")}), Docs);
  const TShown Whole = ScanOf(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_FALSE(Whole.ListedTwice);
  ExpectSameAs(ScanOf(9, {QStringLiteral("\\My Drive\\Docs\\"), QStringLiteral("\\My Drive\\")}), Whole);
  ExpectSameAs(ScanOf(9, {QStringLiteral("\\My Drive\\"), QStringLiteral("\\My Drive\\Docs\\")}), Whole);
}

TEST_F(CountedOnceTest, DropboxCountsAndListsEachFileOnceHoweverOftenItsFolderIsAdded) {
  MockDropboxServer Box(CloudData("dropbox-account.json"));
  const QUrl Base = Box.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/2"));
  auto Plugin = MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  const TShown Docs = ScanOf(11, {QStringLiteral("\\dropbox\\Docs\\")});
  ASSERT_EQ(Docs.Counted, 5);
  EXPECT_EQ(Docs.Listed, 2);
  ExpectSameAs(ScanOf(11, {QStringLiteral("\\dropbox\\Docs\\"), QStringLiteral("\\dropbox\\Docs\\")}), Docs);
  ExpectSameAs(ScanOf(11, {QStringLiteral("\\dropbox\\Docs\\"), QStringLiteral("\\dropbox\\Docs")}), Docs);
  const TShown Whole = ScanOf(11, {QStringLiteral("\\dropbox\\")});
  EXPECT_EQ(Whole.Counted, 9);
  EXPECT_EQ(Whole.Listed, 4);
  ExpectSameAs(ScanOf(11, {QStringLiteral("\\dropbox\\Docs\\"), QStringLiteral("\\dropbox\\")}), Whole);
  ExpectSameAs(ScanOf(11, {QStringLiteral("\\dropbox\\"), QStringLiteral("\\dropbox\\Photos\\Trips")}), Whole);
}

}  // namespace
}  // namespace twinlark::test
