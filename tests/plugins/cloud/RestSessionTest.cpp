// The cloud plug-ins' network rules: which addresses may be contacted, what of an address reaches the log, how
// ids and names enter an address, the download caps, and certificate checks.
#include "plugins/cloud/CloudTestSupport.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QUrlQuery>

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

TEST(RestSessionRules, OnlyHttpsOrPlainHttpToThisMachine) {
  const struct {
    const char* Url;
    bool Allowed;
  } Cases[] = {
      {"https://www.googleapis.com/drive/v2", true},
      {"http://127.0.0.1:8080/1", true},
      {"http://[::1]:8080/", true},
      {"http://localhost/", true},
      {"http://www.googleapis.com/drive/v2", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://10.0.0.1/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"https:///no-host", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsAllowedAddress(QUrl(QString::fromLatin1(C.Url))), C.Allowed) << C.Url;
}

TEST(RestSessionRules, LoggedAddressesLoseTheirQueryAndUserInformation) {
  EXPECT_EQ(LoggableAddress(QUrl(QStringLiteral("https://user:pw@host/1/files/auto/a.txt?access_token=t0k&x=1#f"))),
            QStringLiteral("https://host/1/files/auto/a.txt"));
}

TEST(RestSessionRules, IdsAndNamesStayOnePathSegmentAndValuesStayWhole) {
  const QString Hostile = QStringLiteral("a/b?c=d&e#f %25 ..\xE9");
  const QUrl U = WithQuery(AppendPathSegments(QUrl(QStringLiteral("https://host/drive/v2")), {QStringLiteral("files"), Hostile}),
                           {{QStringLiteral("title"), Hostile}, {QStringLiteral("plus"), QStringLiteral("1+1=2")}});
  EXPECT_EQ(U.path(QUrl::FullyEncoded), QStringLiteral("/drive/v2/files/a%2Fb%3Fc%3Dd%26e%23f%20%2525%20..%C3%A9"));
  EXPECT_EQ(U.path(QUrl::FullyDecoded).section(QLatin1Char('/'), 4), Hostile);
  const QUrlQuery Q(U);
  EXPECT_EQ(Q.queryItemValue(QStringLiteral("title"), QUrl::FullyDecoded), Hostile);
  EXPECT_EQ(Q.queryItemValue(QStringLiteral("plus"), QUrl::FullyDecoded), QStringLiteral("1+1=2"));
  EXPECT_EQ(Q.queryItems().size(), 2);
  // A segment that would be resolved away on the way never makes an address.
  for (const char* Dots : {".", ".."}) {
    const QUrl D = AppendPathSegments(QUrl(QStringLiteral("https://host/drive/v2")), {QStringLiteral("files"), QLatin1String(Dots), QStringLiteral("trash")});
    EXPECT_FALSE(IsAllowedAddress(D)) << Dots;
  }
}

class DownloadTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    Box = std::make_unique<MockDropboxServer>(CloudData("dropbox-account.json"));
    Base = Box->Start();
  }
  // A content address of the mock (the content reads need no token when none is asked for; the mock refuses
  // them, so the icon archive stands in for a plain download).
  QUrl Zip() const {
    QUrl U = Base;
    U.setPath(QStringLiteral("/static/images/dropbox-api-icons.zip"));
    return U;
  }

  std::unique_ptr<MockDropboxServer> Box;
  QUrl Base;
};

TEST_F(DownloadTest, AnAnswerLongerThanItsCapIsRefusedAndAPrefixReadStopsAtItsLimit) {
  const QByteArray Whole = HttpDownload(Zip(), TDownloadOptions{}, QStringLiteral("DownloadZip Url: "));
  ASSERT_GT(Whole.size(), 200);

  TDownloadOptions Capped;
  Capped.Limit = 100;
  EXPECT_TRUE(HttpDownload(Zip(), Capped, QStringLiteral("DownloadZip Url: ")).isEmpty());
  EXPECT_TRUE(LogText().contains(QLatin1String("answer longer than 100 bytes")));

  TDownloadOptions Prefix;
  Prefix.Limit = 100;
  Prefix.StopAtLimit = true;
  EXPECT_EQ(HttpDownload(Zip(), Prefix, QStringLiteral("GetCRC32 Url: ")), Whole.left(100));

  // A read of a file of known size: a server that ignores the range and sends the whole file gives the file when
  // the range covers it all, and nothing when it asked for less (the rest would come the same way).
  TDownloadOptions Range;
  Range.RangeRequest = true;
  Range.StopAtLimit = true;
  Range.ExpectedSize = Whole.size();
  Range.Limit = Whole.size();
  EXPECT_EQ(HttpDownload(Zip(), Range, QStringLiteral("Download Url: ")), Whole);
  Range.Limit = 100;
  EXPECT_TRUE(HttpDownload(Zip(), Range, QStringLiteral("Download Url: ")).isEmpty());
  EXPECT_TRUE(LogText().contains(QLatin1String("HTTP 200 instead of the range asked for")));

  // The caps the plug-ins use.
  EXPECT_EQ(ImageDownloadLimit, 10 * 1024 * 1024);
  EXPECT_EQ(ZipDownloadLimit, 20 * 1024 * 1024);
  EXPECT_EQ(ZipEntryLimit, 1024 * 1024);
}

TEST_F(DownloadTest, AnAddressOutsideTheRulesIsNeverContactedAndItsQueryNeverLogged) {
  QUrl Plain = Zip();
  Plain.setHost(QStringLiteral("example.com"));
  Plain.setPort(-1);
  Plain.setQuery(QStringLiteral("access_token=t0ken"));
  EXPECT_TRUE(HttpDownload(Plain, TDownloadOptions{}, QStringLiteral("DownloadImg Url: ")).isEmpty());
  EXPECT_TRUE(LogText().contains(QLatin1String("DownloadImg Url: \"http://example.com/static/images/dropbox-api-icons.zip\" refused")));
  EXPECT_FALSE(LogText().contains(QLatin1String("t0ken")));
  TRestSession S(Plain);
  EXPECT_FALSE(S.Execute());
  EXPECT_FALSE(LogText().contains(QLatin1String("t0ken")));
}

TEST_F(DownloadTest, APictureDownloadThatIsNoPictureGivesNone) {
  auto P = MakeDropboxPlugin({Base, Base, Base, Base}, Base, QStringLiteral("appkey"));
  EXPECT_TRUE(P->GetNetworking().DownloadImg(Zip()).isEmpty());
  EXPECT_TRUE(LogText().contains(QLatin1String("not a picture")));
}

TEST_F(DownloadTest, TheTokenGoesToTheServicesOwnHostsOnly) {
  MockDropboxServer Foreign(CloudData("dropbox-account.json"));
  QUrl Other = Foreign.Start();
  Other.setPath(QStringLiteral("/static/images/dropbox-api-icons.zip"));
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/2"));
  auto P = MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
  P->GetNetworking().SignIn().SignInTimeoutMs = 20000;
  ASSERT_TRUE(P->InitFoldersList());
  QUrl Own = Api;
  Own.setPath(QStringLiteral("/2/files/get_thumbnail_v2"));
  P->GetNetworking().DownloadImg(Own);
  P->GetNetworking().DownloadImg(Other);
  ASSERT_EQ(Box->Lines(QStringLiteral("/2/files/get_thumbnail_v2")).size(), 1);
  EXPECT_EQ(Box->Requests().last().Authorization, "Bearer " + Box->CurrentAccessToken().toLatin1());
  ASSERT_EQ(Foreign.Requests().size(), 1);
  EXPECT_TRUE(Foreign.Requests().first().Authorization.isEmpty());
}

// A TLS server on 127.0.0.1 whose certificate no authority signed: it answers any request that gets through.
class UntrustedTlsServer {
 public:
  bool Start() {
    QFile C(CloudData("untrusted-loopback.crt")), K(CloudData("untrusted-loopback.key"));
    if (!C.open(QIODevice::ReadOnly) || !K.open(QIODevice::ReadOnly)) return false;
    QSslConfiguration Config = QSslConfiguration::defaultConfiguration();
    Config.setLocalCertificate(QSslCertificate(C.readAll()));
    Config.setPrivateKey(QSslKey(K.readAll(), QSsl::Rsa));
    fServer.setSslConfiguration(Config);
    QObject::connect(&fServer, &QTcpServer::pendingConnectionAvailable, &fServer, [this] {
      while (QTcpSocket* S = fServer.nextPendingConnection()) {
        QObject::connect(S, &QTcpSocket::readyRead, S, [this, S] {
          S->readAll();
          ++fAnswered;
          S->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
          S->disconnectFromHost();
        });
      }
    });
    return fServer.listen(QHostAddress(QHostAddress::LocalHost), 0);
  }
  QUrl Url(const QString& aPath) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(fServer.serverPort()).arg(aPath));
  }
  int Answered() const { return fAnswered; }

 private:
  QSslServer fServer;
  int fAnswered = 0;
};

TEST_F(CloudFixture, AServerWhoseCertificateIsNotTrustedIsRefused) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
  UntrustedTlsServer Server;
  ASSERT_TRUE(Server.Start());
  EXPECT_TRUE(HttpDownload(Server.Url(QStringLiteral("/thumb")), TDownloadOptions{}, QStringLiteral("DownloadImg Url: "))
                  .isEmpty());
  TRestSession S(Server.Url(QStringLiteral("/drive/v2")));
  S.SetResource({QStringLiteral("about")});
  EXPECT_FALSE(S.Execute());
  EXPECT_EQ(Server.Answered(), 0);
  EXPECT_TRUE(LogText().contains(QLatin1String("Execute Request: ")));
}

// Retry-After as the service may send it: delay-seconds of any length (1*DIGIT) waits at most the cap, and a date
// already past or a wait shorter than the back-off ("0") waits the normal back-off; anything else is no Retry-After
// at all.
TEST(RetryAfterTest, EveryFormWaitsBetweenTheBackOffAndTheCap) {
  TRetryPolicy P;
  P.BaseDelayMs = 1000;
  P.MaxDelayMs = 32000;
  const QByteArray Past = "Sun, 06 Nov 1994 08:49:37 GMT";
  const struct {
    QByteArray Header;
    int Attempt, Ms;
  } Rows[] = {
      {"3", 1, 3000},          {"0", 2, 2000},       {"0", 1, 1000},            {"3", 3, 4000},          {"31", 1, 31000},          {"32", 1, 32000},
      {"33", 1, 32000},        {"2147483", 1, 32000}, {"10000000000000000", 1, 32000},
      {"99999999999999999999999999999999", 1, 32000}, {"0000000000000000000004", 1, 4000},
      {Past, 1, 1000},         {Past, 3, 4000},      {"-5", 2, 2000},           {"3.5", 1, 1000},
      {"soon", 1, 1000},       {"", 6, 32000},
  };
  for (const auto& R : Rows) EXPECT_EQ(RetryDelayMs(R.Header, R.Attempt, P), R.Ms) << R.Header.toStdString();
}

}  // namespace
}  // namespace twinlark::test
