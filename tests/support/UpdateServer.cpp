#include "support/UpdateServer.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <sodium.h>

#include <QCryptographicHash>

#include <memory>

namespace twinlark::test {

TUpdateKeys::TUpdateKeys() {
  // If sodium_init fails, Public and Secret stay empty.
  if (sodium_init() < 0) return;
  unsigned char Pk[crypto_sign_PUBLICKEYBYTES], Sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(Pk, Sk);
  // Public is base64 so a test can hand it over as text; Secret stays raw because
  // crypto_sign_detached reads it as key bytes.
  Public = QByteArray(reinterpret_cast<char*>(Pk), sizeof Pk).toBase64();
  Secret = QByteArray(reinterpret_cast<char*>(Sk), sizeof Sk);
}

QByteArray TUpdateKeys::Sign(const QByteArray& Data) const {
  unsigned char Sig[crypto_sign_BYTES];
  crypto_sign_detached(Sig, nullptr, reinterpret_cast<const unsigned char*>(Data.constData()),
                       static_cast<unsigned long long>(Data.size()),
                       reinterpret_cast<const unsigned char*>(Secret.constData()));
  return QByteArray(reinterpret_cast<char*>(Sig), sizeof Sig).toBase64();
}

QByteArray UpdateInfoText(const QString& Version, const QString& DownloadUrl, const QByteArray& Package) {
  // The hash is lowercase hex of the package bytes, and Size is their count, so a 3-byte package
  // gives "Size: 3".
  return "Product: Twinlark\r\nVersion: " + Version.toLatin1() + "\r\nDownloadUrl: " + DownloadUrl.toUtf8() +
         "\r\nSha256: " + QCryptographicHash::hash(Package, QCryptographicHash::Sha256).toHex() +
         "\r\nSize: " + QByteArray::number(Package.size()) + "\r\n";
}

void TUpdateServer::ServeSigned(const QString& Path, const QByteArray& Info, const TUpdateKeys& Keys) {
  Serve(Path, Info);
  // The signature covers Info byte for byte as it is served at Path.
  Serve(Path + QStringLiteral(".sig"), Keys.Sign(Info));
}

namespace {

QByteArray ReadData(const char* Name) {
  // TWINLARK_TEST_DATA_DIR is a string literal joined to "/update/" at compile time. A file that
  // cannot be opened yields an empty array.
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/update/") + QLatin1String(Name));
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

QSslCertificate LoopbackCertificate() { return QSslCertificate(ReadData("loopback-cert.pem"), QSsl::Pem); }

}  // namespace

TUpdateServer::TUpdateServer(bool Tls) : fTls(Tls) {
  if (Tls) {
    auto* Server = new QSslServer();
    QSslConfiguration C = QSslConfiguration::defaultConfiguration();
    C.setLocalCertificate(LoopbackCertificate());
    C.setPrivateKey(QSslKey(ReadData("loopback-key.pem"), QSsl::Ec, QSsl::Pem));
    // VerifyNone: the server asks the client for no certificate.
    C.setPeerVerifyMode(QSslSocket::VerifyNone);
    Server->setSslConfiguration(C);
    fServer.reset(Server);
  } else {
    fServer = std::make_unique<QTcpServer>();
  }
  // Port 0 lets the system pick a free port; Port() and Url() read it back from the server.
  fServer->listen(QHostAddress::LocalHost, 0);
  // A TLS connection becomes pending only once its handshake succeeded.
  connect(fServer.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* S = fServer->nextPendingConnection()) Accept(S);
  });
}

QSslConfiguration TUpdateServer::TrustedConfiguration() {
  QSslConfiguration C = QSslConfiguration::defaultConfiguration();
  C.addCaCertificate(LoopbackCertificate());
  return C;
}

void TUpdateServer::Accept(QTcpSocket* S) {
  // The buffer is shared by the lambda's copies, so bytes from several readyRead signals add up
  // until the blank line that ends the head. Any request body is left in the buffer and never
  // awaited.
  auto Buffer = std::make_shared<QByteArray>();
  auto Read = [this, S, Buffer] {
    *Buffer += S->readAll();
    const int End = Buffer->indexOf("\r\n\r\n");
    if (End < 0) return;
    const QByteArray Head = Buffer->left(End);
    Buffer->remove(0, End + 4);
    Answer(S, Head);
  };
  connect(S, &QTcpSocket::readyRead, this, Read);
  // The socket deletes itself once disconnected, and with it the throttle timer parented to it.
  connect(S, &QTcpSocket::disconnected, S, &QObject::deleteLater);
  // Bytes may already be waiting when Accept runs, for example once a TLS handshake finished.
  // readyRead would not report them again, so they are read at once.
  if (S->bytesAvailable() > 0) Read();
}

quint16 TUpdateServer::Port() const { return fServer->serverPort(); }
QString TUpdateServer::Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }
QString TUpdateServer::Url(const QString& Path) const {
  return (fTls ? QStringLiteral("https://") : QStringLiteral("http://")) + Host() + Path;
}

// Matches after a blank at the end of a logged line, so "/a" matches "GET /a" but not "GET /ba". A
// path asked for with a query must be given with that query.
bool TUpdateServer::Requested(const QString& Path) const {
  for (const QString& R : Requests)
    if (R.endsWith(u' ' + Path)) return true;
  return false;
}

void TUpdateServer::Redirect(const QString& Path, const QString& Location) {
  TRoute R;
  R.Status = 302;
  R.Location = Location.toUtf8();
  fRoutes[Path] = R;
}

void TUpdateServer::Answer(QTcpSocket* S, const QByteArray& Request) {
  // The first line, such as "GET /x HTTP/1.1", is split on blanks. A line without a path gives an
  // empty Path, which finds no route and gets a 404.
  const QList<QByteArray> First = Request.left(Request.indexOf("\r\n")).split(' ');
  const QByteArray Method = First.value(0);
  const QString Path = QString::fromLatin1(First.value(1));
  Requests << QString::fromLatin1(Method) + u' ' + Path;
  const auto It = fRoutes.constFind(Path);
  if (It == fRoutes.constEnd()) {
    S->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    S->disconnectFromHost();
    return;
  }
  const TRoute R = *It;
  // A non-empty Location makes the route a redirect, whatever its Status or Mode.
  if (!R.Location.isEmpty()) {
    S->write("HTTP/1.1 302 Found\r\nLocation: " + R.Location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    S->disconnectFromHost();
    return;
  }
  // AnnouncedLength lets a route claim a length other than what it sends. For example, a 100-byte
  // body announced as 200 sends 100 bytes under a header that promises 200.
  const qint64 Announced = R.AnnouncedLength >= 0 ? R.AnnouncedLength : R.Body.size();
  // An overfilled body comes without a length (it runs until the connection closes), past what HEAD announced.
  const bool NoLength = R.Mode == TBody::Overfill && Method != "HEAD";
  // The reason phrases of RFC 9110 for the codes the tests use.
  const QByteArray Phrase = R.Status == 200   ? " OK"
                            : R.Status == 404 ? " Not Found"
                            : R.Status == 500 ? " Internal Server Error"
                            : R.Status == 503 ? " Service Unavailable"
                                              : " Error";
  // Every answer carries Connection: close, so each request comes on a fresh connection.
  QByteArray Head = "HTTP/1.1 " + QByteArray::number(R.Status) + Phrase + "\r\n" +
                    (NoLength ? QByteArray() : "Content-Length: " + QByteArray::number(Announced) + "\r\n") +
                    "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  S->write(Head);
  // HEAD gets the head alone and is closed. A stalled route also sends only the head but keeps the
  // socket open.
  if (Method == "HEAD" || R.Mode == TBody::Stall) {
    if (Method == "HEAD") S->disconnectFromHost();
    return;  // a stalled body: the connection stays open, silent
  }
  switch (R.Mode) {
    case TBody::Whole:
    case TBody::Overfill:
      S->write(R.Body);
      S->disconnectFromHost();
      break;
    case TBody::Cut:
      // Sends the first half, e.g. 1000 bytes of a 2001-byte body. The flush pushes them to the
      // socket before abort resets the connection, so the client sees a short body, not a clean
      // close.
      S->write(R.Body.left(R.Body.size() / 2));
      S->flush();
      S->abort();
      break;
    case TBody::Throttle: {
      // 1 KiB every 20 ms.
      auto* Timer = new QTimer(S);
      // Sent counts the bytes handed out so far. For a 2500-byte body the ticks send 1024, 1024
      // and 452 bytes; Sent then reaches 3072, which is at least 2500, so the timer stops and the
      // connection closes. The QPointer stops a tick from writing to a socket already deleted.
      auto Sent = std::make_shared<qint64>(0);
      QPointer<QTcpSocket> Socket(S);
      connect(Timer, &QTimer::timeout, S, [Socket, Timer, Sent, Body = R.Body] {
        if (!Socket) return;
        Socket->write(Body.mid(*Sent, 1024));
        *Sent += 1024;
        if (*Sent >= Body.size()) {
          Timer->stop();
          Socket->disconnectFromHost();
        }
      });
      Timer->start(20);
      break;
    }
    case TBody::Stall: break;
  }
}

}  // namespace twinlark::test
