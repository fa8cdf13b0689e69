#include "imaging/zuqPictureReaderQt.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zuqTranslate.h"
#include "engine/zuqPictureDecode.h"

namespace twinlark::pictures {

namespace {

// The photo and picture formats the mode takes, by the Qt format that reads them.
struct TFormat {
  const char* QtFormat;
  const char* Suffixes;
};
constexpr TFormat Formats[] = {
    {"jpeg", "jpg jpeg jpe jfif"}, {"png", "png"},   {"gif", "gif"},   {"bmp", "bmp dib"},
    {"webp", "webp"},              {"tiff", "tif tiff"}, {"heif", "heic heif"}, {"avif", "avif"},
};

// The PNG reader takes the length a chunk declares for the room it reads the chunk into before it reads a byte: a
// file of a few dozen bytes that claims a text or profile chunk of a gigabyte costs that gigabyte and seconds of
// work. Every chunk but the picture data (read a piece at a time, and cut short in a picture cut off) must lie
// within the file; false, with the reason, for one that does not, and for a kind of PNG Qt reads wrong.
bool PngChunksFit(QIODevice& Device, QString& Why) {
  static const char Signature[] = "\x89PNG\r\n\x1a\n";
  const qint64 Size = Device.size();
  if (Device.isSequential() || Size < 8 || Device.peek(8) != QByteArray(Signature, 8)) return true;
  const qint64 Start = Device.pos();
  // The chunk heads are read from a window of the file, read again only where a chunk ends outside it: a file of
  // millions of empty chunks costs one pass over its bytes, not a seek per chunk.
  std::vector<char> Window(std::size_t(1) << 16);
  qint64 WindowAt = 0, WindowSize = 0;
  bool Fits = true;
  int Depth = 0, Colour = -1;
  for (qint64 At = 8; At + 8 <= Size;) {
    if (At < WindowAt || At + 8 > WindowAt + WindowSize) {
      if (!Device.seek(At)) break;
      WindowSize = Device.read(Window.data(), qint64(Window.size()));
      WindowAt = At;
      if (WindowSize < 8) break;
    }
    const auto* B = reinterpret_cast<const unsigned char*>(Window.data() + (At - WindowAt));
    const quint64 Length = (quint64(B[0]) << 24) | (quint64(B[1]) << 16) | (quint64(B[2]) << 8) | quint64(B[3]);
    const QByteArray Type(reinterpret_cast<const char*>(B) + 4, 4);
    if (Type == "IEND") break;
    if (Type == "IHDR" && Length >= 13 && At + 8 + 13 <= WindowAt + WindowSize) {
      Depth = B[8 + 8];
      Colour = B[8 + 9];
    }
    // Qt's PNG reader takes the pixels of 16-bit colour with a transparent colour (tRNS) for pixels with alpha
    // without giving them one: every row comes out shifted and its last quarter unwritten, a wrong picture that
    // differs at each reading. Such a picture is refused, not compared by a print of garbage.
    if (Type == "tRNS" && Depth == 16 && Colour == 2) {
      Why = ZuqTranslate(QStringLiteral("This kind of PNG (16-bit colour with a transparent colour) cannot be read right here"));
      Fits = false;
      break;
    }
    if (Type != "IDAT" && At + 12 + qint64(Length) > Size) {
      // A chunk's type is four letters; anything else is named by its bytes.
      const bool Letters = std::all_of(Type.cbegin(), Type.cend(), [](char C) {
        return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
      });
      Why = ZuqTranslate(QStringLiteral("The picture is damaged: its %1 chunk claims %2 bytes, more than the file holds"))
                .arg(QString::fromLatin1(Letters ? Type : "0x" + Type.toHex()))
                .arg(Length);
      Fits = false;
      break;
    }
    At += 12 + qint64(Length);
  }
  Device.seek(Start);
  return Fits;
}

bool Decode(QIODevice& Device, TDecodedPicture& Out, QString& Why) {
  if (!PngChunksFit(Device, Why)) return false;
  QImageReader Reader(&Device);
  Reader.setDecideFormatFromContent(true);
  Reader.setAutoTransform(true);
  Reader.setAllocationLimit(DecodeMemoryLimitMiB);
  const QSize Stored = Reader.size();
  if (!Stored.isValid() || Stored.isEmpty()) {
    Why = Reader.canRead() ? ZuqTranslate(QStringLiteral("The picture's size cannot be read"))
                           : ZuqTranslate(QStringLiteral("Not a picture this program can read"));
    return false;
  }
  if (static_cast<std::int64_t>(Stored.width()) * Stored.height() > PixelLimit) {
    Why = ZuqTranslate(QStringLiteral("The picture claims more pixels than the limit (%1 megapixels)"))
              .arg(PixelLimit / 1'000'000);
    return false;
  }
  // A reduced decode where the format can do it (JPEG scales in its cosine transform): the longer side to about
  // GreySide pixels, the scale asked in the stored orientation.
  const double Scale = std::min(1.0, double(GreySide) / std::max(Stored.width(), Stored.height()));
  if (Scale < 1.0 && Reader.supportsOption(QImageIOHandler::ScaledSize))
    Reader.setScaledSize(QSize(std::max(1, qRound(Stored.width() * Scale)), std::max(1, qRound(Stored.height() * Scale))));
  QImage Image;
  if (!Reader.read(&Image) || Image.isNull()) {
    Why = Reader.errorString();
    if (Why.isEmpty()) Why = ZuqTranslate(QStringLiteral("The picture cannot be decoded"));
    return false;
  }
  const bool Swapped = Reader.transformation() & QImageIOHandler::TransformationRotate90;
  Out.Width = Swapped ? Stored.height() : Stored.width();
  Out.Height = Swapped ? Stored.width() : Stored.height();
  if (std::max(Image.width(), Image.height()) > 2 * GreySide)
    Image = Image.scaled(QSize(GreySide, GreySide), Qt::KeepAspectRatio, Qt::FastTransformation);
  // A transparent picture is seen on white, as a viewer shows it.
  if (Image.hasAlphaChannel()) {
    QImage OnWhite(Image.size(), QImage::Format_RGB32);
    OnWhite.fill(Qt::white);
    Image = Image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < Image.height(); ++y) {
      const QRgb* S = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
      QRgb* D = reinterpret_cast<QRgb*>(OnWhite.scanLine(y));
      for (int x = 0; x < Image.width(); ++x) {
        const int A = 255 - qAlpha(S[x]);
        D[x] = qRgb(qRed(S[x]) + A, qGreen(S[x]) + A, qBlue(S[x]) + A);
      }
    }
    Image = OnWhite;
  }
  {
    const QImage Rgb = Image.convertToFormat(QImage::Format_RGB32);
    const int W = Rgb.width(), H = Rgb.height();
    std::uint64_t Sum[3] = {};
    // The quarters of each region: its bounds and the sums of each quarter.
    int X0[PrintRegions], X1[PrintRegions], Y0[PrintRegions], Y1[PrintRegions];
    for (int r = 0; r < PrintRegions; ++r) {
      X0[r] = qRound(W * RegionCut[r]), X1[r] = W - X0[r];
      Y0[r] = qRound(H * RegionCut[r]), Y1[r] = H - Y0[r];
    }
    std::uint64_t Quarter[PrintRegions][4][3] = {}, InQuarter[PrintRegions][4] = {};
    for (int y = 0; y < H; ++y) {
      const QRgb* L = reinterpret_cast<const QRgb*>(Rgb.constScanLine(y));
      for (int x = 0; x < W; ++x) {
        const unsigned Px[3] = {static_cast<unsigned>(qRed(L[x])), static_cast<unsigned>(qGreen(L[x])),
                                static_cast<unsigned>(qBlue(L[x]))};
        for (int c = 0; c < 3; ++c) Sum[c] += Px[c];
        for (int r = 0; r < PrintRegions; ++r) {
          if (x < X0[r] || x >= X1[r] || y < Y0[r] || y >= Y1[r]) continue;
          const int Q = (2 * y >= H ? 2 : 0) + (2 * x >= W ? 1 : 0);
          for (int c = 0; c < 3; ++c) Quarter[r][Q][c] += Px[c];
          ++InQuarter[r][Q];
        }
      }
    }
    const std::uint64_t N = std::max<std::uint64_t>(1, std::uint64_t(W) * H);
    for (int c = 0; c < 3; ++c) Out.MeanColour[c] = static_cast<std::uint8_t>((Sum[c] + N / 2) / N);
    for (int r = 0; r < PrintRegions; ++r)
      for (int Q = 0; Q < 4; ++Q) {
        // A picture of one pixel's width or height has empty quarters: they take the mean of the whole.
        const std::uint64_t M = InQuarter[r][Q];
        for (int c = 0; c < 3; ++c)
          Out.QuarterColours[r][Q][c] = M ? static_cast<std::uint8_t>((Quarter[r][Q][c] + M / 2) / M) : Out.MeanColour[c];
      }
  }
  const QImage Grey = Image.convertToFormat(QImage::Format_Grayscale8);
  Out.Grey.Width = Grey.width();
  Out.Grey.Height = Grey.height();
  Out.Grey.Pixels.resize(static_cast<std::size_t>(Grey.width()) * Grey.height());
  for (int y = 0; y < Grey.height(); ++y)
    std::memcpy(Out.Grey.Pixels.data() + static_cast<std::size_t>(y) * Grey.width(), Grey.constScanLine(y),
                static_cast<std::size_t>(Grey.width()));
  return true;
}

}  // namespace

QStringList QtPictureSuffixes() {
  const QList<QByteArray> Supported = QImageReader::supportedImageFormats();
  QStringList S;
  for (const TFormat& F : Formats)
    if (Supported.contains(QByteArray(F.QtFormat)))
      S += QString::fromLatin1(F.Suffixes).split(QLatin1Char(' '));
  return S;
}

TPictureDecoder QtPictureDecoder() { return TPictureDecoder{&Decode, QtPictureSuffixes()}; }

void InstallQtPictureDecoder() { InstallPictureDecoder(QtPictureDecoder()); }

}  // namespace twinlark::pictures
