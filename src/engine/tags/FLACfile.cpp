#include "engine/tags/FLACfile.h"

#include "core/zuqUtilsFormat.h"
#include "engine/tags/zuqTagIO.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace zuqTags;

TFLACfile::TFLACfile() : FID3v2(std::make_unique<TID3v2>()) { ResetData(); }

void TFLACfile::ResetData() {
  FHeader = TFlacHeader{};
  FFileLength = 0;
  FChannels = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  FBitrate = 0;
  FSamples = 0;
  FAudioOffset = 0;
  FExists = false;
  FTaken = 0;
  TrackString.clear();
  Title.clear();
  Artist.clear();
  Album.clear();
  Year.clear();
  Genre.clear();
}

bool TFLACfile::Valid() const {
  return std::memcmp(FHeader.StreamMarker, "fLaC", 4) == 0 && FChannels > 0 && FBitsPerSample > 0 &&
         FSampleRate > 0 && FSamples > 0;
}

double TFLACfile::Duration() const { return Valid() ? double(FSamples) / FSampleRate : 0; }

bool TFLACfile::ReadFromFile(const QString& sFile) {
  ResetData();
  FID3v2->ReadFromFile(sFile, false);  // only where the stream begins; its values are the comment's
  TTagFile file(sFile);
  if (!file.isOpen()) return false;
  FFileLength = file.size();
  TTagCursor cur(file);
  try {
    if (FID3v2->Exists()) cur.seek(FID3v2->Size());
    uint8_t h[42];
    cur.read(h, 42);
    std::memcpy(FHeader.StreamMarker, h, 4);
    std::memcpy(FHeader.MetaDataBlockHeader, h + 4, 4);
    std::memcpy(FHeader.Info, h + 8, 18);
    std::memcpy(FHeader.MD5Sum, h + 26, 16);
    if (std::memcmp(h, "fLaC", 4) != 0) return false;
    FSampleRate = int32_t((uint32_t(h[18]) << 12) | (uint32_t(h[19]) << 4) | (h[20] >> 4));
    FChannels = uint8_t(((h[20] >> 1) & 7) + 1);
    FBitsPerSample = uint8_t((((h[20] & 1) << 4) | (h[21] >> 4)) + 1);
    FSamples = getBE32(h + 22);
    if (!(h[4] & 0x80)) {
      while (true) {
        uint8_t bh[4];
        cur.read(bh, 4);
        const bool last = bh[0] & 0x80;
        const int type = bh[0] & 0x7F;
        const int64_t len = (int64_t(bh[1]) << 16) | (int64_t(bh[2]) << 8) | bh[3];
        if (len < 1) break;
        const int64_t blockEnd = cur.pos() + len;
        if (blockEnd > FFileLength || type == 127) {
          // A block that runs past the file, or the invalid type 127, means the stream is damaged.
          FSamples = 0;
          break;
        }
        // Every other block type (picture, cue sheet, application data, ...) is skipped by its length.
        if (type == 4) ReadComment(cur, blockEnd);
        cur.seek(blockEnd);
        if (last) break;
      }
    }
  } catch (const ETagRead&) {
    // A stream that ends inside its metadata is damaged.
    FSamples = 0;
  }
  if (!Valid()) return false;
  FAudioOffset = cur.pos();
  FBitrate = int32_t(roundHalfEven((double(FFileLength - FAudioOffset) / 1000 * 8) / Duration()));
  return true;
}

void TFLACfile::ReadComment(TTagCursor& cur, int64_t blockEnd) {
  const int64_t savedLimit = cur.limit();
  cur.setLimit(blockEnd);
  try {
    const uint32_t vendorLen = cur.le32();
    cur.skip(vendorLen);
    const uint32_t count = cur.le32();
    FExists = FExists || count > 0;
    // Each field takes at least its four length bytes, so the count is bounded by the block.
    const uint32_t maxCount = uint32_t(cur.remaining() / 4);
    const uint32_t n = count < maxCount ? count : maxCount;
    static const struct {
      const char* Name;
      QString TFLACfile::*Into;
    } kWanted[] = {{"TITLE", &TFLACfile::Title}, {"ARTIST", &TFLACfile::Artist}, {"ALBUM", &TFLACfile::Album},
                   {"DATE", &TFLACfile::Year},   {"GENRE", &TFLACfile::Genre},   {"TRACKNUMBER", &TFLACfile::TrackString}};
    constexpr uint8_t kAll = (1u << std::size(kWanted)) - 1;
    // Only a field's name is read unless it is one still wanted; once every name is taken, nothing more of the
    // block can be kept and its walk ends.
    constexpr int64_t kLongestName = 12;  // "TRACKNUMBER="
    for (uint32_t i = 0; i < n && FTaken != kAll; ++i) {
      const int64_t len = cur.le32();
      if (len > cur.remaining()) break;
      const int64_t fieldEnd = cur.pos() + len;
      char head[kLongestName];
      const int64_t headLen = std::min(len, kLongestName);
      cur.read(head, headLen);
      const void* eqAt = std::memchr(head, '=', size_t(headLen));
      if (eqAt) {
        const qsizetype eq = static_cast<const char*>(eqAt) - head;
        const QByteArray name = upperAscii(QByteArray(head, eq));
        for (size_t k = 0; k < std::size(kWanted); ++k) {
          if ((FTaken >> k) & 1 || name != kWanted[k].Name) continue;
          cur.seek(cur.pos() - headLen + eq + 1);
          this->*kWanted[k].Into = ::DecodeUtf8Chars(cur.bytes(fieldEnd - cur.pos()));
          FTaken |= uint8_t(1u << k);
          break;
        }
      }
      cur.seek(fieldEnd);
    }
  } catch (const ETagRead&) {
    // A field that runs past its block ends the comment; what was read stays.
  }
  cur.setLimit(savedLimit);
}
