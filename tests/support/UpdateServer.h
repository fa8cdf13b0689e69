#pragma once
// A loopback HTTP server for the update check's tests: it serves fixed bodies by path, answers HEAD with the
// headers alone, logs every request ("GET /files/autoupdate.txt"), and can misbehave on a path: send its body
// slowly, cut it short, send more than HEAD announced (without a length), or announce it and then send nothing.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace twinlark::test {

class TUpdateServer : public QObject {
  Q_OBJECT
 public:
  enum class TBody { Whole, Throttle, Cut, Overfill, Stall };
  struct TRoute {
    QByteArray Body;
    int Status = 200;
    TBody Mode = TBody::Whole;
    qint64 AnnouncedLength = -1;  // -1: the body's length
  };

  TUpdateServer();
  // The port on 127.0.0.1.
  quint16 Port() const;
  QString Host() const;  // "127.0.0.1:port"
  QString Url(const QString& Path) const;
  void Serve(const QString& Path, const TRoute& Route) { fRoutes[Path] = Route; }
  void Serve(const QString& Path, const QByteArray& Body) { fRoutes[Path] = TRoute{Body}; }
  // "METHOD path" of every request, in order.
  QStringList Requests;

 private:
  void Answer(QTcpSocket* S, const QByteArray& Request);
  QTcpServer fServer;
  QHash<QString, TRoute> fRoutes;
};

}  // namespace twinlark::test
