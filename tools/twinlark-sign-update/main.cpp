// Signs Twinlark's update information for a release (see docs/building.md, "Releasing an update").
//
//   twinlark-sign-update keygen SECRET_KEY_FILE          writes a new secret key (mode 0600, never replaced) and
//                                                        prints the public key for TWINLARK_UPDATE_PUBLIC_KEY
//   twinlark-sign-update manifest FILE URL VERSION       prints the update information of the release file FILE
//                                                        that will be served at URL
//   twinlark-sign-update sign SECRET_KEY_FILE INFO_FILE  writes INFO_FILE.sig: the base64 Ed25519 signature of
//                                                        INFO_FILE's exact bytes
//
// The secret key stays outside the repository and outside the release; anyone holding it can make every
// installed copy offer a file of their choosing.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

int Usage() {
  std::fputs("usage: twinlark-sign-update keygen SECRET_KEY_FILE\n"
             "       twinlark-sign-update manifest FILE URL VERSION\n"
             "       twinlark-sign-update sign SECRET_KEY_FILE INFO_FILE\n",
             stderr);
  return 2;
}

int Fail(const QString& Text) {
  std::fprintf(stderr, "twinlark-sign-update: %s\n", Text.toLocal8Bit().constData());
  return 1;
}

int KeyGen(const QString& SecretFile) {
  unsigned char Pk[crypto_sign_PUBLICKEYBYTES], Sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(Pk, Sk);
  const mode_t Old = umask(077);
  QFile F(SecretFile);
  const bool Opened = F.open(QIODevice::WriteOnly | QIODevice::NewOnly);
  umask(Old);
  if (!Opened) return Fail(QStringLiteral("cannot create %1 (it must not exist): %2").arg(SecretFile, F.errorString()));
  const QByteArray Text = QByteArray(reinterpret_cast<const char*>(Sk), sizeof Sk).toBase64() + '\n';
  sodium_memzero(Sk, sizeof Sk);
  if (F.write(Text) != Text.size() || !F.flush()) return Fail(F.errorString());
  QTextStream(stdout) << QByteArray(reinterpret_cast<const char*>(Pk), sizeof Pk).toBase64() << "\n";
  return 0;
}

int Manifest(const QString& File, const QString& Url, const QString& Version) {
  QFile F(File);
  if (!F.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("cannot read %1: %2").arg(File, F.errorString()));
  QCryptographicHash H(QCryptographicHash::Sha256);
  if (!H.addData(&F)) return Fail(QStringLiteral("cannot read %1").arg(File));
  if (!Url.startsWith(QLatin1String("https://"))) return Fail(QStringLiteral("the download address must be https"));
  QTextStream(stdout) << "Product: Twinlark\n"
                      << "Version: " << Version << "\n"
                      << "DownloadUrl: " << Url << "\n"
                      << "Sha256: " << H.result().toHex() << "\n"
                      << "Size: " << QFileInfo(File).size() << "\n";
  return 0;
}

int Sign(const QString& SecretFile, const QString& InfoFile) {
  QFile K(SecretFile);
  if (!K.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("cannot read %1").arg(SecretFile));
  QByteArray Sk = QByteArray::fromBase64(K.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (Sk.size() != crypto_sign_SECRETKEYBYTES) return Fail(QStringLiteral("%1 holds no secret key").arg(SecretFile));
  QFile I(InfoFile);
  if (!I.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("cannot read %1").arg(InfoFile));
  const QByteArray Data = I.readAll();
  if (Data.size() > 64 * 1024) return Fail(QStringLiteral("the update information is larger than 64 KiB"));
  unsigned char Sig[crypto_sign_BYTES];
  crypto_sign_detached(Sig, nullptr, reinterpret_cast<const unsigned char*>(Data.constData()),
                       static_cast<unsigned long long>(Data.size()),
                       reinterpret_cast<const unsigned char*>(Sk.constData()));
  sodium_memzero(Sk.data(), static_cast<size_t>(Sk.size()));
  QFile Out(InfoFile + QStringLiteral(".sig"));
  if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail(Out.errorString());
  Out.write(QByteArray(reinterpret_cast<const char*>(Sig), sizeof Sig).toBase64() + '\n');
  return Out.flush() ? 0 : Fail(Out.errorString());
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return Fail(QStringLiteral("libsodium cannot start"));
  QStringList A;
  for (int I = 1; I < argc; ++I) A << QString::fromLocal8Bit(argv[I]);
  if (A.size() == 2 && A[0] == QLatin1String("keygen")) return KeyGen(A[1]);
  if (A.size() == 4 && A[0] == QLatin1String("manifest")) return Manifest(A[1], A[2], A[3]);
  if (A.size() == 3 && A[0] == QLatin1String("sign")) return Sign(A[1], A[2]);
  return Usage();
}
