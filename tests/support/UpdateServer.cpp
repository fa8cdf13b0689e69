#include "support/UpdateServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace twinlark::test {

TUpdateServer::TUpdateServer() {
  fServer.listen(QHostAddress::LocalHost, 0);
  connect(&fServer, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* S = fServer.nextPendingConnection()) {
      auto Buffer = std::make_shared<QByteArray>();
      connect(S, &QTcpSocket::readyRead, this, [this, S, Buffer] {
        *Buffer += S->readAll();
        const int End = Buffer->indexOf("\r\n\r\n");
        if (End < 0) return;
        const QByteArray Head = Buffer->left(End);
        Buffer->remove(0, End + 4);
        Answer(S, Head);
      });
      connect(S, &QTcpSocket::disconnected, S, &QObject::deleteLater);
    }
  });
}

quint16 TUpdateServer::Port() const { return fServer.serverPort(); }
QString TUpdateServer::Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }
QString TUpdateServer::Url(const QString& Path) const { return QStringLiteral("http://") + Host() + Path; }

void TUpdateServer::Answer(QTcpSocket* S, const QByteArray& Request) {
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
  const qint64 Announced = R.AnnouncedLength >= 0 ? R.AnnouncedLength : R.Body.size();
  // An overfilled body comes without a length (it runs until the connection closes), past what HEAD announced.
  const bool NoLength = R.Mode == TBody::Overfill && Method != "HEAD";
  QByteArray Head = "HTTP/1.1 " + QByteArray::number(R.Status) + (R.Status == 200 ? " OK" : " Error") + "\r\n" +
                    (NoLength ? QByteArray() : "Content-Length: " + QByteArray::number(Announced) + "\r\n") +
                    "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  S->write(Head);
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
      S->write(R.Body.left(R.Body.size() / 2));
      S->flush();
      S->abort();
      break;
    case TBody::Throttle: {
      // 1 KiB every 20 ms.
      auto* Timer = new QTimer(S);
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
