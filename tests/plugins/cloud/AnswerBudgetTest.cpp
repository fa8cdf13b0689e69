// A compression bomb in place of a file's content, or as the answer to a request, is refused as it decodes, not
// when the transfer's time runs out, and costs little.
#include "plugins/cloud/CloudTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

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

}  // namespace
}  // namespace twinlark::test
