// The update check's rules without a network: version order, the update information, its signature and the
// addresses the update may come from.
#include <gtest/gtest.h>

#include "core/zuqUpdateCheck.h"
#include "support/UpdateServer.h"

using twinlark::test::TUpdateKeys;

namespace {

const QByteArray Manifest = "Product: Twinlark\r\nVersion:  9.0.0.1 \r\nDownloadUrl: https://example.org/t.deb\r\n"
                            "Sha256: " + QByteArray(64, 'a') + "\r\nSize: 1234\r\nComment: ignored\r\n";

}  // namespace

TEST(UpdateCheck, IsNewerVersion) {
  const struct {
    const char* Remote;
    const char* Local;
    bool Newer;
  } Cases[] = {{"7.4.0.12", "7.4.0.9", true}, {"7.10", "7.9.5", true},   {"7.4", "7.4.0.1", false},
               {"7.4.x", "7.3", true},        {"7.4.x", "7.4.1", false}, {"7.4.0.12", "7.4.0", false},
               {"7.4.0.12", "7.4.0.12", false}, {"9.0.0.1", "0.1.0.0", true}, {"0.0.9.9", "0.1.0.0", false},
               {"", "0.1.0.0", false},        {"1.0", "0.0.0.0", true}};
  for (const auto& C : Cases)
    EXPECT_EQ(IsNewerVersion(QLatin1String(C.Remote), QLatin1String(C.Local)), C.Newer) << C.Remote << " " << C.Local;
}

// Reading succeeds only with the expected Product, a Version, a non-empty DownloadUrl, a numeric
// Size and a 64-character Sha256. The Comment line's name is not required, and field names match
// in any case.
TEST(UpdateCheck, InformationNeedsEveryField) {
  TUpdateInfo I;
  ASSERT_TRUE(ReadUpdateInfo(Manifest, I));
  EXPECT_EQ(I.Version, QStringLiteral("9.0.0.1"));  // trimmed
  EXPECT_EQ(I.DownloadUrl, QStringLiteral("https://example.org/t.deb"));
  EXPECT_EQ(I.Size, 1234);
  EXPECT_TRUE(ReadUpdateInfo(QByteArray(Manifest).replace("Version:", "VERSION:"), I));  // names in any case
  // Each required line is removed in turn, and every removal must make reading fail. The Sha256
  // line is tested further down by shortening its value instead.
  const char* Broken[] = {"Product: Twinlark\r\n", "Version:  9.0.0.1 \r\n", "DownloadUrl: https://example.org/t.deb\r\n",
                          "Size: 1234\r\n"};
  for (const char* Line : Broken)
    EXPECT_FALSE(ReadUpdateInfo(QByteArray(Manifest).replace(Line, ""), I)) << Line;
  EXPECT_FALSE(ReadUpdateInfo(QByteArray(Manifest).replace("Twinlark", "Other"), I));
  EXPECT_FALSE(ReadUpdateInfo(QByteArray(Manifest).replace("https://example.org/t.deb", ""), I));
  EXPECT_FALSE(ReadUpdateInfo(QByteArray(Manifest).replace("Size: 1234", "Size: 12x"), I));
  // A hash one character short of 64 is refused, so the length is checked and not only its
  // presence.
  EXPECT_FALSE(ReadUpdateInfo(QByteArray(Manifest).replace(QByteArray(64, 'a'), QByteArray(63, 'a')), I));
}

TEST(UpdateCheck, SignatureOfTheExactBytes) {
  const TUpdateKeys Keys, Other;
  const QByteArray Sig = Keys.Sign(Manifest);
  // The signature covers the exact bytes of the text. A newline after the signature is still
  // accepted, while flipping the lowest bit of one byte, or using another key pair's public key,
  // is not.
  EXPECT_TRUE(VerifyUpdateSignature(Manifest, Sig + "\n", Keys.Public));
  QByteArray Flipped = Manifest;
  Flipped[20] = static_cast<char>(Flipped[20] ^ 1);
  EXPECT_FALSE(VerifyUpdateSignature(Flipped, Sig, Keys.Public));
  EXPECT_FALSE(VerifyUpdateSignature(Manifest, Sig, Other.Public));
  // Signature text that is not base64, and an empty one, both give false rather than an error.
  EXPECT_FALSE(VerifyUpdateSignature(Manifest, "not base64 !", Keys.Public));
  EXPECT_FALSE(VerifyUpdateSignature(Manifest, QByteArray(), Keys.Public));
}

TEST(UpdateCheck, AddressesAndNames) {
  // With no host, the built-in https address is used, plain http to loopback stays off, and the
  // key passed in is ignored in favour of a built-in one.
  const TUpdateEndpoint Built = UpdateEndpoint(QString(), QStringLiteral("dGVzdA=="));
  EXPECT_EQ(Built.InfoUrl.scheme(), QStringLiteral("https"));
  EXPECT_FALSE(Built.AllowHttpLoopback);
  EXPECT_NE(Built.PublicKey, QByteArray("dGVzdA=="));
  // A loopback host with a port gets a plain http address ending in the fixed information path,
  // loopback http allowed, and the key passed in.
  const TUpdateEndpoint Loop = UpdateEndpoint(QStringLiteral("127.0.0.1:8080"), QStringLiteral("dGVzdA=="));
  EXPECT_EQ(Loop.InfoUrl.toString(), QStringLiteral("http://127.0.0.1:8080/files/autoupdate.txt"));
  EXPECT_TRUE(Loop.AllowHttpLoopback);
  EXPECT_EQ(Loop.PublicKey, QByteArray("dGVzdA=="));
  // A server elsewhere is asked over https, with the built-in key only.
  const TUpdateEndpoint Far = UpdateEndpoint(QStringLiteral("updates.example.org"), QStringLiteral("dGVzdA=="));
  EXPECT_EQ(Far.InfoUrl.toString(), QStringLiteral("https://updates.example.org/files/autoupdate.txt"));
  EXPECT_FALSE(Far.AllowHttpLoopback);
  EXPECT_EQ(Far.PublicKey, Built.PublicKey);

  // IsAllowedUpdateUrl accepts https anywhere. It accepts plain http only for loopback hosts
  // (IPv4, IPv6 or localhost), and only when the second argument allows loopback. It never accepts
  // ftp or file addresses.
  const struct {
    const char* Url;
    bool Loopback, Allowed;
  } Urls[] = {{"https://example.org/a.deb", false, true}, {"http://example.org/a.deb", true, false},
              {"http://127.0.0.1:9/a.deb", true, true},   {"http://127.0.0.1:9/a.deb", false, false},
              {"http://[::1]:9/a.deb", true, true},       {"http://localhost/a.deb", true, true},
              {"ftp://example.org/a.deb", true, false},   {"file:///tmp/a.deb", true, false}};
  for (const auto& U : Urls)
    EXPECT_EQ(IsAllowedUpdateUrl(QUrl(QLatin1String(U.Url)), U.Loopback), U.Allowed) << U.Url;

  // SafeDownloadName keeps only the last path segment, decoded. Characters such as spaces, $ and
  // parentheses become underscores, leading dots are dropped, and an empty name falls back to a
  // fixed default.
  EXPECT_EQ(SafeDownloadName(QUrl(QStringLiteral("https://e.org/d/twinlark_9.0.0.1_amd64.deb"))),
            QStringLiteral("twinlark_9.0.0.1_amd64.deb"));
  EXPECT_EQ(SafeDownloadName(QUrl(QStringLiteral("https://e.org/d/a%20b%24(x).deb"))), QStringLiteral("a_b__x_.deb"));
  EXPECT_EQ(SafeDownloadName(QUrl(QStringLiteral("https://e.org/..hidden"))), QStringLiteral("hidden"));
  EXPECT_EQ(SafeDownloadName(QUrl(QStringLiteral("https://e.org/"))), QStringLiteral("twinlark-update"));
}
