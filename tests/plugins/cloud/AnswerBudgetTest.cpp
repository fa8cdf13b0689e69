// What an answer costs the reading code, whatever a server sends: an endless answer to a request is refused at the
// cap while the network layer holds little of it unread, and a compression bomb in place of a file's content is
// refused at once, not when the transfer's time runs out.
#include "plugins/cloud/CloudTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <zlib.h>

#include "support/WorkMeasure.h"

namespace twinlark::test {
namespace {

using namespace twinlark::cloud;

// A loopback HTTP server that answers every request with Head and then Body; an endless one sends chunks for as
// long as the client takes them.
class RawAnswerServer {
 public:
  bool Start(const QByteArray& aHead, const QByteArray& aBody, bool aEndless) {
    QObject::connect(&fServer, &QTcpServer::pendingConnectionAvailable, &fServer, [=, this] {
      while (QTcpSocket* S = fServer.nextPendingConnection()) {
        QObject::connect(S, &QTcpSocket::readyRead, S, [=] {
          if (!S->readAll().contains("\r\n\r\n") || S->property("answered").toBool()) return;
          S->setProperty("answered", true);
          S->write(aHead + aBody);
          if (!aEndless) return;
          const QByteArray Chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
          const auto More = [S, Chunk] {
            while (S->state() == QAbstractSocket::ConnectedState && S->bytesToWrite() < (1 << 20)) S->write(Chunk);
          };
          QObject::connect(S, &QTcpSocket::bytesWritten, S, More);
          More();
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

TEST_F(CloudFixture, AnEndlessAnswerIsRefusedAtTheCapWithLittleHeldUnread) {
  TRetryPolicy Policy = RetryPolicy();
  Policy.MaxAnswerBytes = 8 << 20;
  SetRetryPolicy(Policy);
  RawAnswerServer Server;
  ASSERT_TRUE(Server.Start("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", {}, true));
  TRestSession S(Server.Url(QStringLiteral("/api")));
  S.SetResource({QStringLiteral("list")});
  TPeakMemory Measure;
  EXPECT_FALSE(S.Execute());
  const std::int64_t Peak = Measure.Bytes();
  EXPECT_TRUE(S.Response().TooLarge);
  EXPECT_TRUE(LogText().contains(QStringLiteral("answer larger than %1 bytes").arg(8 << 20)));
  if (MemoryMeasurable() && Peak >= 0) EXPECT_LT(Peak, 4 * (8 << 20) + (16 << 20)) << Peak / (1 << 20) << " MB";
}

// 256 MiB of zeros compressed to some 250 KB, sent as the encoding of a file listed at 1,000 bytes.
TEST_F(CloudFixture, ACompressionBombAsAFilesContentIsRefusedAtItsLimit) {
  const QByteArray Bomb = GzipOfZeros(qint64(256) << 20);
  RawAnswerServer Server;
  ASSERT_TRUE(Server.Start("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
                           "Content-Length: " + QByteArray::number(Bomb.size()) + "\r\n\r\n",
                           Bomb, false));
  TDownloadOptions Options;
  Options.ExpectedSize = 1000;
  Options.Limit = 1000;
  TPeakMemory Measure;
  const TDownloadAnswer A = HttpDownloadAnswer(Server.Url(QStringLiteral("/content")), Options, QStringLiteral("Download Url: "));
  const std::int64_t Peak = Measure.Bytes();
  EXPECT_FALSE(A.Ok);
  // Refused for its length, not cut off when the transfer's time ran out.
  EXPECT_TRUE(A.Failure.contains(QLatin1String("1000"))) << A.Failure.toStdString();
  if (MemoryMeasurable() && Peak >= 0) EXPECT_LT(Peak, 64 << 20) << Peak / (1 << 20) << " MB";
}

}  // namespace
}  // namespace twinlark::test
