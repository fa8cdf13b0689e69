// The REST client against a loopback server whose answer is the input (an HTTP head and body as any server may
// send them: any status, framing, encoding and length): the client never takes more than its cap of an answer,
// and what it holds stays within the per-input heap bound.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "plugins/cloud/zuqRestSession.h"

using namespace twinlark::cloud;

namespace {

QByteArray Answer;

QTcpServer& Server() {
  static QTcpServer* S = [] {
    auto* Srv = new QTcpServer;  // lives as long as the process
    QObject::connect(Srv, &QTcpServer::pendingConnectionAvailable, Srv, [Srv] {
      while (QTcpSocket* C = Srv->nextPendingConnection()) {
        QObject::connect(C, &QTcpSocket::readyRead, C, [C] {
          if (!C->readAll().contains("\r\n\r\n") || C->property("answered").toBool()) return;
          C->setProperty("answered", true);
          C->write(Answer);
          C->disconnectFromHost();
        });
        QObject::connect(C, &QTcpSocket::disconnected, C, &QObject::deleteLater);
      }
    });
    if (!Srv->listen(QHostAddress(QHostAddress::LocalHost), 0)) std::abort();
    TRetryPolicy Policy;
    Policy.MaxAttempts = 1;
    Policy.BaseDelayMs = 1;
    Policy.MaxDelayMs = 1;
    Policy.MaxAnswerBytes = 1 << 20;
    SetRetryPolicy(Policy);
    return Srv;
  }();
  return *S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  QTcpServer& S = Server();
  const twinlark::fuzz::TInputBudget Heap(Size);
  Answer = QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
  // An input that is no answer's head gets one, so the bodies are reached too.
  if (!Answer.startsWith("HTTP/")) Answer.prepend("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
  TRestSession Session(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(S.serverPort())));
  Session.SetResource({QStringLiteral("api")});
  Session.TimeoutMs = 2000;
  Session.Execute();
  if (Session.Response().Body.size() > (1 << 20)) std::abort();
  return 0;
}
