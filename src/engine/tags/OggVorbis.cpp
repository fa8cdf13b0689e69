#include "engine/tags/OggVorbis.h"

#include "core/zuqUtilsFormat.h"
#include "engine/tags/zuqTagIO.h"

#include <algorithm>
#include <cstring>

using namespace zuqTags;

namespace {

constexpr int kPageHeaderSize = 27;  // up to and including the segment count
constexpr int kMaxEntryBytes = 500;
const char* const kSlotNames[10] = {"",     "TITLE", "ARTIST",  "ALBUM",     "TRACKNUMBER",
                                    "DATE", "GENRE", "COMMENT", "PERFORMER", "DESCRIPTION"};

struct OggPage {
  uint64_t AbsolutePosition = 0;
  uint8_t Segments = 0;
};

bool readPage(const TTagFile& file, int64_t pos, OggPage& page) {
  uint8_t h[kPageHeaderSize];
  if (file.readAt(pos, h, kPageHeaderSize) != kPageHeaderSize || std::memcmp(h, "OggS", 4) != 0) return false;
  page.AbsolutePosition = getLE64(h + 6);
  page.Segments = h[26];
  return true;
}

}  // namespace

TOggVorbis::TOggVorbis() { ResetData(); }

void TOggVorbis::ResetData() {
  FFileSize = 0;
  FChannelModeID = 0;
  FSampleRate = 0;
  FBitRateNominal = 0;
  FSamples = 0;
  FID3v2Size = 0;
  FTrack = 0;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FDate.clear();
  FGenre.clear();
  FVendor.clear();
}

bool TOggVorbis::ReadFromFile(const QString& FileName) {
  ResetData();
  TTagFile file(FileName);
  if (!file.isOpen()) return false;
  FFileSize = file.size();

  uint8_t id3[10];
  if (file.readAt(0, id3, 10) == 10 && std::memcmp(id3, "ID3", 3) == 0) {
    int64_t s = (int64_t(id3[6]) << 21) + (int64_t(id3[7]) << 14) + (int64_t(id3[8]) << 7) + id3[9] + 10;
    if (id3[5] & 0x10) s += 10;
    FID3v2Size = s > FFileSize ? 0 : s;
  }
  const int64_t start = FID3v2Size;
  OggPage first;
  if (!readPage(file, start, first)) return false;
  const int64_t vorbisPos = start + kPageHeaderSize + first.Segments;
  uint8_t vh[30];
  if (file.readAt(vorbisPos, vh, 30) != 30 || vh[0] != 1 || std::memcmp(vh + 1, "vorbis", 6) != 0) return false;
  FChannelModeID = vh[11];
  FSampleRate = int32_t(getLE32(vh + 12));
  FBitRateNominal = uint16_t(int32_t(getLE32(vh + 20)) / 1000);

  // Comment header at the start of the second page.
  std::array<QString, 10> slotText;
  OggPage second;
  const int64_t secondPos = vorbisPos + 30;
  if (readPage(file, secondPos, second)) {
    TTagCursor cur(file);
    cur.seek(secondPos + kPageHeaderSize + second.Segments);
    try {
      uint8_t ch[7];
      cur.read(ch, 7);
      if (ch[0] == 3 && std::memcmp(ch + 1, "vorbis", 6) == 0) {
        // Each entry's first bytes are read in place: a comment may hold millions of empty entries, and only an
        // entry of a slot's name, or the vendor, is made text.
        auto readEntry = [&]() {
          const uint32_t len = cur.le32();
          if (int64_t(len) > cur.remaining()) throw ETagRead("entry past end of file");
          char data[kMaxEntryBytes];
          const int64_t taken = std::min<int64_t>(len, kMaxEntryBytes);
          cur.read(data, taken);
          cur.skip(int64_t(len) - taken);
          // The entry without bytes up to 0x20 at either end.
          const char* from = data;
          const char* to = data + taken;
          while (from < to && uint8_t(*from) <= 0x20) ++from;
          while (to > from && uint8_t(to[-1]) <= 0x20) --to;
          if (from == to) return;
          const char* eq = static_cast<const char*>(std::memchr(from, '=', size_t(to - from)));
          if (!eq) {
            if (slotText[0].isEmpty()) slotText[0] = ::DecodeUtf8Chars(QByteArray(from, to - from));
            return;
          }
          for (int i = 1; i < 10; ++i) {
            const size_t n = std::strlen(kSlotNames[i]);
            if (size_t(eq - from) != n) continue;
            bool same = true;
            for (size_t k = 0; k < n && same; ++k) {
              const char c = from[k];
              same = (c >= 'a' && c <= 'z' ? char(c - 32) : c) == kSlotNames[i][k];
            }
            if (same) slotText[i] = ::DecodeUtf8Chars(trimBytes(QByteArray(eq + 1, to - eq - 1)));
          }
        };
        readEntry();  // the vendor string
        const uint32_t count = cur.le32();
        const int64_t maxCount = cur.remaining() / 4;
        for (int64_t i = 0; i < int64_t(count) && i < maxCount; ++i) readEntry();
      }
    } catch (const ETagRead&) {
      // A comment that runs past the file ends here; the fields read so far stay.
    }
  }

  // Last page: searched backwards in at most 50 windows near the end of the file.
  for (int k = 1; k <= 50; ++k) {
    const int64_t pos = FFileSize - 241 * int64_t(k) - 10;
    if (pos < 0) continue;
    uint8_t w[251];
    if (file.readAt(pos, w, 251) != 251) continue;
    bool hit = false;
    for (int i = 241; i >= 0; --i) {
      if (std::memcmp(w + i, "OggS", 4) == 0) {
        OggPage last;
        if (readPage(file, pos + i, last)) FSamples = int32_t(uint32_t(last.AbsolutePosition & 0xFFFFFFFFu));
        hit = true;
        break;
      }
    }
    if (hit) break;
  }

  FVendor = slotText[0];
  FTitle = slotText[1];
  FArtist = slotText[2].isEmpty() ? slotText[8] : slotText[2];
  FAlbum = slotText[3];
  FDate = slotText[5];
  FGenre = slotText[6];
  QString track = slotText[4];
  const qsizetype slash = track.indexOf(u'/');
  if (slash >= 0) track.truncate(slash);
  int64_t n = 0;
  FTrack = parseDecimal(track, n) ? uint8_t(n) : 0;
  return true;
}

double TOggVorbis::Duration() const {
  if (FSamples > 0) return FSampleRate > 0 ? double(FSamples) / FSampleRate : 0;
  if (FBitRateNominal != 0 && FChannelModeID != 0)
    return double(FFileSize - FID3v2Size) / FBitRateNominal / FChannelModeID / 125 * 2;
  return 0;
}

uint16_t TOggVorbis::BitRate() const {
  const double d = Duration();
  if (d <= 0) return 0;
  return uint16_t(roundHalfEven(double(FFileSize - FID3v2Size) / d / 125));
}

bool TOggVorbis::Valid() const {
  return (FChannelModeID == 1 || FChannelModeID == 2 || FChannelModeID == 6) && FSampleRate >= 1 &&
         Duration() > 0.1 && BitRate() != 0;
}
