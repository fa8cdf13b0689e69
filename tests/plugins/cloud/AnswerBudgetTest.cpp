// A compression bomb in place of a file's content, or as the answer to a request, is refused as it decodes, not
// when the transfer's time runs out, and costs little; an answer that never ends is refused at the cap without
// being read ahead into memory.
#include "plugins/cloud/CloudTestSupport.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <zlib.h>

#include "support/WorkMeasure.h"

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

// A loopback HTTP server that answers every request with Head and then Body.
class RawAnswerServer {
 public:
  bool Start(const QByteArray& aHead, const QByteArray& aBody) {
    QObject::connect(&fServer, &QTcpServer::pendingConnectionAvailable, &fServer, [=, this] {
      while (QTcpSocket* S = fServer.nextPendingConnection()) {
        QObject::connect(S, &QTcpSocket::readyRead, S, [=] {
          if (!S->readAll().contains("\r\n\r\n") || S->property("answered").toBool()) return;
          S->setProperty("answered", true);
          S->write(aHead + aBody);
        });
        QObject::connect(S, &QTcpSocket::disconnected, S, &QObject::deleteLater);
      }
    });
    return fServer.listen(QHostAddress(QHostAddress::LocalHost), 0);
  }
  QUrl Url(const QString& aPath) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(fServer.serverPort()).arg(aPath)); }

 private:
  QTcpServer fServer;
};

QByteArray GzipOfZeros(qint64 aBytes) {
  z_stream Z{};
  EXPECT_EQ(deflateInit2(&Z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const QByteArray Zeros(1 << 20, '\0');
  QByteArray Out;
  char Buffer[1 << 16];
  for (qint64 Left = aBytes; Left >= 0; Left -= Zeros.size()) {
    const bool Last = Left <= Zeros.size();
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Zeros.constData()));
    Z.avail_in = static_cast<uInt>(Last ? Left : Zeros.size());
    do {
      Z.next_out = reinterpret_cast<Bytef*>(Buffer);
      Z.avail_out = sizeof Buffer;
      deflate(&Z, Last ? Z_FINISH : Z_NO_FLUSH);
      Out.append(Buffer, static_cast<qsizetype>(sizeof Buffer - Z.avail_out));
    } while (Z.avail_out == 0);
    if (Last) break;
  }
  deflateEnd(&Z);
  return Out;
}

// 256 MiB of zeros compressed to some 250 KB, sent as the encoding of a file listed at 1,000 bytes.
TEST_F(CloudFixture, ACompressionBombAsAFilesContentIsRefusedAtItsLimit) {
  const QByteArray Bomb = GzipOfZeros(qint64(256) << 20);
  RawAnswerServer Server;
  ASSERT_TRUE(Server.Start("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
                           "Content-Length: " + QByteArray::number(Bomb.size()) + "\r\n\r\n",
                           Bomb));
  TDownloadOptions Options;
  Options.ExpectedSize = 1000;
  Options.Limit = 1000;
  Options.TimeoutMs = 60000;
  TPeakMemory Measure;
  const TDownloadAnswer A = HttpDownloadAnswer(Server.Url(QStringLiteral("/content")), Options, QStringLiteral("Download Url: "));
  const std::int64_t Peak = Measure.Bytes();
  EXPECT_FALSE(A.Ok);
  // Refused as it decoded, not cut off when the transfer's time ran out.
  EXPECT_FALSE(A.Failure.contains(QLatin1String("canceled"))) << A.Failure.toStdString();
  EXPECT_FALSE(A.Failure.isEmpty());
  if (MemoryMeasurable() && Peak >= 0) {
    EXPECT_LT(Peak, 64 << 20) << Peak / (1 << 20) << " MB";
  }

  // The same answer to a request of the REST client is no answer.
  TRestSession S(Server.Url(QStringLiteral("/api")));
  S.SetResource({QStringLiteral("list")});
  S.TimeoutMs = 60000;
  const bool Answered = S.Execute();
  EXPECT_TRUE(!Answered || !S.Response().ErrorText.isEmpty());
  EXPECT_FALSE(S.Response().ErrorText.contains(QLatin1String("canceled"))) << S.Response().ErrorText.toStdString();
}

// A loopback server in a child process (its own memory is not the client's) that answers the first request with
// Head, then First, then Repeat for as long as the client reads.
class EndlessAnswerServer {
 public:
  EndlessAnswerServer(const QByteArray& aHead, const QByteArray& aFirst, const QByteArray& aRepeat) {
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (fListen < 0 || ::bind(fListen, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(fListen, 4) != 0 ||
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&A), &L) != 0)
      return;
    fPort = ntohs(A.sin_port);
    fChild = ::fork();
    if (fChild != 0) return;
    // The child: nothing but system calls on buffers made before the fork.
    ::signal(SIGPIPE, SIG_IGN);
    ::alarm(120);
    const int C = ::accept(fListen, nullptr, nullptr);
    char Request[4096];
    if (C < 0 || ::read(C, Request, sizeof Request) <= 0) ::_exit(1);
    const auto Send = [C](const QByteArray& B) {
      for (qsizetype Done = 0; Done < B.size();) {
        const ssize_t N = ::write(C, B.constData() + Done, static_cast<size_t>(B.size() - Done));
        if (N <= 0) ::_exit(0);
        Done += N;
      }
    };
    Send(aHead);
    Send(aFirst);
    for (;;) Send(aRepeat);
  }
  ~EndlessAnswerServer() {
    if (fChild > 0) {
      ::kill(fChild, SIGKILL);
      ::waitpid(fChild, nullptr, 0);
    }
    if (fListen >= 0) ::close(fListen);
  }
  bool Started() const { return fChild > 0; }
  QUrl Url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(fPort)); }

 private:
  int fListen = -1;
  int fPort = 0;
  pid_t fChild = -1;
};

QByteArray Chunk(const QByteArray& aData) { return QByteArray::number(aData.size(), 16) + "\r\n" + aData + "\r\n"; }

// Text that compresses some tenfold (well inside what a decoder takes as ordinary), so that only the length of the
// answer can stop it.
QByteArray JsonLikeText(qsizetype aBytes) {
  QByteArray T;
  quint32 X = 12345;
  while (T.size() < aBytes) {
    X = X * 1103515245u + 12345u;
    T += "{\"id\":\"" + QByteArray::number(X >> 8, 36) + "\",\"name\":\"file\"},";
  }
  T.truncate(aBytes);
  return T;
}

// A gzip stream without end: its head and a first block, then a block that may follow itself for ever (each
// block starts with an empty dictionary).
std::pair<QByteArray, QByteArray> EndlessGzip() {
  z_stream Z{};
  EXPECT_EQ(deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const QByteArray Text = JsonLikeText(1 << 20);
  const auto Block = [&] {
    QByteArray Out(static_cast<qsizetype>(deflateBound(&Z, static_cast<uLong>(Text.size()))) + 64, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.constData()));
    Z.avail_in = static_cast<uInt>(Text.size());
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = static_cast<uInt>(Out.size());
    EXPECT_EQ(deflate(&Z, Z_FULL_FLUSH), Z_OK);
    Out.truncate(Out.size() - Z.avail_out);
    return Out;
  };
  const QByteArray First = Block();
  const QByteArray Repeat = Block();
  deflateEnd(&Z);
  return {First, Repeat};
}

// An answer that never ends, plain or gzip-encoded and chunked, is refused at the answer cap, and what the client
// holds on the way stays a small multiple of the cap: the network layer reads no further ahead than the client
// gathers.
TEST_F(CloudFixture, AnEndlessChunkedAnswerIsRefusedAtTheCapWithoutReadingAhead) {
  const auto [GzFirst, GzRepeat] = EndlessGzip();
  const QByteArray Plain = Chunk(JsonLikeText(64 << 10));
  struct TCase {
    const char* Name;
    QByteArray Method;  // a request with a body reaches the network layer later than one without
    QByteArray Head, First, Repeat;
  };
  const QByteArray Head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
  const TCase Cases[] = {
      {"plain", "GET", Head + "\r\n", Chunk("["), Plain},
      {"plain to a request with a body", "POST", Head + "\r\n", Chunk("["), Plain},
      {"gzip", "GET", Head + "Content-Encoding: gzip\r\n\r\n", Chunk(GzFirst), Chunk(GzRepeat)},
  };
  const std::int64_t Cap = cloud::RetryPolicy().MaxAnswerBytes;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EndlessAnswerServer Server(C.Head, C.First, C.Repeat);
    ASSERT_TRUE(Server.Started());
    TRestSession S(Server.Url());
    S.SetResource({QStringLiteral("list")});
    S.SetMethod(C.Method);
    if (C.Method == "POST") S.SetJsonBody(QJsonObject{{QStringLiteral("path"), QString()}});
    S.TimeoutMs = 60000;
    TPeakMemory Measure;
    EXPECT_FALSE(S.Execute());
    const std::int64_t Peak = Measure.Bytes();
    EXPECT_TRUE(S.Response().TooLarge) << S.Response().FailureText().toStdString();
    EXPECT_EQ(S.Response().FailureText(), QStringLiteral("answer larger than %1 bytes").arg(Cap));
    if (MemoryMeasurable() && Peak >= 0) {
      EXPECT_LT(Peak, 4 * Cap + (64 << 20)) << Peak / (1 << 20) << " MB";
    }
  }
}

}  // namespace
}  // namespace twinlark::test
