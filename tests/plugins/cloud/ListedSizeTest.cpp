// Sizes in a service's listing that are no size a file can have (past 64 bits, a fraction, below zero, not a
// number), and sign-in answers that belong to no sign-in of ours.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <limits>

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

TEST(ListedSizeTest, OnlyAWholeNumberAFileCanHaveIsASize) {
  const std::int64_t Max = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* Json;
    bool Ok;
    std::int64_t Size;
  } Cases[] = {
      {R"({"s": 0})", true, 0},
      {R"({"s": 12345})", true, 12345},
      {R"({"s": "12345"})", true, 12345},
      {R"({"s": 9223372036854775807})", true, Max},
      {R"({"s": "9223372036854775807"})", true, Max},
      {R"({"s": 4.0e3})", true, 4000},
      {R"({})", true, 0},
      {R"({"s": null})", true, 0},
      {R"({"s": 1e19})", false, -1},
      {R"({"s": "1e19"})", false, -1},
      {R"({"s": 9223372036854775808})", false, -1},
      {R"({"s": "9223372036854775808"})", false, -1},
      {R"({"s": 1e300})", false, -1},
      {R"({"s": -1e300})", false, -1},
      {R"({"s": -5})", false, -1},
      {R"({"s": "-5"})", false, -1},
      {R"({"s": "+5"})", false, -1},
      {R"({"s": " 5"})", false, -1},
      {R"({"s": 2.5})", false, -1},
      {R"({"s": ""})", false, -1},
      {R"({"s": true})", false, -1},
      {R"({"s": [1]})", false, -1},
      {R"({"s": {"n": 1}})", false, -1},
  };
  for (const auto& C : Cases) {
    const QJsonObject O = QJsonDocument::fromJson(C.Json).object();
    std::int64_t Size = 7;
    QString Why;
    EXPECT_EQ(JsonFileSize(O, QStringLiteral("s"), Size, Why), C.Ok) << C.Json;
    EXPECT_EQ(Size, C.Size) << C.Json;
    EXPECT_EQ(Why.isEmpty(), C.Ok) << C.Json;
    if (!C.Ok) {
      EXPECT_TRUE(Why.contains(QLatin1String("not a whole number of bytes"))) << Why.toStdString();
    }
    // The plain number reader never converts what does not fit either.
    (void)JsonInt64(O, QStringLiteral("s"));
  }
}

TEST(ListedSizeTest, ADropboxEntryWithoutASizeIsLeftOutAndCounted) {
  TDBParserResponce Parser;
  const QJsonArray Entries = QJsonDocument::fromJson(R"([
    {".tag": "file", "path_display": "/a.txt", "path_lower": "/a.txt", "name": "a.txt", "id": "id:a", "size": 10},
    {".tag": "file", "path_display": "/big.bin", "path_lower": "/big.bin", "name": "big.bin", "id": "id:b", "size": 1e19},
    {".tag": "file", "path_display": "/neg.bin", "path_lower": "/neg.bin", "name": "neg.bin", "id": "id:n", "size": -5},
    {".tag": "folder", "path_display": "/Docs", "path_lower": "/docs", "name": "Docs", "id": "id:d"}
  ])").array();
  TVirtualFolderList Folders;
  TVirtualFileList Files;
  Parser.FillAll(Entries, Folders, Files);
  ASSERT_EQ(Files.size(), 1u);
  EXPECT_EQ(Files[0]->DisplayName(), QStringLiteral("a.txt"));
  EXPECT_EQ(Folders.size(), 1u);
  EXPECT_EQ(Parser.UnreadEntries(), 2);
  EXPECT_TRUE(Parser.FirstUnread().startsWith(QLatin1String("\"/big.bin\": the service lists the size \"1e+19\"")))
      << Parser.FirstUnread().toStdString();
  Parser.ClearUnread();
  EXPECT_EQ(Parser.UnreadEntries(), 0);
}

class ListedSizeDriveTest : public CloudFixture {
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

// A listed file whose size is no size is not scanned as a file of some other size: the scan counts it as unread,
// says why, and groups the rest as before.
TEST_F(ListedSizeDriveTest, AFileListedWithASizeNoFileCanHaveCountsAsUnreadWithItsReason) {
  const QJsonValue Sizes[] = {QStringLiteral("1e19"), 1e19, QStringLiteral("9223372036854775808"), 1e300, -5,
                              QStringLiteral("-5")};
  int Serial = 0;
  for (const QJsonValue& S : Sizes)
    Drive->AddItem(QJsonObject{{QStringLiteral("id"), QStringLiteral("bad%1").arg(Serial)},
                               {QStringLiteral("title"), QStringLiteral("bad %1.bin").arg(Serial++)},
                               {QStringLiteral("parents"), QJsonArray{QStringLiteral("f3")}},
                               {QStringLiteral("md5Checksum"), QStringLiteral("6f5902ac237024bdd0c176cb93063dc4")},
                               {QStringLiteral("fileSize"), S},
                               {QStringLiteral("modifiedDate"), QStringLiteral("2026-03-01T10:00:00.000Z")}});
  const TGroups Expected = {
      {QStringLiteral("\\My Drive\\Docs\\report.pdf"), QStringLiteral("\\My Drive\\report (1).pdf")},
      {QStringLiteral("\\My Drive\\Photos\\Trips\\beach copy.jpg"), QStringLiteral("\\My Drive\\Photos\\beach.jpg")}};
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(CloudGroups(*E), Expected);
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 6);
  EXPECT_EQ(E->SkipInfo().UnreadableReason.toStdString(),
            "\"bad 0.bin\": the service lists the size \"1e19\", not a whole number of bytes from 0 to "
            "9223372036854775807");
  for (int K = 0; K < E->ItemCount(); ++K) EXPECT_GE(E->Item(K)->Size, 0);
  // The next scan counts them afresh, not on top.
  auto Again = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(Again->SkipInfo().UnreadableFiles, 6);
}

// Any local program, or a web page through an image's address, can send the loopback listener an answer: one
// whose state is not the one sent (a code or an error) is turned away, and the sign-in goes on to the provider's
// own answer.
TEST_F(ListedSizeDriveTest, ASignInAnswerOfAForeignStateIsIgnoredAndTheSignInGoesOn) {
  auto* Manager = new QNetworkAccessManager(QCoreApplication::instance());
  std::shared_ptr<int> Refused = std::make_shared<int>(0);
  SetBrowserHook([Manager, Refused](const QUrl& aUrl) {
    const QUrl Redirect(QUrlQuery(aUrl).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const QStringList Forged = {QStringLiteral("code=stolen&state=forged"), QStringLiteral("error=access_denied&state=x"),
                                QStringLiteral("code=stolen"), QStringLiteral("error=access_denied")};
    auto Left = std::make_shared<int>(static_cast<int>(Forged.size()));
    for (const QString& Query : Forged) {
      QUrl U = Redirect;
      U.setQuery(Query);
      QNetworkReply* R = Manager->get(QNetworkRequest(U));
      QObject::connect(R, &QNetworkReply::finished, R, [R, Left, Refused, aUrl] {
        R->deleteLater();
        if (R->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 400) ++*Refused;
        // Then the user's browser goes through the consent page to the provider's own answer.
        if (--*Left == 0) {
          InstallTestBrowser();
          BrowserHook()(aUrl);
        }
      });
    }
  });
  const qsizetype LogBefore = LogText().size();
  auto E = ScanCloud(9, {QStringLiteral("\\My Drive\\")});
  EXPECT_EQ(*Refused, 4);
  EXPECT_EQ(CloudGroups(*E), (TGroups{{QStringLiteral("\\My Drive\\Docs\\report.pdf"), QStringLiteral("\\My Drive\\report (1).pdf")},
                                      {QStringLiteral("\\My Drive\\Photos\\Trips\\beach copy.jpg"),
                                       QStringLiteral("\\My Drive\\Photos\\beach.jpg")}}));
  EXPECT_EQ(Drive->TokenRequests(), 1);  // the provider's code only
  for (const TMockRequest& R : Drive->Requests())
    if (R.Path == QLatin1String("/o/oauth2/token")) {
      EXPECT_FALSE(R.Body.contains("stolen")) << R.Body.constData();
    }
  const QString Log = LogText().mid(LogBefore);
  EXPECT_EQ(Log.count(QLatin1String("an answer whose state does not match the request was ignored")), 1);
  EXPECT_FALSE(Log.contains(QLatin1String("access_denied")));
  InstallTestBrowser();
}

}  // namespace
}  // namespace twinlark::test
