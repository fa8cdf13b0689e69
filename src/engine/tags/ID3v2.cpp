#include "engine/tags/ID3v2.h"

#include "engine/tags/zuqTagIO.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace zuqTags;

namespace {

constexpr int kMaxFrameData = 500;

// Frame IDs per slot: versions 3 and 4, then version 2. Slots 0 and 7..12 hold frames nothing reads.
const char* const kFrames34[17] = {"", "TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON", "COMM", "TCOM", "TPE2",
                                   "TCOP", "TENC", "WXXX", "TDRC", "TOPE", "TIT1", "TOAL"};
const char* const kFrames2[17] = {"", "TT2", "TP1", "TAL", "TRK", "TYE", "TCO", "COM", "TCM", "TP2",
                                  "TCR", "TEN", "WXX", "TOR", "TOA", "TT1", "TOT"};

QString utf16Text(const uint8_t* p, qsizetype n, bool bigEndian) {
  QString s;
  for (qsizetype i = 0; i + 1 < n; i += 2) {
    char16_t u = bigEndian ? char16_t((p[i] << 8) | p[i + 1]) : char16_t(p[i] | (p[i + 1] << 8));
    if (u == 0) break;
    s.append(QChar(u));
  }
  return s;
}

// The whole size of a tag that follows another one, from its 10-byte header: 0 unless the header is well formed
// (a known version, no revision 0xFF, the size in four 7-bit groups), since what follows a tag may be anything.
int64_t followingTagSize(const uint8_t* h) {
  if (std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return 0;
  for (int i = 6; i < 10; ++i)
    if (h[i] & 0x80) return 0;
  int64_t size = (int64_t(h[6]) << 21) + (int64_t(h[7]) << 14) + (int64_t(h[8]) << 7) + h[9] + 10;
  if (h[5] & 0x10) size += 10;
  return size;
}

// The size of the extended header after the tag's header, 0 without one. In 2.3 its first four bytes give the size
// of the rest; in 2.4 they give its whole size in 7-bit groups. A flag set over no extended header (four bytes of a
// frame id follow) is passed over, as readers of such tags do.
int64_t extendedHeaderSize(TTagFile& file, uint8_t version, int64_t tagEnd) {
  uint8_t h[10];
  if ((version != 3 && version != 4) || file.readAt(0, h, 10) != 10 || !(h[5] & 0x40)) return 0;
  uint8_t e[4];
  if (tagEnd < 14 || file.readAt(10, e, 4) != 4) return 0;
  bool frameId = true;
  for (uint8_t c : e) frameId = frameId && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (frameId) return 0;
  int64_t size = version == 3 ? 4 + int64_t(getBE32(e))
                              : (int64_t(e[0] & 0x7F) << 21) | (int64_t(e[1] & 0x7F) << 14) |
                                    (int64_t(e[2] & 0x7F) << 7) | (e[3] & 0x7F);
  if (size < 4 || size > tagEnd - 10) return 0;
  return size;
}

}  // namespace

TID3v2::TID3v2() { ResetData(); }

void TID3v2::ResetData() {
  FExists = false;
  FVersionID = 0;
  FSize = 0;
  FAudioStart = 0;
  FTrack = 0;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FYear.clear();
  FGenre.clear();
  for (auto& f : FFrame) f.clear();
}

bool TID3v2::ReadFromFile(const QString& FileName, bool aValues) {
  ResetData();
  uint8_t h[10];
  {
    TTagFile file(FileName);
    if (!file.isOpen() || file.readAt(0, h, 10) != 10) return false;
    const int64_t fileSize = file.size();
    if (std::memcmp(h, "ID3", 3) != 0) return true;
    FExists = true;
    FVersionID = h[3];
    int64_t size = (int64_t(h[6]) << 21) + (int64_t(h[7]) << 14) + (int64_t(h[8]) << 7) + h[9] + 10;
    if (h[5] & 0x10) size += 10;
    FSize = size > fileSize ? 0 : size;
    // Frames of a second tag (a picture's bytes among them) are no audio: the audio begins after the last tag.
    FAudioStart = FSize;
    TTagCursor cur(file);
    uint8_t next[10];
    while (FAudioStart > 0 && FAudioStart <= fileSize - 10) {
      cur.seek(FAudioStart);
      cur.read(next, 10);
      const int64_t more = followingTagSize(next);
      if (more == 0 || more > fileSize - FAudioStart) break;
      FAudioStart += more;
    }
  }
  if (aValues) ReadValues(FileName);
  return true;
}

void TID3v2::ReadValues(const QString& FileName) {
  if (FExists && FVersionID >= 2 && FVersionID <= 4 && FSize > 0) {
    ReadFrames(FileName);
    FTitle = SlotText(1);
    if (FTitle.isEmpty()) FTitle = SlotText(15);
    FArtist = SlotText(2);
    if (FArtist.isEmpty()) FArtist = SlotText(14);
    FAlbum = SlotText(3);
    if (FAlbum.isEmpty()) FAlbum = SlotText(16);
    QString track = SlotText(4);
    const qsizetype slash = track.indexOf(u'/');
    if (slash >= 0) track.truncate(slash);
    int64_t n = 0;
    FTrack = parseDecimal(track, n) ? uint16_t(n) : 0;
    FYear = SlotText(5);
    if (FYear.isEmpty()) FYear = SlotText(13).left(4);
    FGenre = SlotText(6);
    const qsizetype close = FGenre.lastIndexOf(u')');
    if (close >= 0) FGenre.remove(0, close + 1);
  }
}

namespace {

// The frame ids of the slots as numbers (big-endian, as they stand in the file); 0 for slot 0, which none has.
std::array<uint32_t, 17> frameIds(const char* const (&ids)[17], int len) {
  std::array<uint32_t, 17> out{};
  for (int slot = 1; slot < 17; ++slot)
    for (int k = 0; k < len; ++k) out[slot] = out[slot] << 8 | uint8_t(ids[slot][k]);
  return out;
}
const std::array<uint32_t, 17> kIds34 = frameIds(kFrames34, 4);
const std::array<uint32_t, 17> kIds2 = frameIds(kFrames2, 3);

// A frame id's bucket among 64; a set bit of a mask marks a bucket that holds some slot's id, so most frames are
// passed over after one multiplication.
inline int idBucket(uint32_t id) { return int((id * 0x9E3779B1u) >> 26); }
uint64_t idMask(const std::array<uint32_t, 17>& ids) {
  uint64_t m = 0;
  for (int slot = 1; slot < 17; ++slot) m |= uint64_t(1) << idBucket(ids[slot]);
  return m;
}
const uint64_t kMask34 = idMask(kIds34);
const uint64_t kMask2 = idMask(kIds2);

}  // namespace

void TID3v2::ReadFrames(const QString& FileName) {
  TTagFile file(FileName);
  if (!file.isOpen()) return;
  const int64_t fileSize = file.size();
  const bool v2 = FVersionID == 2;
  const int headerLen = v2 ? 6 : 10;
  // The slots read once the walk ends; when each holds its frame, nothing further can be kept.
  static constexpr int kReadSlots[] = {1, 2, 3, 4, 5, 6, 13, 14, 15, 16};
  const auto allTaken = [this] {
    for (int slot : kReadSlots)
      if (FFrame[slot].isEmpty()) return false;
    return true;
  };
  TTagCursor cur(file);
  cur.setLimit(std::min(FSize, fileSize));
  cur.seek(10 + extendedHeaderSize(file, FVersionID, std::min(FSize, fileSize)));
  const std::array<uint32_t, 17>& ids = v2 ? kIds2 : kIds34;
  const uint64_t idsMask = v2 ? kMask2 : kMask34;
  try {
    // A tag may hold millions of frames: each header is looked at in place in the cursor's window, and its id is
    // compared as a number.
    while (const uint8_t* fh = cur.peek(headerLen)) {
      if (fh[0] < 'A' || fh[0] > 'Z') break;  // padding or a damaged tag
      uint32_t dataSize;
      if (v2) {
        dataSize = (uint32_t(fh[3]) << 16) | (uint32_t(fh[4]) << 8) | fh[5];
      } else if (FVersionID == 3) {
        dataSize = getBE32(fh + 4);
        if (dataSize > 0x7FFFFFFFu) break;  // would not move the walk forward
      } else {
        dataSize = (uint32_t(fh[4] & 0x7F) << 21) | (uint32_t(fh[5] & 0x7F) << 14) | (uint32_t(fh[6] & 0x7F) << 7) |
                   (fh[7] & 0x7F);
      }
      const bool compressed = !v2 && (fh[9] & 0x80);
      const uint32_t id = v2 ? (uint32_t(fh[0]) << 16 | uint32_t(fh[1]) << 8 | fh[2]) : getBE32(fh);
      const int64_t next = cur.pos() + headerLen + int64_t(dataSize);
      int want = -1;  // the slot this frame fills
      if (!compressed && (idsMask >> idBucket(id) & 1))
        for (int slot = 1; slot < kFrameCount; ++slot)
          if (id == ids[slot] && FFrame[slot].isEmpty()) {
            want = slot;
            break;
          }
      if (want >= 0) {
        // The frame's first bytes; a frame cut by the tag's or the file's end keeps zeros after what is there.
        cur.skip(headerLen);
        QByteArray content(kMaxFrameData, '\0');
        const int64_t len = std::min<int64_t>({int64_t(dataSize), kMaxFrameData, cur.remaining()});
        cur.read(content.data(), len);
        const uint8_t enc = uint8_t(content.at(0));
        if (enc <= 3) {
          for (int slot = want; slot < kFrameCount; ++slot)
            if (FFrame[slot].isEmpty() && id == ids[slot]) FFrame[slot] = content;
          if (allTaken()) break;
        }
      }
      cur.seek(next);
    }
  } catch (const ETagRead&) {
    // A frame cut by the tag's end ends the walk; the frames read stay.
  }
}

QString TID3v2::SlotText(int slot) const {
  const QByteArray& c = FFrame[slot];
  if (c.isEmpty()) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(c.constData());
  const qsizetype n = c.size();
  switch (p[0]) {
    case 1: {
      // UTF-16 after a two-byte byte-order mark; without a mark (some taggers leave it out) the text starts at once,
      // little-endian, as the common readers take it.
      const bool be = n >= 3 && p[1] == 0xFE && p[2] == 0xFF;
      const bool le = n >= 3 && p[1] == 0xFF && p[2] == 0xFE;
      const qsizetype from = be || le ? 3 : 1;
      return trimText(utf16Text(p + from, n - from, be));
    }
    case 2:
      return trimText(utf16Text(p + 1, n - 1, true));
    case 3: {
      const QByteArray body = c.mid(1);
      const qsizetype z = body.indexOf('\0');
      return trimText(utf8ToText(z >= 0 ? body.left(z) : body));
    }
    default:
      return trimText(ansiToText(c));
  }
}
