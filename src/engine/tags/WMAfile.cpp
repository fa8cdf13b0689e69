#include "engine/tags/WMAfile.h"

#include "engine/tags/zuqTagIO.h"

#include <cstring>

using namespace zuqTags;

namespace {

// GUIDs as stored in the file (first three groups little-endian).
const uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kExtendedContentDescription[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const char* const kFieldNames[7] = {"WM/TITLE", "WM/AUTHOR", "WM/ALBUMTITLE", "WM/TRACK",
                                    "WM/YEAR",  "WM/GENRE",  "WM/DESCRIPTION"};
constexpr int kMaxUnits = 250;
constexpr int kObjectHeaderSize = 24;

// L bytes of UTF-16LE, of which at most 250 code units are kept (zero units included).
QString readString(TTagCursor& cur, uint16_t len) {
  const int64_t keep = std::min<int64_t>(len / 2, kMaxUnits) * 2;
  const QByteArray b = cur.bytes(keep);
  cur.skip(len - keep);
  QString s;
  for (qsizetype i = 0; i + 1 < b.size(); i += 2) s.append(QChar(char16_t(getLE16(b.constData() + i))));
  return s;
}

}  // namespace

TWMAfile::TWMAfile() { ResetData(); }

void TWMAfile::ResetData() {
  FValid = false;
  FFileSize = 0;
  FChannelModeID = 0;
  FSampleRate = 0;
  FDuration = 0;
  FBitRate = 0;
  FTrack = 0;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FYear.clear();
  FGenre.clear();
}

bool TWMAfile::ReadFromFile(const QString& FileName) {
  ResetData();
  FileData data;
  TTagFile file(FileName);
  if (!file.isOpen()) return false;
  data.FileSize = file.size();
  TTagCursor cur(file);
  try {
    uint8_t guid[16];
    cur.read(guid, 16);
    if (std::memcmp(guid, kHeaderObject, 16) != 0) return true;
    const uint64_t headerSize = cur.le64();
    const uint32_t count = cur.le32();
    cur.skip(2);
    // The header object's own size bounds the walk over its children.
    if (headerSize > uint64_t(data.FileSize) || headerSize < 30) throw ETagRead("bad header object size");
    const int64_t headerEnd = int64_t(headerSize);
    for (uint32_t i = 0; i < count && cur.pos() + kObjectHeaderSize <= headerEnd; ++i) {
      const int64_t objStart = cur.pos();
      cur.setLimit(headerEnd);
      cur.read(guid, 16);
      const uint64_t objSize = cur.le64();
      if (objSize < kObjectHeaderSize || objSize > uint64_t(headerEnd - objStart)) break;
      const int64_t objEnd = objStart + int64_t(objSize);
      cur.setLimit(objEnd);
      if (std::memcmp(guid, kFileProperties, 16) == 0) {
        cur.seek(objStart + 100);
        data.MaxBitRate = cur.le32();
      } else if (std::memcmp(guid, kStreamProperties, 16) == 0) {
        cur.seek(objStart + 80);
        data.Channels = cur.le16();
        data.SampleRate = cur.le32();
        data.ByteRate = cur.le32();
      } else if (std::memcmp(guid, kContentDescription, 16) == 0) {
        uint16_t len[5];
        for (auto& l : len) l = cur.le16();
        for (int k = 0; k < 5; ++k) {
          if (len[k] == 0) continue;
          const QString s = readString(cur, len[k]);
          if (k == 0) data.Tag[0] = s;
          if (k == 1) data.Tag[1] = s;
          if (k == 3) data.Tag[6] = s;
        }
      } else if (std::memcmp(guid, kExtendedContentDescription, 16) == 0) {
        const uint16_t n = cur.le16();
        for (uint16_t d = 0; d < n; ++d) {
          const QString name = readString(cur, cur.le16());
          const uint16_t type = cur.le16();
          const uint16_t valueLen = cur.le16();
          if (type != 0) {
            cur.skip(valueLen);
            continue;
          }
          const QString value = readString(cur, valueLen);
          const QByteArray key = upperAscii(trimText(name).toUtf8());
          for (int k = 0; k < 7; ++k)
            if (key == kFieldNames[k]) data.Tag[k] = value;
        }
      }
      cur.setLimit(headerEnd);
      cur.seek(objEnd);
    }
  } catch (const ETagRead&) {
    return false;
  }
  const bool valid = data.MaxBitRate >= 1 && data.MaxBitRate <= 319999 && (data.Channels == 1 || data.Channels == 2) &&
                     data.SampleRate >= 8000 && data.SampleRate <= 96000 && data.ByteRate >= 1 &&
                     data.ByteRate <= 39999;
  if (valid) {
    FValid = true;
    FFileSize = data.FileSize;
    FChannelModeID = uint8_t(data.Channels);
    FSampleRate = int32_t(data.SampleRate);
    FDuration = double(data.FileSize) * 8 / data.MaxBitRate;
    FBitRate = int32_t(uint64_t(data.ByteRate) * 8 / 1000);
    FTitle = trimText(data.Tag[0]);
    FArtist = trimText(data.Tag[1]);
    FAlbum = trimText(data.Tag[2]);
    int64_t n = 0;
    FTrack = parseDecimal(trimText(data.Tag[3]), n) ? int32_t(n) : 0;
    FYear = trimText(data.Tag[4]);
    FGenre = trimText(data.Tag[5]);
  }
  return true;
}
