/*
 * Locates the APP1 segments of a JPEG file by walking its marker segments, then checksums the
 * file's first block with those segments zeroed, so two photos that differ only there agree. The
 * locations ExifLocationOf returns feed PictureDataCrc, and the name-based functions open the
 * files around these two.
 */
#include "engine/zuqExifReader.h"

#include <sys/stat.h>

#include "engine/zuqFileReader.h"

namespace twinlark::engine_detail {

bool ExifLocationOf(int Fd, TEXIFLocation& Locations) {
  Locations.clear();
  // Buffered reading of a stream of single bytes.
  std::vector<unsigned char> Buf(65536);
  std::int64_t BufPos = 0, BufLen = 0, Pos = 0;
  // Refills the 64 KiB buffer from Pos whenever Pos has left it, including after Pos has jumped
  // over a segment's payload.
  const auto ReadByte = [&](int& B) -> bool {
    if (Pos >= BufPos + BufLen) {
      const std::int64_t N = ReadAt(Fd, reinterpret_cast<char*>(Buf.data()), Buf.size(), Pos);
      if (N <= 0) return false;
      BufPos = Pos;
      BufLen = N;
    }
    B = Buf[static_cast<std::size_t>(Pos - BufPos)];
    ++Pos;
    return true;
  };
  int B0 = 0, B1 = 0;
  if (!ReadByte(B0) || !ReadByte(B1) || B0 != 0xFF || B1 != 0xD8) return false;
  struct stat St {};
  const std::int64_t FileSize = ::fstat(Fd, &St) == 0 ? St.st_size : 0;
  for (;;) {
    int M = 0;
    do {
      if (!ReadByte(M)) return !Locations.empty();
    } while (M == 0xFF);
    const std::int64_t MarkerPos = Pos - 2;
    int L = 0;
    // Markers 0x00, 0x01 and RST0 through EOI (0xD0 to 0xD9) carry no length field.
    if (!(M < 0x02 || (M >= 0xD0 && M <= 0xD9))) {
      int Hi = 0, Lo = 0;
      if (!ReadByte(Hi) || !ReadByte(Lo)) return !Locations.empty();
      L = (Hi << 8) | Lo;
      // A length below 2 would lead back into the length field (and before the buffer when that field straddles
      // its edge): the file is corrupt, and the walk ends with what it found.
      if (L < 2) return !Locations.empty();
      Pos += L - 2;
      // When fstat fails, FileSize is 0, so the walk stops after the first segment that has a
      // length.
      if (Pos > FileSize) Pos = FileSize;
    }
    // The length field counts itself but not the marker: a field of 16 gives a segment of 18 bytes
    // from the marker.
    const std::uint16_t Len = static_cast<std::uint16_t>(L + 2);
    if (M == 0xE1 && Len != 0) Locations.push_back({MarkerPos, Len});
    // Start of scan ends the headers, and compressed data follows it.
    if (M == 0xDA || Pos >= FileSize) break;
  }
  return !Locations.empty();
}

bool PictureDataCrc(int Fd, const TEXIFLocation& Locations, std::uint32_t& Crc) {
  std::vector<char> Buf(static_cast<std::size_t>(ShortCrcBlock));
  const std::int64_t N = ReadAt(Fd, Buf.data(), Buf.size(), 0);
  if (N < 0) return false;
  for (const TEXIFOffset& O : Locations)
    for (std::int64_t P = O.Offset; P < O.Offset + O.Len && P < N; ++P)
      if (P >= 0) Buf[static_cast<std::size_t>(P)] = 0;
  Crc = CrcOf(0, Buf.data(), static_cast<std::size_t>(N));
  return true;
}

}  // namespace twinlark::engine_detail

using namespace twinlark::engine_detail;

bool GetExifLocation(TEXIFLocation& Locations, const QByteArray& FileName) {
  Locations.clear();
  TReadFile F(FileName);
  return F.Get() >= 0 && ExifLocationOf(F.Get(), Locations);
}

bool SameJpegIgnoringExif(const QByteArray& FileName1, const QByteArray& FileName2) {
  TEXIFLocation L1, L2;
  if (!GetExifLocation(L1, FileName1) || !GetExifLocation(L2, FileName2)) return false;
  const auto Value = [](const QByteArray& Name, const TEXIFLocation& Loc) -> std::uint32_t {
    std::uint32_t Crc = 0xFFFFFFFFu;
    TReadFile F(Name);
    if (F.Get() >= 0) PictureDataCrc(F.Get(), Loc, Crc);
    return Crc;
  };
  return Value(FileName1, L1) == Value(FileName2, L2);
}
