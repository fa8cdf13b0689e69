// The release signing tool: what it makes is what the program trusts, and its secret key is private and never
// replaced.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include "core/zuqUpdateCheck.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// One run of the signing tool: its exit code, or -1 when it did not exit normally, and everything
// it wrote to standard output.
struct TRun {
  int Code = -1;
  QByteArray Out;
};

// Waits up to 30 seconds; a timeout fails the test but the run is still returned with whatever
// output was read.
TRun Tool(const QStringList& Args) {
  QProcess P;
  P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-sign-update/twinlark-sign-update"), Args);
  EXPECT_TRUE(P.waitForFinished(30000));
  return TRun{P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1, P.readAllStandardOutput()};
}

// Empty when the file cannot be opened.
QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

}  // namespace

TEST(SignUpdateTool, ReleaseTheProgramTrusts) {
  TempTree Tree;
  const QString Key = Tree.path("secret.key");
  const TRun Gen = Tool({QStringLiteral("keygen"), Key});
  ASSERT_EQ(Gen.Code, 0);
  // keygen prints the public key on standard output; trimmed drops surrounding whitespace such as
  // the line end before it is used for verification.
  const QByteArray Public = Gen.Out.trimmed();
  struct stat St {};
  ASSERT_EQ(::stat(QFile::encodeName(Key).constData(), &St), 0);
  // The secret key must be readable and writable by its owner only.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // An existing key is never replaced.
  const QByteArray Secret = Read(Key);
  EXPECT_NE(Tool({QStringLiteral("keygen"), Key}).Code, 0);
  EXPECT_EQ(Read(Key), Secret);

  const QByteArray Package = RandomBytes(5000, 3);
  const QString Deb = Tree.write("twinlark_9.0.0.1_amd64.deb", Package);
  const QString Url = QStringLiteral("https://example.org/files/twinlark_9.0.0.1_amd64.deb");
  // manifest prints the update description; it is saved to a file, and sign writes its signature
  // beside that file with .sig appended.
  const TRun Info = Tool({QStringLiteral("manifest"), Deb, Url, QStringLiteral("9.0.0.1")});
  ASSERT_EQ(Info.Code, 0);
  const QString InfoFile = Tree.write("autoupdate.txt", Info.Out);
  ASSERT_EQ(Tool({QStringLiteral("sign"), Key, InfoFile}).Code, 0);

  // The signature must check against the exact bytes manifest printed, with the public key from
  // keygen.
  EXPECT_TRUE(VerifyUpdateSignature(Info.Out, Read(InfoFile + QStringLiteral(".sig")), Public));
  TUpdateInfo I;
  ASSERT_TRUE(ReadUpdateInfo(Info.Out, I));
  EXPECT_EQ(I.Version, QStringLiteral("9.0.0.1"));
  EXPECT_EQ(I.DownloadUrl, Url);
  // Size and digest must describe the package bytes exactly: 5000 bytes here.
  EXPECT_EQ(I.Size, Package.size());
  EXPECT_EQ(I.Sha256, QString::fromLatin1(QCryptographicHash::hash(Package, QCryptographicHash::Sha256).toHex()));

  // A release is only ever announced at an https address.
  EXPECT_NE(Tool({QStringLiteral("manifest"), Deb, QStringLiteral("http://example.org/t.deb"), QStringLiteral("9.0.0.1")})
                .Code,
            0);
}
