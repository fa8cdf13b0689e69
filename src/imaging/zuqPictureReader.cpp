#include "imaging/zuqPictureReader.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "engine/zuqModuleLoader.h"
#include "engine/zuqPictureDecode.h"
#include "imaging/zuqPictureModule.h"

namespace twinlark::pictures {

namespace {

// The picture module, loaded once, the first time a picture is read, beside the program only (see
// engine/zuqModuleLoader.h for where and under which checks).
struct TPictureModule {
  twinlark_picture_read_fn Read = nullptr;
  twinlark_picture_free_fn Free = nullptr;
  twinlark::engine::TLoadedModule Where;  // where it was loaded from, or why not
};

const TPictureModule& PictureModule() {
  static const TPictureModule M = [] {
    const twinlark::engine::TLoadedModule L = twinlark::engine::LoadModuleBesideProgram(
        QByteArrayLiteral(TWINLARK_PICTURE_MODULE_NAME), "twinlark_picture_abi", TWINLARK_PICTURE_ABI);
    TPictureModule P;
    P.Where = L;
    if (L.Handle) {
      // Kept loaded for the life of the process: pictures are read from any thread at any time.
      P.Read = reinterpret_cast<twinlark_picture_read_fn>(twinlark::engine::ModuleSymbol(L, "twinlark_picture_read"));
      P.Free = reinterpret_cast<twinlark_picture_free_fn>(twinlark::engine::ModuleSymbol(L, "twinlark_picture_free"));
      if (!P.Read || !P.Free) {
        P.Read = nullptr;
        P.Where.Detail = QStringLiteral("interface %1 without its functions").arg(TWINLARK_PICTURE_ABI);
      }
    }
    if (!P.Read)
      GetLogger().WriteLog(QStringLiteral("[Pictures]: the picture module %1 could not be loaded: %2")
                               .arg(QStringLiteral(TWINLARK_PICTURE_MODULE_NAME), twinlark::engine::ModuleLogText(P.Where)),
                           lsvError);
    return P;
  }();
  return M;
}

QString ModuleReason(const TPictureModule& M) {
  return twinlark::engine::ModuleUserText(
      M.Where, ZuqTranslate(QStringLiteral("The picture module cannot be loaded, so no picture can be compared")),
      TWINLARK_PICTURE_MODULE_NAME);
}

// The module's reason in the user's words.
QString ReasonText(const twinlark_picture_result& R) {
  const QString Detail = QString::fromUtf8(R.why, static_cast<qsizetype>(strnlen(R.why, sizeof R.why)));
  switch (R.reason) {
    case zpr_not_readable: return ZuqTranslate(QStringLiteral("Not a picture this program can read"));
    case zpr_cut_off: return ZuqTranslate(QStringLiteral("The picture is cut off"));
    case zpr_chunk_too_long:
      return ZuqTranslate(
                 QStringLiteral("The picture is damaged: its %1 chunk claims %2 bytes, more than the file holds"))
          .arg(Detail)
          .arg(static_cast<qulonglong>(R.claimed_length));
    case zpr_too_large:
      return ZuqTranslate(QStringLiteral("The picture claims %1 x %2 pixels, more than its %3 bytes can hold"))
          .arg(R.claimed_width)
          .arg(R.claimed_height)
          .arg(static_cast<qulonglong>(R.claimed_length));
    case zpr_out_of_memory: return ZuqTranslate(QStringLiteral("Out of memory"));
    default: break;
  }
  const QString Base = ZuqTranslate(QStringLiteral("The picture cannot be decoded"));
  return Detail.isEmpty() ? Base : Base + QStringLiteral(": ") + Detail;
}

// The shown picture of the reduced stored one: row y, column x of the shown picture is this place of the stored.
// Pictures shown as stored (orientation 1, nearly all) are not copied: Shown points at In.
void Turn(const std::uint8_t* In, int W, int H, int Orientation, std::vector<std::uint8_t>& Out, int& OW, int& OH,
          const std::uint8_t*& Shown) {
  const bool Swap = Orientation >= 5;
  OW = Swap ? H : W;
  OH = Swap ? W : H;
  if (Orientation < 2 || Orientation > 8) {
    Shown = In;
    return;
  }
  Out.resize(std::size_t(W) * H * 3);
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
  Shown = Out.data();
}

// Whether the picture has a frame: a band of one colour along all four sides, the same colour on each, around a
// picture that is not of that colour.
bool HasFrame(const std::uint8_t* P, int W, int H) {
  if (W < 16 || H < 16) return false;
  const std::uint8_t* Corner = P;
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

void Finish(const twinlark_picture_result& R, TDecodedPicture& Out) {
  std::vector<std::uint8_t> Turned;
  const std::uint8_t* Rgb = nullptr;
  int W = 0, H = 0;
  Turn(R.rgb, R.width, R.height, R.orientation, Turned, W, H, Rgb);
  const bool Swapped = R.orientation >= 5 && R.orientation <= 8;
  Out.Width = Swapped ? R.stored_height : R.stored_width;
  Out.Height = Swapped ? R.stored_width : R.stored_height;
  Out.Orientation = R.orientation;
  Out.CameraData = R.camera_data != 0;
  // Larger than the camera took it (either way round, as a turned copy's size is): enlarged since.
  if (R.exif_width && R.exif_height) {
    const std::uint64_t Taken = std::uint64_t(R.exif_width) * R.exif_height;
    Out.Upscaled = std::uint64_t(R.stored_width) * std::uint64_t(R.stored_height) * 100 > Taken * 102;
  }
  Out.Framed = HasFrame(Rgb, W, H);
  int X0[PrintRegions], X1[PrintRegions], Y0[PrintRegions], Y1[PrintRegions];
  for (int r = 0; r < PrintRegions; ++r) {
    X0[r] = static_cast<int>(W * RegionCut[r] + 0.5), X1[r] = W - X0[r];
    Y0[r] = static_cast<int>(H * RegionCut[r] + 0.5), Y1[r] = H - Y0[r];
  }
  std::uint64_t Sum[3] = {}, Quarter[PrintRegions][4][3] = {}, InQuarter[PrintRegions][4] = {};
  Out.Grey.Width = W;
  Out.Grey.Height = H;
  Out.Grey.Pixels.resize(std::size_t(W) * H);
  // Each row's running sums of red, green and blue give every quarter's part of the row at once.
  std::vector<std::uint32_t> Running(std::size_t(W + 1) * 3);
  const int Right = (W + 1) / 2;  // the first column of the right half (2x >= W)
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* Px = Rgb + std::size_t(y) * W * 3;
    std::uint8_t* Grey = Out.Grey.Pixels.data() + std::size_t(y) * W;
    std::uint32_t A0 = 0, A1 = 0, A2 = 0;
    for (int x = 0; x < W; ++x, Px += 3) {
      Grey[x] = static_cast<std::uint8_t>((Px[0] * 11 + Px[1] * 16 + Px[2] * 5) / 32);
      std::uint32_t* Run = &Running[std::size_t(x + 1) * 3];
      Run[0] = A0 += Px[0];
      Run[1] = A1 += Px[1];
      Run[2] = A2 += Px[2];
    }
    Sum[0] += A0, Sum[1] += A1, Sum[2] += A2;
    const int Down = 2 * y >= H ? 2 : 0;
    for (int r = 0; r < PrintRegions; ++r) {
      if (y < Y0[r] || y >= Y1[r]) continue;
      const int Cuts[3] = {X0[r], std::clamp(Right, X0[r], X1[r]), X1[r]};
      for (int Half = 0; Half < 2; ++Half) {
        const int From = Cuts[Half], To = Cuts[Half + 1];
        if (To <= From) continue;
        const int Q = Down + Half;
        for (int c = 0; c < 3; ++c)
          Quarter[r][Q][c] += Running[std::size_t(To) * 3 + c] - Running[std::size_t(From) * 3 + c];
        InQuarter[r][Q] += std::uint64_t(To - From);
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

bool Decode(QIODevice& Device, TDecodedPicture& Out, QString& Why) {
  const TPictureModule& M = PictureModule();
  if (!M.Read) {
    Why = ModuleReason(M);
    return false;
  }
  // The file's bytes are read whole: the readers take them from memory, and what a picture may cost is measured
  // against them.
  const QByteArray Bytes = Device.readAll();
  twinlark_picture_result R{};
  R.struct_size = sizeof R;
  if (!M.Read(reinterpret_cast<const std::uint8_t*>(Bytes.constData()), std::size_t(Bytes.size()), &R)) {
    Why = ReasonText(R);
    return false;
  }
  struct TRelease {
    const TPictureModule& M;
    twinlark_picture_result& R;
    ~TRelease() { M.Free(&R); }
  } Release{M, R};
  Finish(R, Out);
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
