// WebP (decoded straight to about the fingerprint's size by the library's own area scaling) and TIFF (row by row
// where the layout allows, else a strip or tile at a time through the library's colour conversion).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/zuqPictureReaderPrivate.h"

namespace twinlark::pictures::reader {

// Demuxes the whole file, reads the EXIF block and the first frame's features, checks the size
// against the limits, decodes to RGBA (scaled by the library where the picture is larger than the
// fingerprint needs), and feeds each row, seen on white, to the reducer.
bool ReadWebp(TBytes In, TSink& Sink, TWhy& Why) {
  const WebPData Data{In.Data, In.Size};
  WebPDemuxState State = WEBP_DEMUX_PARSING_HEADER;
  // The partial demuxer also parses an incomplete file, so State tells whether the file was whole:
  // anything short of WEBP_DEMUX_DONE is refused as cut off below.
  WebPDemuxer* Demux = WebPDemuxPartial(&Data, &State);
  if (!Demux) return Why = Damaged(), false;
  // Deletes the demuxer on every return from here on.
  struct TClose {
    WebPDemuxer* D;
    ~TClose() { WebPDemuxDelete(D); }
  } Close{Demux};
  if (State != WEBP_DEMUX_DONE) return Why = CutOff(), false;
  WebPChunkIterator Chunk;
  // Only the first EXIF chunk is read. It sets the orientation and camera data in Sink before any
  // row is added.
  if (WebPDemuxGetChunk(Demux, "EXIF", 1, &Chunk)) {
    ReadExif(Chunk.chunk.bytes, Chunk.chunk.size, Sink);
    WebPDemuxReleaseChunkIterator(&Chunk);
  }
  // An animation is seen by its first frame.
  WebPIterator Frame;
  if (!WebPDemuxGetFrame(Demux, 1, &Frame)) return Why = Damaged(), false;
  // The frame's bytes are taken before the iterator is released; they point into the demuxed data
  // held by Demux, which lives to the end of the function.
  const std::uint8_t* Bytes = Frame.fragment.bytes;
  const std::size_t Size = Frame.fragment.size;
  WebPDemuxReleaseIterator(&Frame);
  WebPDecoderConfig Config;
  if (!WebPInitDecoderConfig(&Config) || WebPGetFeatures(Bytes, Size, &Config.input) != VP8_STATUS_OK)
    return Why = Damaged(), false;
  const std::int64_t W = Config.input.width, H = Config.input.height;
  // A lossless picture is held whole by the library while it is decoded, a lossy one's transparency too.
  const std::int64_t Held = Config.input.format == 2 ? 4 * W * H : Config.input.has_alpha ? W * H : 0;
  // Three tests: a fixed pixel limit, a pixel budget scaled by the file's length, and the memory
  // held plus the file against a decode budget scaled by that length.
  if (W * H > PixelLimit || W * H > PixelBudget(std::int64_t(In.Size)) ||
      Held + std::int64_t(In.Size) > DecodeBudget(std::int64_t(In.Size))) {
    Why = TooLarge(W, H, In.Size);
    return false;
  }
  int OW = 0, OH = 0;
  // Scaling is asked only when the size for GreySide is smaller on some side; otherwise the
  // library decodes at the stored size.
  TAreaReducer::SizeFor(static_cast<int>(W), static_cast<int>(H), GreySide, OW, OH);
  if (OW < W || OH < H) {
    Config.options.use_scaling = 1;
    Config.options.scaled_width = OW;
    Config.options.scaled_height = OH;
  }
  // RGBA output, so transparent pixels can be laid on white by OnWhite.
  Config.output.colorspace = MODE_RGBA;
  const VP8StatusCode Status = WebPDecode(Bytes, Size, &Config);
  // Frees the decoder's output on every return, the failing ones included.
  struct TFree {
    WebPDecBuffer* B;
    ~TFree() { WebPFreeDecBuffer(B); }
  } Free{&Config.output};
  // Too few bytes counts as a cut-off file; every other failing status counts as damage.
  if (Status != VP8_STATUS_OK)
    return Why = Status == VP8_STATUS_NOT_ENOUGH_DATA ? CutOff() : Damaged(), false;
  const WebPRGBABuffer& Out = Config.output.u.RGBA;
  const int DW = Config.output.width, DH = Config.output.height;
  // The stored size goes with the possibly smaller decoded size, so the reducer knows both. Start
  // comes before the first AddRow.
  Sink.Start(static_cast<int>(W), static_cast<int>(H), DW, DH);
  std::vector<std::uint8_t> Rgb(std::size_t(DW) * 3);
  for (int y = 0; y < DH; ++y) {
    // Rows are reached through the stride, not through DW * 4.
    OnWhite(Out.rgba + std::size_t(y) * Out.stride, DW, Rgb.data());
    Sink.Reducer->AddRow(y, Rgb.data());
  }
  return true;
}

namespace {

// The file in memory as libtiff reads it. At is the read position and may lie past the end after a
// seek. Message keeps the library's first error.
struct TTiffIo {
  TBytes In;
  std::uint64_t At = 0;
  char Message[256] = {};
};

// Copies what is left, at most N bytes. With Size 100, At 90 and N 20, it copies 10 bytes, and
// returns 0 once At reaches the end.
tmsize_t TiffRead(thandle_t H, void* Buf, tmsize_t N) {
  auto* Io = static_cast<TTiffIo*>(H);
  if (N <= 0 || Io->At >= Io->In.Size) return 0;
  const std::uint64_t Take = std::min<std::uint64_t>(std::uint64_t(N), Io->In.Size - Io->At);
  std::memcpy(Buf, Io->In.Data + Io->At, Take);
  Io->At += Take;
  return static_cast<tmsize_t>(Take);
}
// The file is opened for reading only, so every write fails.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t H, toff_t Off, int Whence) {
  auto* Io = static_cast<TTiffIo*>(H);
  const std::uint64_t Base = Whence == SEEK_CUR ? Io->At : Whence == SEEK_END ? Io->In.Size : 0;
  // The position is not bounded here. A seek past the end just makes the next read return 0.
  Io->At = Base + Off;
  return Io->At;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t H) { return static_cast<TTiffIo*>(H)->In.Size; }
// No mapping: every read goes through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* User, const char*, const char* Format, va_list Args) {
  auto* Io = static_cast<TTiffIo*>(User);
  // Only the first error is kept, cut to 255 characters; later ones are dropped.
  if (!Io->Message[0]) std::vsnprintf(Io->Message, sizeof(Io->Message), Format, Args);
  return 1;
}
// Warnings are dropped.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// Opens the bytes through the callbacks with a cap on any one allocation, reads the size and
// layout tags, and checks the limits. Common layouts are then decoded here a row at a time; any
// other goes through the library's RGBA conversion by tile or strip.
bool ReadTiff(TBytes In, TSink& Sink, TWhy& Why) {
  TTiffIo Io{In, 0, {}};
  TIFFOpenOptions* Options = TIFFOpenOptionsAlloc();
  // No single allocation may exceed half the decode budget for this file's length.
  TIFFOpenOptionsSetMaxSingleMemAlloc(Options, static_cast<tmsize_t>(DecodeBudget(std::int64_t(In.Size)) / 2));
  TIFFOpenOptionsSetErrorHandlerExtR(Options, &TiffError, &Io);
  TIFFOpenOptionsSetWarningHandlerExtR(Options, &TiffQuiet, nullptr);
  TIFF* T = TIFFClientOpenExt("picture", "rm", &Io, &TiffRead, &TiffWrite, &TiffSeek, &TiffClose, &TiffSize, &TiffMap,
                              &TiffUnmap, Options);
  TIFFOpenOptionsFree(Options);
  // The reason carries the library's first message, which may be empty.
  const auto Fail = [&]() {
    Why = Damaged(std::string(Io.Message));
    return false;
  };
  if (!T) return Fail();
  // Closes the TIFF on every return from here on.
  struct TClose {
    TIFF* T;
    ~TClose() { TIFFClose(T); }
  } Close{T};
  std::uint32_t W = 0, H = 0;
  std::uint16_t Spp = 1, Bps = 1, Photometric = 0, Planar = PLANARCONFIG_CONTIG, Orientation = ORIENTATION_TOPLEFT,
                Compression = COMPRESSION_NONE;
  if (!TIFFGetField(T, TIFFTAG_IMAGEWIDTH, &W) || !TIFFGetField(T, TIFFTAG_IMAGELENGTH, &H) || W == 0 || H == 0)
    return Fail();
  TIFFGetFieldDefaulted(T, TIFFTAG_SAMPLESPERPIXEL, &Spp);
  TIFFGetFieldDefaulted(T, TIFFTAG_BITSPERSAMPLE, &Bps);
  TIFFGetFieldDefaulted(T, TIFFTAG_PLANARCONFIG, &Planar);
  TIFFGetFieldDefaulted(T, TIFFTAG_ORIENTATION, &Orientation);
  TIFFGetFieldDefaulted(T, TIFFTAG_COMPRESSION, &Compression);
  // Photometric has no default taken. Without it, neither the JPEG colour mode nor the row-by-row
  // path is used.
  const bool HasPhotometric = TIFFGetField(T, TIFFTAG_PHOTOMETRIC, &Photometric);
  // The size is checked before any pixel is read.
  if (std::int64_t(W) * H > PixelLimit || std::int64_t(W) * H > PixelBudget(std::int64_t(In.Size))) {
    Why = TooLarge(W, H, In.Size);
    return false;
  }
  char* Text = nullptr;
  toff_t ExifDir = 0;
  // A make, a model or an EXIF directory marks camera data; the values themselves are not used.
  if (TIFFGetField(T, TIFFTAG_MAKE, &Text) || TIFFGetField(T, TIFFTAG_MODEL, &Text) ||
      TIFFGetField(T, TIFFTAG_EXIFIFD, &ExifDir))
    Sink.CameraData = true;
  // An orientation outside 1-8 leaves the sink's own value.
  if (Orientation >= 1 && Orientation <= 8) Sink.Orientation = Orientation;
  // JPEG-compressed YCbCr is converted to RGB by the codec, so it is handled as RGB below.
  if (HasPhotometric && Compression == COMPRESSION_JPEG && Photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(T, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    Photometric = PHOTOMETRIC_RGB;
  }
  std::uint16_t Extra = 0, *ExtraKinds = nullptr;
  TIFFGetField(T, TIFFTAG_EXTRASAMPLES, &Extra, &ExtraKinds);
  // Base is the colour samples per pixel: 3 for RGB, 1 for grey and palette.
  const int Base = Photometric == PHOTOMETRIC_RGB ? 3 : 1;
  // One alpha sample may follow the colour samples. For example, 8-bit RGBA in strips, with Spp 4
  // = Base + 1, is simple, while a tiled or planar picture is not.
  const bool Simple = HasPhotometric && !TIFFIsTiled(T) && Planar == PLANARCONFIG_CONTIG &&
                      (Photometric == PHOTOMETRIC_MINISBLACK || Photometric == PHOTOMETRIC_MINISWHITE ||
                       Photometric == PHOTOMETRIC_RGB || Photometric == PHOTOMETRIC_PALETTE) &&
                      Spp >= Base && Spp <= Base + 1 &&
                      (Bps == 8 || Bps == 16 || (Base == 1 && Spp == 1 && (Bps == 1 || Bps == 2 || Bps == 4)));
  std::vector<std::uint8_t> Rgb(std::size_t(W) * 3);
  if (Simple) {
    std::uint16_t *Red = nullptr, *Green = nullptr, *Blue = nullptr;
    // Palette entries are 16-bit, and only their top byte is kept.
    if (Photometric == PHOTOMETRIC_PALETTE && !TIFFGetField(T, TIFFTAG_COLORMAP, &Red, &Green, &Blue)) return Fail();
    const bool Alpha = Spp == Base + 1;
    const bool Premultiplied = Alpha && Extra > 0 && ExtraKinds && ExtraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    const tmsize_t LineSize = TIFFScanlineSize(T);
    if (LineSize <= 0) return Fail();
    std::vector<std::uint8_t> Line(static_cast<std::size_t>(LineSize));
    std::vector<std::uint8_t> Rgba(std::size_t(W) * 4);
    Sink.Start(static_cast<int>(W), static_cast<int>(H));
    // Levels is the largest sample value: 1 for 1 bit, 15 for 4 bits, 255 for 8. The min keeps the
    // shift below 32.
    const std::uint32_t Levels = (1u << std::min<int>(Bps, 16)) - 1;
    for (std::uint32_t y = 0; y < H; ++y) {
      if (TIFFReadScanline(T, Line.data(), y, 0) < 0) return Fail();
      // Packed samples are read from the most significant bit. With Bps 4 and i 3, Bit is 12,
      // giving byte 1 shifted by 0, its low nibble.
      const auto Sample = [&](std::size_t i) -> std::uint32_t {
        if (Bps == 8) return Line[i];
        if (Bps == 16) {
          std::uint16_t V;
          std::memcpy(&V, &Line[2 * i], 2);
          return V;
        }
        const std::size_t Bit = i * Bps;
        return (Line[Bit / 8] >> (8 - Bps - Bit % 8)) & Levels;
      };
      // Samples of 16 bits keep their top byte, and depths below 8 are stretched. At 4 bits, 15
      // becomes 255 and 7 becomes 119.
      const auto To8 = [&](std::uint32_t V) -> std::uint8_t {
        return static_cast<std::uint8_t>(Bps == 16 ? V >> 8 : Bps == 8 ? V : V * 255 / Levels);
      };
      for (std::uint32_t x = 0; x < W; ++x) {
        std::uint8_t* P = &Rgba[std::size_t(x) * 4];
        const std::size_t S0 = std::size_t(x) * Spp;
        if (Photometric == PHOTOMETRIC_PALETTE) {
          const std::uint32_t I = std::min(Sample(S0), Levels);
          P[0] = static_cast<std::uint8_t>(Red[I] >> 8), P[1] = static_cast<std::uint8_t>(Green[I] >> 8),
          P[2] = static_cast<std::uint8_t>(Blue[I] >> 8);
        } else if (Base == 3) {
          for (int c = 0; c < 3; ++c) P[c] = To8(Sample(S0 + c));
        } else {
          std::uint8_t G = To8(Sample(S0));
          // MinIsWhite stores grey inverted.
          if (Photometric == PHOTOMETRIC_MINISWHITE) G = 255 - G;
          P[0] = P[1] = P[2] = G;
        }
        P[3] = Alpha ? To8(Sample(S0 + Base)) : 255;
        // Associated alpha already scales the colour, so adding 255 − A lays it on white: 100 with
        // A 128 becomes 227. Alpha is then made 255 so OnWhite leaves the pixel alone.
        if (Premultiplied) {
          for (int c = 0; c < 3; ++c) P[c] = static_cast<std::uint8_t>(std::min(255, P[c] + 255 - P[3]));
          P[3] = 255;
        }
      }
      OnWhite(Rgba.data(), static_cast<int>(W), Rgb.data());
      Sink.Reducer->AddRow(static_cast<int>(y), Rgb.data());
    }
    return true;
  }
  // Any other layout through the library's conversion, one strip or tile at a time (given bottom row first).
  char Message[1024] = {};
  if (!TIFFRGBAImageOK(T, Message)) {
    Why = Damaged(std::string(Message));
    return false;
  }
  Sink.Start(static_cast<int>(W), static_cast<int>(H));
  // The library's conversion turns the picture upright itself.
  Sink.Orientation = 1;
  // Half the decode budget is the room for one tile or strip at 4 bytes a pixel.
  const std::int64_t Room = DecodeBudget(std::int64_t(In.Size)) / 2;
  if (TIFFIsTiled(T)) {
    std::uint32_t TW = 0, TH = 0;
    TIFFGetField(T, TIFFTAG_TILEWIDTH, &TW);
    TIFFGetField(T, TIFFTAG_TILELENGTH, &TH);
    // A 256 × 256 tile needs 262,144 bytes.
    if (TW == 0 || TH == 0 || std::int64_t(TW) * TH * 4 > Room) return Why = TooLarge(W, H, In.Size), false;
    std::vector<std::uint32_t> Tile(std::size_t(TW) * TH);
    std::vector<std::uint8_t> Rgba(std::size_t(TW) * 4);
    for (std::uint32_t Ty = 0; Ty < H; Ty += TH)
      for (std::uint32_t Tx = 0; Tx < W; Tx += TW) {
        if (!TIFFReadRGBATile(T, Tx, Ty, Tile.data())) return Fail();
        // Tiles on the right and bottom edges are cut to the picture.
        const std::uint32_t Rows = std::min(TH, H - Ty), Cols = std::min(TW, W - Tx);
        for (std::uint32_t r = 0; r < Rows; ++r) {
          // Row r is taken from row TH − 1 − r of the tile buffer.
          const std::uint32_t* Src = &Tile[std::size_t(TH - 1 - r) * TW];
          for (std::uint32_t x = 0; x < Cols; ++x) {
            Rgba[x * 4] = TIFFGetR(Src[x]), Rgba[x * 4 + 1] = TIFFGetG(Src[x]), Rgba[x * 4 + 2] = TIFFGetB(Src[x]);
            Rgba[x * 4 + 3] = TIFFGetA(Src[x]);
          }
          OnWhite(Rgba.data(), static_cast<int>(Cols), Rgb.data());
          // A tile gives only part of a row: Cols pixels starting at column Tx.
          Sink.Reducer->AddPixels(static_cast<int>(Ty + r), static_cast<int>(Tx), 1, static_cast<int>(Cols), Rgb.data());
        }
      }
    return true;
  }
  std::uint32_t PerStrip = H;
  TIFFGetFieldDefaulted(T, TIFFTAG_ROWSPERSTRIP, &PerStrip);
  // A missing or huge rows-per-strip value means one strip. With H 1000 and 4294967295, the value
  // becomes 1000.
  PerStrip = std::clamp<std::uint32_t>(PerStrip, 1, H);
  if (std::int64_t(W) * PerStrip * 4 > Room) return Why = TooLarge(W, H, In.Size), false;
  std::vector<std::uint32_t> Strip(std::size_t(W) * PerStrip);
  std::vector<std::uint8_t> Rgba(std::size_t(W) * 4);
  for (std::uint32_t Sy = 0; Sy < H; Sy += PerStrip) {
    if (!TIFFReadRGBAStrip(T, Sy, Strip.data())) return Fail();
    const std::uint32_t Rows = std::min(PerStrip, H - Sy);
    for (std::uint32_t r = 0; r < Rows; ++r) {
      // The last strip may be shorter, so rows are flipped within Rows. With 16 rows per strip and
      // H 40, the last strip has 8 rows, and row r is read from 7 − r.
      const std::uint32_t* Src = &Strip[std::size_t(Rows - 1 - r) * W];
      for (std::uint32_t x = 0; x < W; ++x) {
        Rgba[x * 4] = TIFFGetR(Src[x]), Rgba[x * 4 + 1] = TIFFGetG(Src[x]), Rgba[x * 4 + 2] = TIFFGetB(Src[x]);
        Rgba[x * 4 + 3] = TIFFGetA(Src[x]);
      }
      OnWhite(Rgba.data(), static_cast<int>(W), Rgb.data());
      Sink.Reducer->AddRow(static_cast<int>(Sy + r), Rgb.data());
    }
  }
  return true;
}

}  // namespace twinlark::pictures::reader
