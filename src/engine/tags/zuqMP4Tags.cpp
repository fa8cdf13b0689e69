#include "engine/tags/zuqMP4Tags.h"

#include "engine/tags/ID3v1.h"
#include "engine/tags/zuqTagIO.h"

#include <algorithm>
#include <cstring>

using namespace zuqTags;

namespace {

// Largest "udta" copied into memory; a larger one (cover art of absurd size) is passed over.
constexpr int64_t kMaxUdta = 64 * 1024 * 1024;

struct AtomHit {
  bool Found = false;
  int64_t ContentSize = 0;
};

struct AtomAt {
  int64_t Head = 0;
  int64_t Content = 0;
};

// Start + Size for a size read from the file, which may reach the largest position: the sum stops there.
int64_t endOf(int64_t Start, int64_t Size) { return Start > 0 && Size > INT64_MAX - Start ? INT64_MAX : Start + Size; }

// Walks the atoms from the cursor's position up to position + searchLength and notes, for each of `count` names
// (at most four), the first atom of that name: its content's size, and where its header and its content begin.
// The walk ends where every name is found, at an atom whose size is less than its header (which answers every name
// not found yet: found if it bears the name, with its negative size), and at one that runs past the file. With one
// name, the cursor stands at the found atom's content. A box may hold millions of atoms: each header is looked at
// in place in the cursor's window.
void findAtoms(TTagCursor& cur, int64_t searchLength, const char* const* names, AtomHit* hits, AtomAt* at, int count) {
  count = std::min(count, 4);
  for (int k = 0; k < count; ++k) hits[k] = AtomHit{};
  const int64_t fileSize = cur.limit();
  if (cur.pos() < 0) return;
  const int64_t end = endOf(cur.pos(), searchLength);
  uint32_t ids[4] = {};
  for (int k = 0; k < count; ++k) ids[k] = getBE32(names[k]);
  int left = count;
  while (end - cur.pos() >= 8) {
    const int64_t head = cur.pos();
    const uint8_t* p = cur.peek(8);
    if (!p) return;
    const uint32_t size32 = getBE32(p);
    const uint32_t id = getBE32(p + 4);
    cur.seek(head + 8);
    int64_t content;
    if (size32 == 0) {
      content = fileSize - cur.pos();
    } else if (size32 == 1) {
      if (cur.remaining() < 8) return;
      const uint64_t size64 = cur.be64();
      content = size64 > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(size64) - 16;
    } else {
      content = int64_t(size32) - 8;
    }
    // An atom with nothing in it (ffmpeg's 8-byte "free" before "mdat") is passed over like any other.
    if (content == 0) continue;
    if (content < 0) {
      for (int k = 0; k < count; ++k)
        if (!hits[k].Found && id == ids[k]) hits[k] = AtomHit{true, content};
      return;
    }
    for (int k = 0; k < count; ++k)
      if (!hits[k].Found && id == ids[k]) {
        hits[k] = AtomHit{true, content};
        if (at) at[k] = AtomAt{head, cur.pos()};
        if (--left == 0) return;
      }
    if (content > fileSize - cur.pos()) return;  // runs past the file: nothing further to find
    cur.skip(content);
  }
}

// Looks for the atom `name` from the cursor's position up to position + searchLength. On success the cursor
// stands at the atom's content.
AtomHit findAtom(TTagCursor& cur, const char* name, int64_t searchLength) {
  AtomHit hit;
  findAtoms(cur, searchLength, &name, &hit, nullptr, 1);
  return hit;
}

}  // namespace

TMP4Tags::TMP4Tags() { ResetData(); }

void TMP4Tags::ResetData() {
  FIsValid = false;
  FYear.clear();
  FGenre.clear();
  FTrack = 0;
  FTitle.clear();
  FBitRate = 0;
  FDuration = 0;
  FArtist.clear();
  FAlbum.clear();
}

bool TMP4Tags::ReadFromFile(const QString& FileName) {
  ResetData();
  TTagFile file(FileName);
  if (!file.isOpen()) return false;
  TTagCursor cur(file);
  bool result = false;
  try {
    const int64_t fileSize = file.size();
    AtomHit a = findAtom(cur, "ftyp", fileSize);
    if (!a.Found || a.ContentSize <= 0) return false;
    cur.skip(a.ContentSize);
    a = findAtom(cur, "moov", fileSize - cur.pos());
    if (!a.Found || a.ContentSize <= 0) return false;
    const int64_t moovStart = cur.pos();
    const int64_t moovSize = a.ContentSize;

    // The movie header, the user data and the first track are looked for in one walk over the movie's atoms.
    static const char* const kHeads[3] = {"mvhd", "udta", "trak"};
    AtomHit heads[3];
    AtomAt headAt[3];
    findAtoms(cur, moovSize, kHeads, heads, headAt, 3);
    a = heads[0];
    if (a.Found && a.ContentSize >= 24) {
      cur.seek(headAt[0].Content);
      uint8_t m[32];
      cur.read(m, 24);
      uint32_t timeScale = 0;
      uint64_t duration = 0;
      if (m[0] == 1) {
        // Version 1 carries 64-bit times and duration; a header too short for them gives no duration.
        if (a.ContentSize >= 32) {
          cur.read(m + 24, 8);
          timeScale = getBE32(m + 20);
          duration = getBE64(m + 24);
        }
      } else {
        timeScale = getBE32(m + 12);
        duration = getBE32(m + 16);
      }
      if (timeScale != 0) {
        FDuration = double(duration) / timeScale;
        result = true;
      }
    }

    a = heads[1];
    if (a.Found) cur.seek(headAt[1].Content);
    if (a.Found && a.ContentSize >= 8 && a.ContentSize <= kMaxUdta && a.ContentSize <= cur.remaining()) {
      if (ReadItems(cur.bytes(a.ContentSize))) result = true;
    }

    // The tracks are walked from the first one on; without one there is nothing to walk.
    if (heads[2].Found && heads[2].ContentSize > 0) {
      cur.seek(headAt[2].Head);
      if (ReadTracks(cur, moovSize - (headAt[2].Head - moovStart))) result = true;
    }
  } catch (const ETagRead&) {
    result = false;
  }
  FIsValid = result;
  return result;
}

bool TMP4Tags::ReadItems(const QByteArray& udta) {
  const auto* p = reinterpret_cast<const uint8_t*>(udta.constData());
  const int64_t n = udta.size();
  if (n < 12 || getBE32(p) != uint64_t(n) || std::memcmp(p + 4, "meta", 4) != 0) return false;
  bool any = false;
  int64_t child = 12;  // after the meta header and its version and flags
  while (child + 8 <= n) {
    const int64_t childSize = getBE32(p + child);
    if (childSize < 8 || child + childSize > n) break;
    if (std::memcmp(p + child + 4, "ilst", 4) == 0) {
      const int64_t ilstEnd = child + childSize;
      int64_t item = child + 8;
      while (item + 8 <= ilstEnd) {
        const int64_t itemSize = getBE32(p + item);
        if (itemSize < 8 || item + itemSize > ilstEnd) break;
        const uint8_t* type = p + item + 4;
        // The item's first child must be a "data" atom inside the item; its value follows 16 header bytes.
        const int64_t data = item + 8;
        if (data + 16 <= item + itemSize && std::memcmp(p + data + 4, "data", 4) == 0) {
          const int64_t dataSize = getBE32(p + data);
          if (dataSize >= 16 && data + dataSize <= item + itemSize) {
            const QByteArray value(reinterpret_cast<const char*>(p + data + 16), qsizetype(dataSize - 16));
            const QByteArray name(reinterpret_cast<const char*>(type), 4);
            auto is = [&](const char* want) { return sameTextAscii(name, QByteArray(want)); };
            if (name == "\xA9" "day") {
              FYear = QString::fromUtf8(value);
              any = true;
            } else if (is("gnre")) {
              // Taggers store the ID3v1 genre index plus one.
              FGenre = value.size() == 2 ? GenreName(int(getBE16(value.constData())) - 1) : QString();
              any = true;
            } else if (is("\xA9" "gen")) {
              FGenre = QString::fromUtf8(value);
              any = true;
            } else if (is("\xA9" "nam")) {
              FTitle = QString::fromUtf8(value);
              any = true;
            } else if (is("\xA9" "art")) {
              FArtist = QString::fromUtf8(value);
              any = true;
            } else if (is("\xA9" "alb")) {
              FAlbum = QString::fromUtf8(value);
              any = true;
            } else if (is("trkn")) {
              if (value.size() == 8) FTrack = int16_t(getBE16(value.constData() + 2));
              any = true;
            }
          }
        }
        item += itemSize;
      }
      break;  // the walk of meta's children ends with the item list
    }
    child += childSize;
  }
  return any;
}

bool TMP4Tags::ReadTracks(TTagCursor& cur, int64_t moovSize) {
  bool any = false;
  while (true) {
    AtomHit trak = findAtom(cur, "trak", moovSize);
    if (!trak.Found || trak.ContentSize <= 0) break;
    const int64_t trakStart = cur.pos();
    while (true) {
      AtomHit mdia = findAtom(cur, "mdia", trak.ContentSize);
      if (!mdia.Found || mdia.ContentSize <= 0) break;
      const int64_t mdiaStart = cur.pos();
      AtomHit hdlr = findAtom(cur, "hdlr", mdia.ContentSize);
      if (hdlr.Found && hdlr.ContentSize >= 12) {
        uint8_t h[12];
        cur.read(h, 12);
        if (std::memcmp(h + 8, "soun", 4) == 0) {
          cur.seek(mdiaStart);
          AtomHit minf = findAtom(cur, "minf", mdia.ContentSize);
          AtomHit stbl = minf.Found && minf.ContentSize > 0 ? findAtom(cur, "stbl", minf.ContentSize) : AtomHit{};
          AtomHit stsz = stbl.Found && stbl.ContentSize > 0 ? findAtom(cur, "stsz", stbl.ContentSize) : AtomHit{};
          if (stsz.Found && stsz.ContentSize >= 12) {
            uint8_t s[12];
            cur.read(s, 12);
            const uint32_t sampleSize = getBE32(s + 4);
            const uint32_t sampleCount = getBE32(s + 8);
            if (FDuration > 0) {
              uint64_t total = 0;
              if (sampleSize != 0) {
                total = uint64_t(sampleSize) * sampleCount;
              } else {
                // Entries beyond the atom's content (or the file) are passed over.
                int64_t entries = std::min<int64_t>(sampleCount, (stsz.ContentSize - 12) / 4);
                entries = std::min<int64_t>(entries, cur.remaining() / 4);
                uint8_t buf[4096];
                while (entries > 0) {
                  const int64_t k = std::min<int64_t>(entries, sizeof buf / 4);
                  cur.read(buf, k * 4);
                  for (int64_t e = 0; e < k; ++e) total += getBE32(buf + e * 4);
                  entries -= k;
                }
              }
              // A damaged sample table may give a rate no file has: it stops at the largest value.
              const int64_t rate = roundHalfEven(double(total) / 1024 / FDuration);
              FBitRate = rate > INT32_MAX / 8 ? INT32_MAX : int32_t(rate * 8);
              any = true;
            }
          }
        }
      }
      cur.seek(endOf(mdiaStart, mdia.ContentSize));
    }
    cur.seek(endOf(trakStart, trak.ContentSize));
  }
  return any;
}
