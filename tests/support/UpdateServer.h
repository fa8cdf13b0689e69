#pragma once
// A loopback HTTP server for the update check's tests: it serves fixed bodies by path, answers HEAD with the
// headers alone, logs every request ("GET /files/autoupdate.txt"), and can misbehave on a path: send its body
// slowly, cut it short, send more than HEAD announced (without a length), or announce it and then send nothing.
// A route may redirect instead. Over TLS it presents a self-signed certificate for 127.0.0.1 that a client trusts
// only when told to (TrustedConfiguration).
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSslConfiguration>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

namespace twinlark::test {

// A throw-away Ed25519 key pair for signing update information in tests.
struct TUpdateKeys {
  TUpdateKeys();
  QByteArray Public;  // base64
  QByteArray Secret;  // raw
  QByteArray Sign(const QByteArray& Data) const;  // base64 signature
};

// Update information announcing Version, whose package at DownloadUrl is Package.
QByteArray UpdateInfoText(const QString& Version, const QString& DownloadUrl, const QByteArray& Package);

class TUpdateServer : public QObject {
  Q_OBJECT
 public:
  enum class TBody { Whole, Throttle, Cut, Overfill, Stall };
  struct TRoute {
    QByteArray Body;
    int Status = 200;
    TBody Mode = TBody::Whole;
    qint64 AnnouncedLength = -1;  // -1: the body's length
    QByteArray Location = {};     // not empty: a "302 Found" to this address
  };

  explicit TUpdateServer(bool Tls = false);
  // The default TLS configuration with the server's certificate added to the trusted ones.
  static QSslConfiguration TrustedConfiguration();
  // The port on 127.0.0.1.
  quint16 Port() const;
  QString Host() const;  // "127.0.0.1:port"
  QString Url(const QString& Path) const;  // http or https
  // Routes Path to a redirect to Location (for every method).
  void Redirect(const QString& Path, const QString& Location);
  void Serve(const QString& Path, const TRoute& Route) { fRoutes[Path] = Route; }
  void Serve(const QString& Path, const QByteArray& Body) { fRoutes[Path] = TRoute{Body}; }
  // Serves Info at Path and its signature by Keys at Path + ".sig".
  void ServeSigned(const QString& Path, const QByteArray& Info, const TUpdateKeys& Keys);
  // "METHOD path" of every request, in order.
  QStringList Requests;
  bool Requested(const QString& Path) const;

 private:
  void Answer(QTcpSocket* S, const QByteArray& Request);
  void Accept(QTcpSocket* S);
  std::unique_ptr<QTcpServer> fServer;
  bool fTls = false;
  QHash<QString, TRoute> fRoutes;
};

}  // namespace twinlark::test
