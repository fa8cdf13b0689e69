// The picture module (libtwinlark-pictures.so): the format readers over the format libraries, each giving its
// rows to the one reduction. Built as a shared module of its own and loaded by the similar-pictures mode only
// (imaging/zuqPictureReader.cpp), so nothing else of the program maps the format libraries and those they pull in.
// It uses neither Qt nor anything of the program but its interface header and the bounds of a read.
#include "imaging/zuqPictureModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/zuqPictureReaderPrivate.h"

#define TWINLARK_PICTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace twinlark::pictures::reader {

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

TWhy NotReadable() { return TWhy{zpr_not_readable, {}, 0, 0, 0}; }
TWhy Damaged(const std::string& Detail) { return TWhy{zpr_damaged, Detail, 0, 0, 0}; }
TWhy CutOff() { return TWhy{zpr_cut_off, {}, 0, 0, 0}; }
TWhy ChunkTooLong(const std::string& Type, std::uint64_t Length) { return TWhy{zpr_chunk_too_long, Type, 0, 0, Length}; }
TWhy TooLarge(std::int64_t Width, std::int64_t Height, std::size_t Bytes) {
  return TWhy{zpr_too_large, {}, Width, Height, std::uint64_t(Bytes)};
}

namespace {

bool Starts(TBytes In, const char* Magic, std::size_t N, std::size_t At = 0) {
  return In.Size >= At + N && std::memcmp(In.Data + At, Magic, N) == 0;
}

bool Read(TBytes In, TSink& Sink, TWhy& Why) {
  bool (*Reader)(TBytes, TSink&, TWhy&) = nullptr;
  if (Starts(In, "\xFF\xD8\xFF", 3))
    Reader = &ReadJpeg;
  else if (Starts(In, "\x89PNG\r\n\x1a\n", 8))
    Reader = &ReadPng;
  else if (Starts(In, "RIFF", 4) && Starts(In, "WEBP", 4, 8))
    Reader = &ReadWebp;
  else if (Starts(In, "II*\0", 4) || Starts(In, "MM\0*", 4) || Starts(In, "II+\0", 4) || Starts(In, "MM\0+", 4))
    Reader = &ReadTiff;
  else if (Starts(In, "GIF87a", 6) || Starts(In, "GIF89a", 6))
    Reader = &ReadGif;
  else if (Starts(In, "BM", 2))
    Reader = &ReadBmp;
  if (!Reader) {
    Why = NotReadable();
    return false;
  }
  if (!Reader(In, Sink, Why)) return false;
  if (!Sink.Reducer) {
    Why = Damaged();
    return false;
  }
  return true;
}

}  // namespace

}  // namespace twinlark::pictures::reader

TWINLARK_PICTURE_EXPORT int twinlark_picture_abi(void) { return TWINLARK_PICTURE_ABI; }

TWINLARK_PICTURE_EXPORT int twinlark_picture_read(const uint8_t* data, size_t size, twinlark_picture_result* out) {
  using namespace twinlark::pictures::reader;
  using twinlark::pictures::TAreaReducer;
  // A caller built for other structures is refused rather than written past.
  if (!out || out->struct_size != sizeof(twinlark_picture_result)) return 0;
  std::memset(out, 0, sizeof *out);
  out->struct_size = sizeof *out;
  TWhy Why;
  try {
    TSink Sink;
    if (data && Read(TBytes{data, size}, Sink, Why)) {
      const TAreaReducer& R = *Sink.Reducer;
      const std::size_t Bytes = std::size_t(R.Width()) * std::size_t(R.Height()) * 3;
      out->rgb = static_cast<std::uint8_t*>(std::malloc(Bytes));
      if (!out->rgb) {
        out->reason = zpr_out_of_memory;
        return 0;
      }
      R.ResultInto(out->rgb);
      out->width = R.Width();
      out->height = R.Height();
      out->stored_width = Sink.StoredWidth;
      out->stored_height = Sink.StoredHeight;
      out->orientation = Sink.Orientation;
      out->camera_data = Sink.CameraData ? 1 : 0;
      out->exif_width = Sink.ExifWidth;
      out->exif_height = Sink.ExifHeight;
      return 1;
    }
    if (!data) Why = NotReadable();
  } catch (const std::bad_alloc&) {
    Why = TWhy{zpr_out_of_memory, {}, 0, 0, 0};
  } catch (...) {
    // Nothing may cross the C interface: whatever else a reader threw, the picture is not read.
    Why = Damaged();
  }
  out->reason = Why.Reason ? Why.Reason : zpr_damaged;
  std::snprintf(out->why, sizeof out->why, "%s", Why.Detail.c_str());
  out->claimed_width = Why.Width;
  out->claimed_height = Why.Height;
  out->claimed_length = Why.Length;
  return 0;
}

TWINLARK_PICTURE_EXPORT void twinlark_picture_free(twinlark_picture_result* out) {
  if (!out) return;
  std::free(out->rgb);
  out->rgb = nullptr;
}
