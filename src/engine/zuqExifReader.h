#pragma once
// The APP1 (EXIF) segments of a JPEG file, and the checksum of its picture data with those segments left out:
// two photos that differ only in their EXIF data agree on it.
#include <QByteArray>

#include <cstdint>
#include <vector>

struct TEXIFOffset {
  std::int64_t Offset = 0;  // file position of the segment's 0xFF marker byte
  std::uint16_t Len = 0;    // the whole segment from the marker through its last payload byte
};
using TEXIFLocation = std::vector<TEXIFOffset>;

bool GetExifLocation(TEXIFLocation& Locations, const QByteArray& FileName);
bool SameJpegIgnoringExif(const QByteArray& FileName1, const QByteArray& FileName2);

namespace twinlark::engine_detail {

// The APP1 segments of the JPEG file open as Fd; false when it is no JPEG file or has none.
bool ExifLocationOf(int Fd, TEXIFLocation& Locations);

// The checksum of the first 65,521 bytes of the file open as Fd, with the bytes of the segments Locations as
// zeros; false (Crc untouched) when the file cannot be read.
bool PictureDataCrc(int Fd, const TEXIFLocation& Locations, std::uint32_t& Crc);

}  // namespace twinlark::engine_detail
