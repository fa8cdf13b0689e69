#pragma once
// Pictures drawn at test time (shapes, gradients and noise) and the variants a photo collection holds of one
// picture: resized, re-encoded, turned, mirrored, cropped, brighter, marked, and frames that are not the picture.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>

#include <cmath>

namespace twinlark::test {

inline QImage DrawPicture(quint32 Seed, int Width = 640, int Height = 480) {
  QRandomGenerator R(Seed);
  QImage I(Width, Height, QImage::Format_RGB32);
  QPainter P(&I);
  QLinearGradient G(0, 0, Width, Height);
  G.setColorAt(0, QColor::fromHsv(int(R.bounded(360)), 160, 230));
  G.setColorAt(1, QColor::fromHsv(int(R.bounded(360)), 200, 60));
  P.fillRect(I.rect(), G);
  P.setPen(Qt::NoPen);
  for (int k = 0; k < 14; ++k) {
    P.setBrush(QColor::fromHsv(int(R.bounded(360)), 60 + int(R.bounded(195)), 40 + int(R.bounded(215))));
    const QRectF Box(R.bounded(Width), R.bounded(Height), Width * (0.08 + R.bounded(0.3)), Height * (0.08 + R.bounded(0.3)));
    if (k % 3 == 0)
      P.drawEllipse(Box);
    else if (k % 3 == 1)
      P.drawRect(Box);
    else
      P.drawPolygon(QPolygonF({Box.topLeft(), Box.bottomRight(), QPointF(Box.left(), Box.bottom())}));
  }
  P.end();
  // Fine noise, as a sensor leaves.
  for (int y = 0; y < Height; ++y) {
    QRgb* L = reinterpret_cast<QRgb*>(I.scanLine(y));
    for (int x = 0; x < Width; ++x) {
      const int n = int(R.bounded(17)) - 8;
      L[x] = qRgb(std::clamp(qRed(L[x]) + n, 0, 255), std::clamp(qGreen(L[x]) + n, 0, 255),
                  std::clamp(qBlue(L[x]) + n, 0, 255));
    }
  }
  return I;
}

inline QByteArray Encode(const QImage& I, const char* Format, int Quality = 90) {
  QByteArray B;
  QBuffer Buf(&B);
  Buf.open(QIODevice::WriteOnly);
  I.save(&Buf, Format, Quality);
  return B;
}

// A JPEG of Stored whose EXIF orientation (1-8) says how to show it.
inline QByteArray JpegWithOrientation(const QImage& Stored, int Orientation) {
  const QByteArray Jpeg = Encode(Stored, "JPEG", 92);
  QByteArray Tiff("II*\0\x08\0\0\0", 8);
  Tiff += QByteArray("\x01\0", 2);                                            // one entry
  Tiff += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8);                          // orientation, SHORT, 1
  Tiff += char(Orientation);
  Tiff += QByteArray("\0\0\0", 3);
  Tiff += QByteArray("\0\0\0\0", 4);                                          // no next directory
  const QByteArray Payload = QByteArray("Exif\0\0", 6) + Tiff;
  QByteArray App1("\xFF\xE1", 2);
  const int Len = int(Payload.size()) + 2;
  App1 += char(Len >> 8);
  App1 += char(Len & 0xFF);
  App1 += Payload;
  return Jpeg.left(2) + App1 + Jpeg.mid(2);
}

inline QImage Crop(const QImage& I, double Left, double Top, double Right, double Bottom) {
  const int x0 = qRound(I.width() * Left), y0 = qRound(I.height() * Top);
  const int x1 = qRound(I.width() * (1 - Right)), y1 = qRound(I.height() * (1 - Bottom));
  return I.copy(x0, y0, x1 - x0, y1 - y0);
}

inline QImage Brighter(const QImage& I, double Factor) {
  QImage O = I.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < O.height(); ++y) {
    QRgb* L = reinterpret_cast<QRgb*>(O.scanLine(y));
    for (int x = 0; x < O.width(); ++x)
      L[x] = qRgb(std::min(255, int(qRed(L[x]) * Factor)), std::min(255, int(qGreen(L[x]) * Factor)),
                  std::min(255, int(qBlue(L[x]) * Factor)));
  }
  return O;
}

// A small mark in a corner (a stamp of stripes where a text mark would be).
inline QImage Marked(const QImage& I) {
  QImage O = I.copy();
  QPainter P(&O);
  const int w = O.width() / 6, h = O.height() / 14;
  for (int k = 0; k < 6; ++k) P.fillRect(O.width() - w - 10 + k * w / 6, O.height() - h - 10, w / 12, h, Qt::white);
  return O;
}

inline QImage Turned(const QImage& I, int Degrees) { return I.transformed(QTransform().rotate(Degrees)); }

// Turned by a few degrees and cut to the largest frame of the same shape without an empty corner, as a straightening
// tool does.
inline QImage TurnedInside(const QImage& I, double Degrees) {
  const QImage T = I.transformed(QTransform().rotate(Degrees), Qt::SmoothTransformation);
  const double A = std::abs(Degrees) * M_PI / 180, W = I.width(), H = I.height();
  const double S = 1.0 / (std::cos(A) + std::sin(A) * std::max(W / H, H / W));
  const int w = int(W * S), h = int(H * S);
  return T.copy((T.width() - w) / 2, (T.height() - h) / 2, w, h);
}

}  // namespace twinlark::test
