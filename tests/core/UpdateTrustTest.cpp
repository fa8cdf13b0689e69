// The update check's trust rules against a loopback server: what makes the update information untrusted, which
// redirects are followed, where the download is assembled, and TLS (the server's certificate is trusted only when
// the test says so).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>

#include <sys/stat.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUpdateCheck.h"
#include "support/TestEnv.h"
#include "support/UpdateServer.h"

using namespace twinlark::test;

namespace {

// These paths on the test server hold the signed update information and the package. InfoPath
// matches the path UpdateEndpoint builds from a host, so checks against Server.Host() find the
// information there.
const QString InfoPath = QStringLiteral("/files/autoupdate.txt");
const QString DebPath = QStringLiteral("/release/twinlark_9.0.0.1_amd64.deb");

// Each test gets a fresh key pair, server, temporary tree and random package. Tls switches the
// server to https, and UpdateTlsTest passes true.
class UpdateTrustTest : public ::testing::Test {
 protected:
  explicit UpdateTrustTest(bool Tls = false) : Server(Tls) {}

  // Every test starts from a valid offer: the package is served, and signed information pointing
  // at it is published.
  void SetUp() override {
    Package = RandomBytes(60000, 11);
    Server.Serve(DebPath, Package);
    Publish(Server.Url(DebPath));
  }
  // The text is signed again with Keys on every call, so a changed address or version still
  // carries a valid signature. It is built from Package, so it describes the bytes actually
  // served.
  void Publish(const QString& DownloadUrl, const QString& Version = QStringLiteral("9.0.0.1")) {
    Server.ServeSigned(InfoPath, UpdateInfoText(Version, DownloadUrl, Package), Keys);
  }
  // A check as the debugging set-up makes it: the loopback server with the run's key.
  std::unique_ptr<TUpdateCheck> NewCheck(const TUpdateEndpoint& E) {
    auto C = std::make_unique<TUpdateCheck>();
    C->SetEndpoint(E);
    C->SetLocalVersion(QStringLiteral("0.1.0.0"));
    C->SetFolders(Tree.path("cache"), Tree.path("Downloads"));
    C->SetTimeoutMs(1500);
    return C;
  }
  std::unique_ptr<TUpdateCheck> NewCheck() { return NewCheck(UpdateEndpoint(Server.Host(), QString::fromLatin1(Keys.Public))); }
  // Runs the check: true when a newer version is offered.
  static bool Offered(TUpdateCheck& C) {
    // Answers is counted, so the test also fails when checked fires more than once for a single
    // Check call.
    int Answers = 0;
    bool Newer = false;
    QObject::connect(&C, &TUpdateCheck::checked, [&](bool N) {
      ++Answers;
      Newer = N;
    });
    C.Check();
    EXPECT_TRUE(WaitFor([&] { return Answers > 0; }));
    EXPECT_EQ(Answers, 1);
    return Newer;
  }
  // Runs the download: "downloaded <file>", "failed" or "cancelled".
  static QString Outcome(TUpdateCheck& C, const std::function<void()>& During = {}) {
    // Each of the three signals overwrites R, so the last one to fire decides the outcome. During
    // runs right after Download() starts, while the transfer is still under way.
    QString R;
    QObject::connect(&C, &TUpdateCheck::downloaded, [&](const QString& F) { R = QStringLiteral("downloaded ") + F; });
    QObject::connect(&C, &TUpdateCheck::failed, [&](const QString&) { R = QStringLiteral("failed"); });
    QObject::connect(&C, &TUpdateCheck::cancelled, [&] { R = QStringLiteral("cancelled"); });
    C.Download();
    if (During) During();
    EXPECT_TRUE(WaitFor([&] { return !R.isEmpty(); }));
    return R;
  }
  // LeftOver lists what remains under cache and Downloads. An empty list means the check left
  // nothing behind.
  QStringList LeftOver() const { return Tree.entries({QStringLiteral("cache"), QStringLiteral("Downloads")}); }

  TUpdateKeys Keys;
  TUpdateServer Server;
  TempTree Tree;
  QByteArray Package;
};

// These tests replace the process-wide default TLS configuration so the server's certificate is
// trusted. The default as it was at construction is restored in TearDown, so later tests see the
// system's trust again.
class UpdateTlsTest : public UpdateTrustTest {
 protected:
  UpdateTlsTest() : UpdateTrustTest(true) {}
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(fSystemTls); }
  TUpdateEndpoint HttpsEndpoint() const {
    // The endpoint is built directly, not through UpdateEndpoint, so it names the TLS server's own
    // address together with the run's key.
    return TUpdateEndpoint{QUrl(Server.Url(InfoPath)), Keys.Public, false};
  }
  const QSslConfiguration fSystemTls = QSslConfiguration::defaultConfiguration();
};

}  // namespace

TEST_F(UpdateTrustTest, UntrustedInformationOffersNothing) {
  const TUpdateKeys Other;
  // Padded adds "Note: " (6 bytes) and CRLF (2 bytes), hence the 8 subtracted. For example, a
  // 200-byte Info padded to 65536 gets 65328 x's: 200 + 6 + 65328 + 2 = 65536.
  const QByteArray Info = UpdateInfoText(QStringLiteral("9.0.0.1"), Server.Url(DebPath), Package);
  // Padded with an ignored line to exactly Size bytes.
  auto Padded = [&](qsizetype Size) { return Info + "Note: " + QByteArray(Size - Info.size() - 8, 'x') + "\r\n"; };
  const struct {
    const char* Name;
    std::function<void()> Serve;
    bool Offered;
  } Cases[] = {
      {"64 KiB exactly", [&] { Server.ServeSigned(InfoPath, Padded(MaxUpdateInfoSize), Keys); }, true},
      {"over 64 KiB", [&] { Server.ServeSigned(InfoPath, Padded(MaxUpdateInfoSize + 1), Keys); }, false},
      {"signed by another key", [&] { Server.ServeSigned(InfoPath, Info, Other); }, false},
      {"plain http download elsewhere",
       [&] { Publish(QStringLiteral("http://192.0.2.1/twinlark_9.0.0.1_amd64.deb")); }, false},
      {"redirected off the loopback server",
       [&] { Server.Redirect(InfoPath, QStringLiteral("http://192.0.2.1") + InfoPath); }, false},
  };
  // Logging is switched on so the refusal of the oversized text can be read from the log. The
  // former setting is put back at the end.
  const bool Logging = Settings.EnableLogging;
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Tree.path("log"), {leInfo});
  for (const auto& C : Cases) {
    C.Serve();
    // Requests are cleared after serving, so each case sees only the requests its own check makes.
    Server.Requests.clear();
    auto Check = NewCheck();
    EXPECT_EQ(Offered(*Check), C.Offered) << C.Name;
    // No case may fetch the package, not even the accepted one, because Offered runs only the
    // check and never the download.
    EXPECT_FALSE(Server.Requested(DebPath)) << C.Name;
    if (QByteArray(C.Name) == "over 64 KiB") {
      // Refused before its signature is even fetched.
      EXPECT_EQ(Server.Requests, QStringList{"GET " + InfoPath}) << C.Name;
      QFile Log(GetLogger().LogFileName());
      ASSERT_TRUE(Log.open(QIODevice::ReadOnly));
      // The byte count is halved because every UTF-16 code unit takes two bytes.
      const QByteArray Bytes = Log.readAll();  // UTF-16
      EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(Bytes.constData()), Bytes.size() / 2)
                      .contains(QStringLiteral("[Error]: Update check: The update information is larger than 64 KiB")));
    }
  }
  GetLogger().StopLogging();
  Settings.EnableLogging = Logging;
}

TEST_F(UpdateTrustTest, RedirectsOnlyToAddressesTheUpdateMayComeFrom) {
  const QString Mirror = QStringLiteral("/mirror/twinlark_9.0.0.1_amd64.deb");
  const struct {
    const char* Name;
    QString Location;
    bool Delivered;
  } Cases[] = {{"same loopback server", Server.Url(Mirror), true},
               {"plain http elsewhere", QStringLiteral("http://192.0.2.1") + Mirror, false}};
  for (const auto& C : Cases) {
    // The mirror is served again on each pass, and the package path is redirected to this case's
    // target.
    Server.Serve(Mirror, Package);
    Server.Redirect(DebPath, C.Location);
    auto Check = NewCheck();
    ASSERT_TRUE(Offered(*Check)) << C.Name;
    const QString R = Outcome(*Check);
    if (C.Delivered) {
      EXPECT_EQ(R, QStringLiteral("downloaded ") + Tree.path("Downloads/twinlark_9.0.0.1_amd64.deb")) << C.Name;
      // The delivered file is removed so the empty-folder check below, and the next case, start
      // clean.
      EXPECT_TRUE(QFile::remove(Tree.path("Downloads/twinlark_9.0.0.1_amd64.deb")));
    } else {
      EXPECT_EQ(R, QStringLiteral("failed")) << C.Name;
    }
    // Whether the download was delivered or failed, nothing may remain in the cache folder or in
    // Downloads.
    EXPECT_TRUE(LeftOver().isEmpty()) << C.Name << ": " << LeftOver().join(u' ').toStdString();
  }
}

TEST_F(UpdateTrustTest, DownloadArrivesInAPrivateFolderAndIsNeverRunnable) {
  // A throttled body keeps the transfer running long enough to inspect the cache folder
  // mid-download.
  Server.Serve(DebPath, TUpdateServer::TRoute{Package, 200, TUpdateServer::TBody::Throttle});
  auto Check = NewCheck();
  ASSERT_TRUE(Offered(*Check));
  const QString R = Outcome(*Check, [&] {
    // While it arrives: one fresh folder only the user may enter, holding the partial file.
    ASSERT_TRUE(WaitFor([&] { return !LeftOver().isEmpty(); }));
    const QStringList Parts = QDir(Tree.path("cache")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(Parts.size(), 1);
    const QString Folder = Tree.path("cache") + u'/' + Parts[0];
    struct stat St {};
    ASSERT_EQ(::stat(QFile::encodeName(Folder).constData(), &St), 0);
    // The mask 07777 includes the setuid, setgid and sticky bits, so the folder must have exactly
    // owner read, write and enter.
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(Folder + QStringLiteral("/twinlark_9.0.0.1_amd64.deb")); }));
  });
  const QString Delivered = Tree.path("Downloads/twinlark_9.0.0.1_amd64.deb");
  EXPECT_EQ(R, QStringLiteral("downloaded ") + Delivered);
  // Afterwards the file is not executable, and the delivered file is the only entry left, so the
  // partial folder is gone.
  EXPECT_FALSE(QFileInfo(Delivered).isExecutable());
  EXPECT_EQ(LeftOver(), QStringList{"Downloads/twinlark_9.0.0.1_amd64.deb"});
}

TEST_F(UpdateTlsTest, CertificateErrorsAreNeverIgnored) {
  // A certificate the system does not trust: the connection ends before any request.
  auto Untrusted = NewCheck(HttpsEndpoint());
  // Without trust the handshake fails, so the server records no request at all, and the check
  // offers nothing.
  EXPECT_FALSE(Offered(*Untrusted));
  EXPECT_TRUE(Server.Requests.isEmpty()) << Server.Requests.join(u' ').toStdString();

  // Trusted, the same server is fine, and the package comes over https.
  QSslConfiguration::setDefaultConfiguration(TUpdateServer::TrustedConfiguration());
  auto Trusted = NewCheck(HttpsEndpoint());
  ASSERT_TRUE(Offered(*Trusted));
  EXPECT_EQ(Outcome(*Trusted), QStringLiteral("downloaded ") + Tree.path("Downloads/twinlark_9.0.0.1_amd64.deb"));
}

// The trusted https server redirects the package to a plain http server. The download must fail
// before the plain server receives any request, and leave nothing behind.
TEST_F(UpdateTlsTest, NoRedirectFromHttpsToPlainHttp) {
  QSslConfiguration::setDefaultConfiguration(TUpdateServer::TrustedConfiguration());
  TUpdateServer Plain;
  Plain.Serve(DebPath, Package);
  Publish(Server.Url(DebPath));
  Server.Redirect(DebPath, Plain.Url(DebPath));
  auto Check = NewCheck(HttpsEndpoint());
  ASSERT_TRUE(Offered(*Check));
  EXPECT_EQ(Outcome(*Check), QStringLiteral("failed"));
  EXPECT_TRUE(Plain.Requests.isEmpty());
  EXPECT_TRUE(LeftOver().isEmpty()) << LeftOver().join(u' ').toStdString();
}
