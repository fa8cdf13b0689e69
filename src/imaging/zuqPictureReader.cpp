#include "imaging/zuqPictureReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zuqTranslate.h"
#include "engine/zuqPictureDecode.h"
#include "imaging/zuqPictureReaderPrivate.h"

namespace twinlark::pictures {

namespace reader {

void TSink::Start(int Width, int Height, int RowsWidth, int RowsHeight) {
  StoredWidth = Width;
  StoredHeight = Height;
  int W = 0, H = 0;
  TAreaReducer::SizeFor(RowsWidth, RowsHeight, GreySide, W, H);
  Reducer.emplace(RowsWidth, RowsHeight, W, H);
}

void OnWhite(const std::uint8_t* Rgba, int N, std::uint8_t* Rgb) {
  for (int i = 0; i < N; ++i, Rgba += 4, Rgb += 3) {
    const unsigned A = Rgba[3], Rest = 255 - A;
    for (int c = 0; c < 3; ++c) Rgb[c] = static_cast<std::uint8_t>((Rgba[c] * A + 255 * Rest + 127) / 255);
  }
}

void ReadExif(const std::uint8_t* D, std::size_t Size, TSink& Sink) {
  if (Size >= 6 && std::memcmp(D, "Exif\0\0", 6) == 0) D += 6, Size -= 6;
  if (Size < 8) return;
  const bool Little = D[0] == 'I' && D[1] == 'I';
  if (!Little && !(D[0] == 'M' && D[1] == 'M')) return;
  const auto U16 = [&](std::size_t At) -> unsigned {
    return Little ? D[At] | D[At + 1] << 8 : D[At] << 8 | D[At + 1];
  };
  const auto U32 = [&](std::size_t At) -> std::uint32_t {
    return Little ? std::uint32_t(U16(At)) | std::uint32_t(U16(At + 2)) << 16
                  : std::uint32_t(U16(At)) << 16 | std::uint32_t(U16(At + 2));
  };
  const std::uint32_t Ifd = U32(4);
  if (Ifd < 8 || std::size_t(Ifd) + 2 > Size) return;
  const unsigned Count = U16(Ifd);
  std::uint32_t SubIfd = 0;
  for (unsigned k = 0; k < Count; ++k) {
    const std::size_t E = std::size_t(Ifd) + 2 + 12 * std::size_t(k);
    if (E + 12 > Size) break;
    const unsigned Tag = U16(E);
    if (Tag == 0x0112) {
      const unsigned O = U16(E + 8);
      if (O >= 1 && O <= 8) Sink.Orientation = static_cast<int>(O);
    } else if (Tag == 0x010F || Tag == 0x0110 || Tag == 0x8769) {
      // The maker, the model or the camera's own directory (exposure, time taken).
      Sink.CameraData = true;
      if (Tag == 0x8769) SubIfd = U32(E + 8);
    }
  }
  // The camera's directory gives the size the picture was taken at: a copy enlarged since keeps that size there.
  if (SubIfd < 8 || std::size_t(SubIfd) + 2 > Size) return;
  const unsigned SubCount = U16(SubIfd);
  for (unsigned k = 0; k < SubCount; ++k) {
    const std::size_t E = std::size_t(SubIfd) + 2 + 12 * std::size_t(k);
    if (E + 12 > Size) break;
    const unsigned Tag = U16(E), Type = U16(E + 2);
    if (Tag != 0xA002 && Tag != 0xA003) continue;
    const std::uint32_t V = Type == 3 ? U16(E + 8) : U32(E + 8);
    (Tag == 0xA002 ? Sink.ExifWidth : Sink.ExifHeight) = V;
  }
}

QString NotReadable() { return ZuqTranslate(QStringLiteral("Not a picture this program can read")); }
QString Damaged(const QString& Detail) {
  const QString Base = ZuqTranslate(QStringLiteral("The picture cannot be decoded"));
  return Detail.isEmpty() ? Base : Base + QStringLiteral(": ") + Detail;
}
QString CutOff() { return ZuqTranslate(QStringLiteral("The picture is cut off")); }
QString ChunkTooLong(const QString& Type, std::uint64_t Length) {
  return ZuqTranslate(QStringLiteral("The picture is damaged: its %1 chunk claims %2 bytes, more than the file holds"))
      .arg(Type)
      .arg(static_cast<qulonglong>(Length));
}
QString TooLarge(std::int64_t Width, std::int64_t Height, std::size_t Bytes) {
  return ZuqTranslate(QStringLiteral("The picture claims %1 x %2 pixels, more than its %3 bytes can hold"))
      .arg(Width)
      .arg(Height)
      .arg(static_cast<qulonglong>(Bytes));
}

}  // namespace reader

namespace {

using namespace reader;

// The shown picture of the reduced stored one: row y, column x of the shown picture is this place of the stored.
void Turn(const std::vector<std::uint8_t>& In, int W, int H, int Orientation, std::vector<std::uint8_t>& Out, int& OW,
          int& OH) {
  const bool Swap = Orientation >= 5;
  OW = Swap ? H : W;
  OH = Swap ? W : H;
  Out.resize(In.size());
  for (int y = 0; y < OH; ++y)
    for (int x = 0; x < OW; ++x) {
      int u = x, v = y;
      switch (Orientation) {
        case 2: u = W - 1 - x; break;
        case 3: u = W - 1 - x, v = H - 1 - y; break;
        case 4: v = H - 1 - y; break;
        case 5: u = y, v = x; break;
        case 6: u = y, v = H - 1 - x; break;
        case 7: u = W - 1 - y, v = H - 1 - x; break;
        case 8: u = W - 1 - y, v = x; break;
        default: break;
      }
      std::memcpy(&Out[(std::size_t(y) * OW + x) * 3], &In[(std::size_t(v) * W + u) * 3], 3);
    }
}

// Whether the picture has a frame: a band of one colour along all four sides, the same colour on each, around a
// picture that is not of that colour.
bool HasFrame(const std::vector<std::uint8_t>& P, int W, int H) {
  if (W < 16 || H < 16) return false;
  const std::uint8_t* Corner = P.data();
  const auto Near = [&](int x, int y) {
    const std::uint8_t* Px = &P[(std::size_t(y) * W + x) * 3];
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(Px[c]) - int(Corner[c])) > 10) return false;
    return true;
  };
  const auto RowPlain = [&](int y) {
    for (int x = 0; x < W; ++x)
      if (!Near(x, y)) return false;
    return true;
  };
  const auto ColPlain = [&](int x) {
    for (int y = 0; y < H; ++y)
      if (!Near(x, y)) return false;
    return true;
  };
  if (!RowPlain(0) || !RowPlain(H - 1) || !ColPlain(0) || !ColPlain(W - 1)) return false;
  // The inside must differ from the band somewhere, or the picture is just plain.
  int Differs = 0;
  for (int y = H / 4; y < H - H / 4; ++y)
    for (int x = W / 4; x < W - W / 4; ++x) Differs += !Near(x, y);
  return Differs > (W / 2) * (H / 2) / 10;
}

void Finish(const TSink& Sink, TDecodedPicture& Out) {
  const TAreaReducer& R = *Sink.Reducer;
  std::vector<std::uint8_t> Rgb;
  int W = 0, H = 0;
  Turn(R.Result(), R.Width(), R.Height(), Sink.Orientation, Rgb, W, H);
  const bool Swapped = Sink.Orientation >= 5;
  Out.Width = Swapped ? Sink.StoredHeight : Sink.StoredWidth;
  Out.Height = Swapped ? Sink.StoredWidth : Sink.StoredHeight;
  Out.Orientation = Sink.Orientation;
  Out.CameraData = Sink.CameraData;
  // Larger than the camera took it (either way round, as a turned copy's size is): enlarged since.
  if (Sink.ExifWidth && Sink.ExifHeight) {
    const std::uint64_t Taken = std::uint64_t(Sink.ExifWidth) * Sink.ExifHeight;
    Out.Upscaled = std::uint64_t(Sink.StoredWidth) * std::uint64_t(Sink.StoredHeight) * 100 > Taken * 102;
  }
  Out.Framed = HasFrame(Rgb, W, H);
  std::uint64_t Sum[3] = {};
  int X0[PrintRegions], X1[PrintRegions], Y0[PrintRegions], Y1[PrintRegions];
  for (int r = 0; r < PrintRegions; ++r) {
    X0[r] = static_cast<int>(W * RegionCut[r] + 0.5), X1[r] = W - X0[r];
    Y0[r] = static_cast<int>(H * RegionCut[r] + 0.5), Y1[r] = H - Y0[r];
  }
  std::uint64_t Quarter[PrintRegions][4][3] = {}, InQuarter[PrintRegions][4] = {};
  Out.Grey.Width = W;
  Out.Grey.Height = H;
  Out.Grey.Pixels.resize(std::size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint8_t* Px = &Rgb[(std::size_t(y) * W + x) * 3];
      Out.Grey.Pixels[std::size_t(y) * W + x] = static_cast<std::uint8_t>((Px[0] * 11 + Px[1] * 16 + Px[2] * 5) / 32);
      for (int c = 0; c < 3; ++c) Sum[c] += Px[c];
      for (int r = 0; r < PrintRegions; ++r) {
        if (x < X0[r] || x >= X1[r] || y < Y0[r] || y >= Y1[r]) continue;
        const int Q = (2 * y >= H ? 2 : 0) + (2 * x >= W ? 1 : 0);
        for (int c = 0; c < 3; ++c) Quarter[r][Q][c] += Px[c];
        ++InQuarter[r][Q];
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

bool Starts(const QByteArray& B, const char* Magic, std::size_t N, std::size_t At = 0) {
  return std::size_t(B.size()) >= At + N && std::memcmp(B.constData() + At, Magic, N) == 0;
}

bool Decode(QIODevice& Device, TDecodedPicture& Out, QString& Why) {
  // The file's bytes are read whole: the readers take them from memory, and what a picture may cost is measured
  // against them.
  const QByteArray Bytes = Device.readAll();
  const TBytes In{reinterpret_cast<const std::uint8_t*>(Bytes.constData()), std::size_t(Bytes.size())};
  bool (*Reader)(TBytes, TSink&, QString&) = nullptr;
  if (Starts(Bytes, "\xFF\xD8\xFF", 3))
    Reader = &ReadJpeg;
  else if (Starts(Bytes, "\x89PNG\r\n\x1a\n", 8))
    Reader = &ReadPng;
  else if (Starts(Bytes, "RIFF", 4) && Starts(Bytes, "WEBP", 4, 8))
    Reader = &ReadWebp;
  else if (Starts(Bytes, "II*\0", 4) || Starts(Bytes, "MM\0*", 4) || Starts(Bytes, "II+\0", 4) || Starts(Bytes, "MM\0+", 4))
    Reader = &ReadTiff;
  else if (Starts(Bytes, "GIF87a", 6) || Starts(Bytes, "GIF89a", 6))
    Reader = &ReadGif;
  else if (Starts(Bytes, "BM", 2))
    Reader = &ReadBmp;
  if (!Reader) {
    Why = NotReadable();
    return false;
  }
  TSink Sink;
  if (!Reader(In, Sink, Why)) return false;
  if (!Sink.Reducer) {
    Why = Damaged(QString());
    return false;
  }
  Finish(Sink, Out);
  return true;
}

}  // namespace

QStringList PictureSuffixes() {
  return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("jfif"),
          QStringLiteral("png"), QStringLiteral("gif"),  QStringLiteral("bmp"), QStringLiteral("dib"),
          QStringLiteral("webp"), QStringLiteral("tif"), QStringLiteral("tiff")};
}

TPictureDecoder FormatPictureDecoder() { return TPictureDecoder{&Decode, PictureSuffixes()}; }

void InstallFormatPictureDecoder() { InstallPictureDecoder(FormatPictureDecoder()); }

}  // namespace twinlark::pictures
