// GIF (the first frame on its screen, row by row, interlaced rows placed where they belong) and BMP (read here: rows
// of any depth, the two run-length codings, bottom-up or top-down).
#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "imaging/zuqPictureReaderPrivate.h"

namespace twinlark::pictures::reader {

namespace {

// The whole file in memory as giflib's input; At is how far the read callback has handed it out,
// never past In.Size.
struct TGifIo {
  TBytes In;
  std::size_t At = 0;
};

// Hands out at most N bytes from At and fewer at the end (0 once all is read), so a cut-off file
// shows giflib a short read; a negative N takes nothing.
int GifRead(GifFileType* G, GifByteType* Buf, int N) {
  auto* Io = static_cast<TGifIo*>(G->UserData);
  const std::size_t Take = std::min<std::size_t>(std::size_t(std::max(N, 0)), Io->In.Size - Io->At);
  std::memcpy(Buf, Io->In.Data + Io->At, Take);
  Io->At += Take;
  return static_cast<int>(Take);
}

}  // namespace

// Skips records up to the first image descriptor, noting a transparent index from the extensions
// on the way, then reduces that one frame onto its screen and returns; later frames are never
// read.
bool ReadGif(TBytes In, TSink& Sink, TWhy& Why) {
  TGifIo Io{In, 0};
  int Error = 0;
  GifFileType* G = DGifOpen(&Io, &GifRead, &Error);
  if (!G) return Why = Damaged(std::string(GifErrorString(Error))), false;
  // Closes the giflib handle on every return below, the early Fail returns included.
  struct TClose {
    GifFileType* G;
    ~TClose() { DGifCloseFile(G, nullptr); }
  } Close{G};
  // A failed read or an early end means the file is cut off; any other giflib error is damage,
  // named with giflib's own text.
  const auto Fail = [&]() {
    Why = G->Error == D_GIF_ERR_READ_FAILED || G->Error == D_GIF_ERR_EOF_TOO_SOON ? CutOff()
                                                                              : Damaged(std::string(GifErrorString(G->Error)));
    return false;
  };
  // -1 matches no index; a later graphics control extension replaces an earlier one's index.
  int Transparent = -1;
  for (;;) {
    GifRecordType Record;
    if (DGifGetRecordType(G, &Record) == GIF_ERROR) return Fail();
    if (Record == TERMINATE_RECORD_TYPE) return Why = Damaged(), false;
    if (Record == EXTENSION_RECORD_TYPE) {
      int Code = 0;
      GifByteType* Ext = nullptr;
      if (DGifGetExtension(G, &Code, &Ext) == GIF_ERROR) return Fail();
      // Ext[0] is the block's length; bit 0 of Ext[1] says a transparent index is given, and
      // Ext[4] is that index.
      if (Code == GRAPHICS_EXT_FUNC_CODE && Ext && Ext[0] >= 4 && (Ext[1] & 1)) Transparent = Ext[4];
      // The remaining sub-blocks are read and dropped; giflib sets Ext to null after the last.
      while (Ext) {
        if (DGifGetExtensionNext(G, &Ext) == GIF_ERROR) return Fail();
      }
      continue;
    }
    if (Record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(G) == GIF_ERROR) return Fail();
    const GifImageDesc& D = G->Image;
    // The frame's own colour map wins over the screen's.
    const ColorMapObject* Map = D.ColorMap ? D.ColorMap : G->SColorMap;
    if (!Map || D.Width <= 0 || D.Height <= 0) return Why = Damaged(), false;
    // The screen grows to hold a frame that reaches past it: a 100 x 100 screen with a frame at
    // Left 90 and 20 wide gives W = 110.
    const std::int64_t W = std::max<std::int64_t>(G->SWidth, std::int64_t(D.Left) + D.Width);
    const std::int64_t H = std::max<std::int64_t>(G->SHeight, std::int64_t(D.Top) + D.Height);
    // Each code of the picture data gives at most 4,096 pixels, and takes at least a byte and a half.
    if (W * H > PixelLimit || W * H > PixelBudget(std::int64_t(In.Size)) ||
        std::int64_t(D.Width) * D.Height > 2731 * std::int64_t(In.Size) + 4096) {
      Why = TooLarge(W, H, In.Size);
      return false;
    }
    Sink.Start(static_cast<int>(W), static_cast<int>(H));
    // Rgb starts every row white, so columns left and right of the frame stay white.
    std::vector<std::uint8_t> White(std::size_t(W) * 3, 255), Rgb(std::size_t(W) * 3, 255);
    std::vector<GifPixelType> Line(std::size_t(D.Width));
    // The screen around the frame is seen as background (white, as a transparent picture is).
    for (std::int64_t y = 0; y < H; ++y)
      if (y < D.Top || y >= std::int64_t(D.Top) + D.Height) Sink.Reducer->AddRow(static_cast<int>(y), White.data());
    // The four interlace passes: rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3,
    // 5, ....
    static const int Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
    int Pass = 0, Next = 0;
    for (int r = 0; r < D.Height; ++r) {
      int Row = r;
      if (D.Interlace) {
        while (Next >= D.Height && Pass < 3) Next = Start[++Pass];
        Row = Next;
        Next += Step[Pass];
      }
      // Rows are decoded in file order; Row says where each belongs.
      if (DGifGetLine(G, Line.data(), D.Width) == GIF_ERROR) return Fail();
      std::fill(Rgb.begin(), Rgb.end(), 255);
      for (int x = 0; x < D.Width; ++x) {
        const int I = Line[std::size_t(x)];
        // A transparent index, or one past the colour map, leaves the pixel white.
        if (I == Transparent || I >= Map->ColorCount) continue;
        std::uint8_t* P = &Rgb[(std::size_t(D.Left) + x) * 3];
        P[0] = Map->Colors[I].Red, P[1] = Map->Colors[I].Green, P[2] = Map->Colors[I].Blue;
      }
      // The frame's rows are placed on the screen below its top edge.
      Sink.Reducer->AddRow(D.Top + Row, Rgb.data());
    }
    return true;
  }
}

namespace {

// BMP fields are little-endian; the caller makes sure the bytes are there.
std::uint32_t Le16(const std::uint8_t* B) { return B[0] | B[1] << 8; }
std::uint32_t Le32(const std::uint8_t* B) { return Le16(B) | Le16(B + 2) << 16; }

// A channel given by a bit mask, scaled to eight bits.
struct TMask {
  std::uint32_t Mask = 0;
  int Shift = 0, Bits = 0;
  // Shift is the lowest set bit and Bits the run of set bits from it: 0x03E0 gives Shift 5 and
  // Bits 5. A zero mask leaves the channel absent.
  explicit TMask(std::uint32_t M) : Mask(M) {
    if (!M) return;
    while (!((M >> Shift) & 1)) ++Shift;
    while (Bits < 32 - Shift && ((M >> (Shift + Bits)) & 1)) ++Bits;
  }
  // A 5-bit channel of 31 gives 255 and one of 16 gives 16 * 255 / 31 = 131; an absent channel
  // gives Default.
  std::uint8_t Of(std::uint32_t V, std::uint8_t Default) const {
    if (!Mask) return Default;
    const std::uint32_t X = (V & Mask) >> Shift, Max = Bits >= 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
    return static_cast<std::uint8_t>(std::uint64_t(X) * 255 / std::max(1u, Max));
  }
};

}  // namespace

// The file header holds the pixel offset at byte 10 and the info header's size at 14; a 12-byte
// header has 16-bit fields and 3-byte palette entries, a larger one signed 32-bit sizes.
bool ReadBmp(TBytes In, TSink& Sink, TWhy& Why) {
  const std::uint8_t* B = In.Data;
  // 26 bytes reach the last field the 12-byte header is read for.
  if (In.Size < 26) return Why = CutOff(), false;
  const std::uint32_t Offset = Le32(B + 10), Header = Le32(B + 14);
  std::int64_t W = 0, H = 0;
  std::uint32_t Bpp = 0, Coding = 0, Used = 0, RMask = 0, GMask = 0, BMask = 0, AMask = 0;
  int PaletteEntry = 4;
  if (Header == 12) {
    W = Le16(B + 18), H = Le16(B + 20), Bpp = Le16(B + 24), PaletteEntry = 3;
  } else if (Header >= 40 && In.Size >= 14 + std::size_t(Header)) {
    W = std::int32_t(Le32(B + 18)), H = std::int32_t(Le32(B + 22)), Bpp = Le16(B + 28);
    Coding = Le32(B + 30), Used = Le32(B + 46);
    std::size_t Masks = 54;
    // Codings 3 and 6 give their channels by masks, read from byte 54; after a 40-byte header they
    // follow it, hence the 12 more bytes it must hold.
    if (Coding == 3 || Coding == 6) {
      if (Header == 40 && In.Size < 54 + 12) return Why = CutOff(), false;
      RMask = Le32(B + Masks), GMask = Le32(B + Masks + 4), BMask = Le32(B + Masks + 8);
      if (Coding == 6 || Header >= 56) AMask = Header >= 56 || Coding == 6 ? Le32(B + Masks + 12) : 0;
    } else if (Header >= 56 && Bpp == 32) {
      AMask = 0;  // a plain 32-bit picture's fourth byte is no transparency unless a mask says so
    }
  } else {
    return Why = NotReadable(), false;
  }
  // A negative height means the rows are stored top-down.
  const bool TopDown = H < 0;
  H = std::abs(H);
  // Coding 1 is 8-bit run-length, coding 2 the 4-bit one, each only at its own depth.
  if (W <= 0 || H <= 0 || !(Bpp == 1 || Bpp == 4 || Bpp == 8 || Bpp == 16 || Bpp == 24 || Bpp == 32) ||
      !(Coding == 0 || Coding == 1 || Coding == 2 || Coding == 3 || Coding == 6) ||
      (Coding == 1 && Bpp != 8) || (Coding == 2 && Bpp != 4))
    return Why = NotReadable(), false;
  if (W * H > PixelLimit || W * H > PixelBudget(std::int64_t(In.Size))) return Why = TooLarge(W, H, In.Size), false;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
  // bytes.
  const std::int64_t Stride = (W * Bpp + 31) / 32 * 4;
  // An uncoded picture is its rows: a file whose bytes cannot hold them claims a size it does not have.
  if ((Coding == 0 || Coding == 3 || Coding == 6) && std::int64_t(Offset) + Stride * H > std::int64_t(In.Size))
    return Why = TooLarge(W, H, In.Size), false;
  if (Offset >= In.Size) return Why = CutOff(), false;
  // The palette.
  std::vector<std::uint8_t> Palette(256 * 3, 0);
  // Palette entries follow the header (and the three masks a 40-byte header with coding 3 keeps
  // there), blue first; Used, else 2^Bpp, capped at 256, and entries past the file's end stay
  // black.
  if (Bpp <= 8) {
    const std::size_t At = 14 + std::size_t(Header) + (Header == 40 && Coding == 3 ? 12 : 0);
    const std::uint32_t Count = std::min<std::uint32_t>(Used ? Used : 1u << Bpp, 256);
    for (std::uint32_t i = 0; i < Count && At + (i + 1) * PaletteEntry <= In.Size; ++i)
      for (int c = 0; c < 3; ++c) Palette[i * 3 + c] = B[At + i * PaletteEntry + 2 - c];
  }
  // An uncoded 16-bit picture is five bits each of red, green and blue.
  if (Bpp == 16 && Coding == 0) RMask = 0x7C00, GMask = 0x03E0, BMask = 0x001F;
  const TMask MR(RMask), MG(GMask), MB(BMask), MA(AMask);
  Sink.Start(static_cast<int>(W), static_cast<int>(H));
  std::vector<std::uint8_t> Rgba(std::size_t(W) * 4), Rgb(std::size_t(W) * 3);
  // Rows are stored bottom-up unless TopDown: with H 10, stored row 0 is picture row 9.
  const auto Emit = [&](std::int64_t StoredRow) {
    OnWhite(Rgba.data(), static_cast<int>(W), Rgb.data());
    Sink.Reducer->AddRow(static_cast<int>(TopDown ? StoredRow : H - 1 - StoredRow), Rgb.data());
  };
  // The index is masked to the 256-entry palette; palette colours are opaque.
  const auto Index = [&](std::uint8_t* P, unsigned I) {
    std::memcpy(P, &Palette[std::size_t(I & 255) * 3], 3);
    P[3] = 255;
  };
  if (Coding == 1 || Coding == 2) {
    // Runs and literal pieces of palette indexes; what a jump or an early end leaves out stays the first colour.
    std::int64_t Row = 0, X = 0;
    std::size_t At = Offset;
    const auto Clear = [&]() {
      for (std::int64_t x = 0; x < W; ++x) Index(&Rgba[std::size_t(x) * 4], 0);
    };
    Clear();
    // Pixels past the row's end are counted but dropped.
    const auto Put = [&](unsigned I) {
      if (X < W) Index(&Rgba[std::size_t(X) * 4], I);
      ++X;
    };
    bool End = false;
    while (!End && Row < H && At + 2 <= In.Size) {
      const unsigned N = B[At], V = B[At + 1];
      At += 2;
      if (N) {
        // A run repeats V; in 4-bit coding it alternates V's high and low nibble.
        for (unsigned k = 0; k < N; ++k) Put(Coding == 1 ? V : (k & 1 ? V & 15 : V >> 4));
        continue;
      }
      // Escape 0 ends the row, 1 ends the picture after emitting the current row, 2 is a jump of
      // Right columns and Down rows.
      if (V == 0 || V == 1 || V == 2) {
        std::int64_t Down = 1, Right = 0;
        if (V == 1) End = true;
        if (V == 2) {
          if (At + 2 > In.Size) break;
          Right = B[At], Down = B[At + 1];
          At += 2;
          if (Down == 0) {
            X += Right;
            continue;
          }
        }
        // Each row passed is emitted and cleared, so rows a jump skips keep the first colour.
        for (std::int64_t k = 0; k < Down && Row < H; ++k) {
          Emit(Row++);
          Clear();
        }
        // After a jump the column moves on by Right: from column 5, a jump of (3, 2) goes on at
        // column 8 two rows lower; the end of a row starts the next at 0.
        X = Right ? X + Right : 0;
        continue;
      }
      // A literal piece of V indexes takes V bytes, or (V + 1) / 2 in 4-bit coding, padded to an
      // even count: 5 nibbles take 3 bytes and advance 4.
      const std::size_t Bytes = Coding == 1 ? V : (V + 1) / 2;
      if (At + Bytes > In.Size) break;
      for (unsigned k = 0; k < V; ++k) Put(Coding == 1 ? B[At + k] : (k & 1 ? B[At + k / 2] & 15 : B[At + k / 2] >> 4));
      At += (Bytes + 1) & ~std::size_t(1);
    }
    // Rows an early end never reached are emitted in the first colour.
    while (Row < H) {
      Emit(Row++);
      Clear();
    }
    return true;
  }
  for (std::int64_t r = 0; r < H; ++r) {
    // The size check above guarantees every row lies within the file.
    const std::uint8_t* L = B + Offset + r * Stride;
    for (std::int64_t x = 0; x < W; ++x) {
      std::uint8_t* P = &Rgba[std::size_t(x) * 4];
      switch (Bpp) {
        // Bits and nibbles are read high first.
        case 1: Index(P, (L[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: Index(P, (L[x / 2] >> (x % 2 ? 0 : 4)) & 15); break;
        case 8: Index(P, L[x]); break;
        case 24: P[0] = L[x * 3 + 2], P[1] = L[x * 3 + 1], P[2] = L[x * 3], P[3] = 255; break;
        case 16:
        case 32: {
          const std::uint32_t V = Bpp == 16 ? Le16(L + x * 2) : Le32(L + x * 4);
          // Without masks a 32-bit pixel is blue, green, red and an unused byte, opaque.
          if (Bpp == 32 && !RMask) {
            P[0] = L[x * 4 + 2], P[1] = L[x * 4 + 1], P[2] = L[x * 4], P[3] = 255;
          } else {
            P[0] = MR.Of(V, 0), P[1] = MG.Of(V, 0), P[2] = MB.Of(V, 0), P[3] = MA.Of(V, 255);
          }
          break;
        }
      }
    }
    Emit(r);
  }
  return true;
}

}  // namespace twinlark::pictures::reader
