#include "core/zuqQueueListener.h"

#include <QLocalServer>
#include <QLocalSocket>

TQueueListener::TQueueListener(QObject* Parent) : QObject(Parent) {}

TQueueListener::~TQueueListener() { Stop(); }

bool TQueueListener::Start() {
  Stop();
  const QString path = QueueSocketPath();
  if (path.isEmpty()) return false;
  fServer = std::make_unique<QLocalServer>();
  fServer->setSocketOptions(QLocalServer::UserAccessOption);
  // Only the single instance listens; a socket file left behind by an instance that died is stale.
  QLocalServer::removeServer(path);
  if (!fServer->listen(path)) {
    fServer.reset();
    return false;
  }
  connect(fServer.get(), &QLocalServer::newConnection, this, &TQueueListener::HandleConnection);
  return true;
}

void TQueueListener::Stop() {
  if (fServer) {
    fServer->close();
    fServer.reset();
  }
}

bool TQueueListener::IsListening() const { return fServer && fServer->isListening(); }

void TQueueListener::HandleConnection() {
  while (fServer && fServer->hasPendingConnections()) {
    QLocalSocket* s = fServer->nextPendingConnection();
    if (!s) break;
    if (!PeerIsSameUser(s->socketDescriptor())) {
      s->abort();
      s->deleteLater();
      continue;
    }
    connect(s, &QLocalSocket::readyRead, this, [this, s] { HandleData(s); });
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    if (s->bytesAvailable() > 0) HandleData(s);
  }
}

void TQueueListener::HandleData(QLocalSocket* Socket) {
  while (Socket->canReadLine()) {
    const QByteArray line = Socket->readLine(128).trimmed();
    if (line == QueueMessageName) {
      if (OnQueueAdd) OnQueueAdd();
    } else if (line == ActivateMessageName) {
      if (OnActivate) OnActivate();
    }
  }
  // A peer that sends a long line without an end is not one of ours.
  if (Socket->bytesAvailable() > 128) Socket->abort();
}
