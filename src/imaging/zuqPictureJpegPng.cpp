// JPEG (decoded straight to about the fingerprint's size by the cosine transform's scaling) and PNG (row by row,
// interlaced passes placed where their pixels belong).

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "imaging/zuqPictureReaderPrivate.h"

namespace twinlark::pictures::reader {

namespace {

struct TJpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX] = {};
  bool Cut = false;
  bool TooManyScans = false;
};

void JpegFail(j_common_ptr C) {
  auto* E = reinterpret_cast<TJpegError*>(C->err);
  C->err->format_message(C, E->Message);
  std::longjmp(E->Jump, 1);
}

void JpegMessage(j_common_ptr C, int Level) {
  auto* E = reinterpret_cast<TJpegError*>(C->err);
  if (Level >= 0) return;
  // The data ends before the picture does: the library would go on with grey rows for whatever size the file
  // claims; the picture is taken as cut off instead.
  // The same where the picture's data stops at a marker before the picture is whole.
  if (C->err->msg_code == JWRN_JPEG_EOF || C->err->msg_code == JWRN_HIT_MARKER) {
    E->Cut = true;
    std::longjmp(E->Jump, 1);
  }
  // A damaged picture warns at each damaged spot; past a few thousand it is no picture.
  if (++C->err->num_warnings > 2000) {
    std::strcpy(E->Message, "too much damaged data");
    std::longjmp(E->Jump, 1);
  }
}

void JpegProgress(j_common_ptr C) {
  if (!C->is_decompressor) return;
  auto* D = reinterpret_cast<j_decompress_ptr>(C);
  if (D->input_scan_number > MaxJpegScans) {
    reinterpret_cast<TJpegError*>(C->err)->TooManyScans = true;
    std::longjmp(reinterpret_cast<TJpegError*>(C->err)->Jump, 1);
  }
}

struct TJpegState {
  TJpegState() { std::memset(&Info, 0, sizeof Info); }
  jpeg_decompress_struct Info;
  TJpegError Error;
  jpeg_progress_mgr Progress;
  ~TJpegState() { jpeg_destroy_decompress(&Info); }
};

}  // namespace

bool ReadJpeg(TBytes In, TSink& Sink, TWhy& Why) {
  TJpegState S;
  std::vector<std::uint8_t> Line, Rgb;
  S.Info.err = jpeg_std_error(&S.Error.Mgr);
  S.Error.Mgr.error_exit = &JpegFail;
  S.Error.Mgr.emit_message = &JpegMessage;
  if (setjmp(S.Error.Jump)) {
    if (S.Error.Cut)
      Why = CutOff();
    else if (S.Error.TooManyScans)
      Why = Damaged("more than " + std::to_string(MaxJpegScans) + " scans");
    else
      Why = Damaged(std::string(S.Error.Message));
    return false;
  }
  jpeg_create_decompress(&S.Info);
  S.Progress.progress_monitor = &JpegProgress;
  S.Info.progress = &S.Progress;
  S.Info.mem->max_memory_to_use = static_cast<long>(DecodeBudget(std::int64_t(In.Size)) - std::int64_t(In.Size));
  jpeg_mem_src(&S.Info, In.Data, static_cast<unsigned long>(In.Size));
  jpeg_save_markers(&S.Info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&S.Info, TRUE);
  const std::int64_t W = S.Info.image_width, H = S.Info.image_height;
  if (W * H > PixelLimit || W * H > PixelBudget(std::int64_t(In.Size))) {
    Why = TooLarge(W, H, In.Size);
    return false;
  }
  // A progressive picture keeps every coefficient of the whole picture until its last scan.
  if (S.Info.progressive_mode) {
    std::int64_t Coefficients = 0;
    for (int c = 0; c < S.Info.num_components; ++c) {
      const jpeg_component_info& K = S.Info.comp_info[c];
      const std::int64_t Bw = (W * K.h_samp_factor + 8 * S.Info.max_h_samp_factor - 1) / (8 * S.Info.max_h_samp_factor);
      const std::int64_t Bh = (H * K.v_samp_factor + 8 * S.Info.max_v_samp_factor - 1) / (8 * S.Info.max_v_samp_factor);
      Coefficients += Bw * Bh * 64;
    }
    if (Coefficients * 2 + std::int64_t(In.Size) > DecodeBudget(std::int64_t(In.Size))) {
      Why = TooLarge(W, H, In.Size);
      return false;
    }
  }
  for (jpeg_saved_marker_ptr M = S.Info.marker_list; M; M = M->next)
    if (M->marker == JPEG_APP0 + 1 && M->data_length > 6 && std::memcmp(M->data, "Exif\0\0", 6) == 0)
      ReadExif(M->data, M->data_length, Sink);
  // The smallest scale whose picture is still at least the fingerprint's size.
  const std::int64_t Long = std::max(W, H);
  S.Info.scale_denom = 8;
  S.Info.scale_num = static_cast<unsigned>(std::clamp<std::int64_t>((GreySide * 8 + Long - 1) / std::max<std::int64_t>(1, Long), 1, 8));
  const bool Cmyk = S.Info.jpeg_color_space == JCS_CMYK || S.Info.jpeg_color_space == JCS_YCCK;
  S.Info.out_color_space = Cmyk ? JCS_CMYK : JCS_RGB;
  S.Info.dct_method = JDCT_ISLOW;
  // The picture is averaged down further anyway: the smoothing of colour and of early progressive blocks would be
  // averaged away.
  S.Info.do_fancy_upsampling = FALSE;
  S.Info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&S.Info);
  const int OW = static_cast<int>(S.Info.output_width), OH = static_cast<int>(S.Info.output_height);
  Sink.Start(static_cast<int>(W), static_cast<int>(H), OW, OH);
  Line.resize(std::size_t(OW) * S.Info.output_components);
  Rgb.resize(std::size_t(OW) * 3);
  // Adobe's CMYK pictures store the inks inverted.
  const bool Inverted = S.Info.saw_Adobe_marker;
  while (S.Info.output_scanline < S.Info.output_height) {
    JSAMPROW Row = Line.data();
    const int Y = static_cast<int>(S.Info.output_scanline);
    if (jpeg_read_scanlines(&S.Info, &Row, 1) != 1) break;
    if (Cmyk) {
      for (int x = 0; x < OW; ++x) {
        const std::uint8_t* P = &Line[std::size_t(x) * 4];
        const unsigned K = Inverted ? P[3] : 255 - P[3];
        for (int c = 0; c < 3; ++c) Rgb[std::size_t(x) * 3 + c] = static_cast<std::uint8_t>((Inverted ? P[c] : 255 - P[c]) * K / 255);
      }
      Sink.Reducer->AddRow(Y, Rgb.data());
    } else {
      Sink.Reducer->AddRow(Y, Line.data());
    }
  }
  // What follows the last row (the end marker, anything appended) is not read: the picture is whole.
  return true;
}

namespace {

struct TPngRead {
  TBytes In;
  std::size_t At = 0;
  char Message[256] = {};
};

void PngRead(png_structp Png, png_bytep Data, png_size_t Length) {
  auto* R = static_cast<TPngRead*>(png_get_io_ptr(Png));
  if (Length > R->In.Size - R->At) {
    std::strcpy(R->Message, "cut off");
    png_longjmp(Png, 2);
  }
  std::memcpy(Data, R->In.Data + R->At, Length);
  R->At += Length;
}

void PngError(png_structp Png, png_const_charp Message) {
  auto* R = static_cast<TPngRead*>(png_get_error_ptr(Png));
  std::snprintf(R->Message, sizeof(R->Message), "%s", Message);
  png_longjmp(Png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

std::string HexOf(const std::string& Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Hex;
  for (const unsigned char C : Bytes) Hex += {Digits[C >> 4], Digits[C & 15]};
  return Hex;
}

std::uint32_t Be32(const std::uint8_t* B) { return std::uint32_t(B[0]) << 24 | B[1] << 16 | B[2] << 8 | B[3]; }

struct TPngState {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngState() { png_destroy_read_struct(&Png, &Info, nullptr); }
};

}  // namespace

bool ReadPng(TBytes In, TSink& Sink, TWhy& Why) {
  // The chunks first: each but the picture data must lie within the file (a few bytes claiming a chunk of a
  // gigabyte would cost that gigabyte), and the picture data's length bounds the size it can hold.
  std::uint64_t Data = 0;
  for (std::size_t At = 8; At + 8 <= In.Size;) {
    const std::uint32_t Length = Be32(In.Data + At);
    const std::string Type(reinterpret_cast<const char*>(In.Data + At + 4), 4);
    if (Type == "IEND") break;
    if (Type == "IDAT") {
      Data += std::min<std::uint64_t>(Length, In.Size - At - 8);
    } else if (At + 12 + std::uint64_t(Length) > In.Size) {
      const bool Letters = std::all_of(Type.cbegin(), Type.cend(), [](char C) {
        return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
      });
      Why = ChunkTooLong(Letters ? Type : "0x" + HexOf(Type), Length);
      return false;
    }
    At += 12 + std::size_t(Length);
  }
  TPngState S;
  TPngRead R{In, 0, {}};
  std::vector<std::uint8_t> Row, Rgb;
  S.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &R, &PngError, &PngWarning);
  if (!S.Png) return Why = Damaged(), false;
  S.Info = png_create_info_struct(S.Png);
  if (!S.Info) return Why = Damaged(), false;
  if (setjmp(png_jmpbuf(S.Png))) {
    Why = std::strcmp(R.Message, "cut off") == 0 ? CutOff() : Damaged(R.Message);
    return false;
  }
  png_set_read_fn(S.Png, &R, &PngRead);
  png_set_user_limits(S.Png, 1u << 20, 1u << 20);
  png_set_chunk_malloc_max(S.Png, static_cast<png_alloc_size_t>(DecodeBudget(std::int64_t(In.Size))));
  // The checksums are not the picture: a picture whose ancillary chunk is damaged is still read.
  png_set_crc_action(S.Png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(S.Png, S.Info);
  png_uint_32 W = 0, H = 0;
  int Depth = 0, Colour = 0, Interlace = 0;
  png_get_IHDR(S.Png, S.Info, &W, &H, &Depth, &Colour, &Interlace, nullptr, nullptr);
  const int Channels = png_get_channels(S.Png, S.Info);
  // Deflate gives at most 1,032 bytes for one: the rows the picture claims must fit in what its data can give.
  const std::uint64_t RowBytes = (std::uint64_t(W) * Channels * Depth + 7) / 8 + 1;
  if (std::int64_t(W) * H > PixelLimit || std::int64_t(W) * H > PixelBudget(std::int64_t(In.Size)) ||
      RowBytes * H > Data * 1032 + 64) {
    Why = TooLarge(W, H, In.Size);
    return false;
  }
  png_uint_32 ExifLength = 0;
  png_bytep Exif = nullptr;
  if (png_get_eXIf_1(S.Png, S.Info, &ExifLength, &Exif) && Exif) ReadExif(Exif, ExifLength, Sink);
  png_set_expand(S.Png);
  png_set_strip_16(S.Png);
  png_set_gray_to_rgb(S.Png);
  png_read_update_info(S.Png, S.Info);
  const int Out = png_get_channels(S.Png, S.Info);
  Sink.Start(static_cast<int>(W), static_cast<int>(H));
  Row.resize(png_get_rowbytes(S.Png, S.Info));
  Rgb.resize(std::size_t(W) * 3);
  // Without the library's interlace handling each pass comes as its own small picture: its pixels are placed where
  // they belong, so only one row is ever held.
  static const int XStart[7] = {0, 4, 0, 2, 0, 1, 0}, XStep[7] = {8, 8, 4, 4, 2, 2, 1};
  static const int YStart[7] = {0, 0, 4, 0, 2, 0, 1}, YStep[7] = {8, 8, 8, 4, 4, 2, 2};
  const int Passes = Interlace == PNG_INTERLACE_ADAM7 ? 7 : 1;
  for (int p = 0; p < Passes; ++p) {
    const int X0 = Passes == 1 ? 0 : XStart[p], DX = Passes == 1 ? 1 : XStep[p];
    const int Y0 = Passes == 1 ? 0 : YStart[p], DY = Passes == 1 ? 1 : YStep[p];
    const int Cols = int((std::int64_t(W) - X0 + DX - 1) / DX), Rows = int((std::int64_t(H) - Y0 + DY - 1) / DY);
    if (Cols <= 0 || Rows <= 0) continue;
    for (int r = 0; r < Rows; ++r) {
      png_read_row(S.Png, Row.data(), nullptr);
      const std::uint8_t* Px = Row.data();
      if (Out == 4) {
        OnWhite(Row.data(), Cols, Rgb.data());
        Px = Rgb.data();
      }
      Sink.Reducer->AddPixels(Y0 + r * DY, X0, DX, Cols, Px);
    }
  }
  return true;
}

}  // namespace twinlark::pictures::reader
