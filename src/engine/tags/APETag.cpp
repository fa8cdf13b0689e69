#include "engine/tags/APETag.h"

#include "engine/tags/zuqTagIO.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace zuqTags;

namespace {
constexpr int kFooterSize = 32;
constexpr int kMaxValue = 250;
constexpr int kMinItemSize = 9;  // value length, flags and the name's zero byte
constexpr int kMaxKey = 255;     // a key is 2 to 255 ASCII characters
constexpr std::size_t kKeptItems = 64;
// The items the music-tag comparison asks for.
const char* const kReadNames[] = {"TITLE", "ARTIST", "ALBUM", "YEAR", "GENRE", "TRACKNUMBER"};
}  // namespace

TAPETag::TAPETag() { ResetData(); }

void TAPETag::ResetData() {
  pField.clear();
  pExists = false;
  pVersion = 0;
  pSize = 0;
}

bool TAPETag::ReadFromFile(const QString& sFile) {
  ResetData();
  TTagFile file(sFile);
  if (!file.isOpen()) return false;
  const int64_t size = file.size();
  int64_t tagEnd = size;
  if (size > 128) {
    char t[3];
    if (file.readAt(size - 128, t, 3) == 3 && std::memcmp(t, "TAG", 3) == 0) tagEnd = size - 128;
  }
  const int64_t footerPos = tagEnd - kFooterSize;
  uint8_t f[kFooterSize];
  if (footerPos <= 0 || file.readAt(footerPos, f, kFooterSize) != kFooterSize) return false;
  if (std::memcmp(f, "APETAGEX", 8) != 0) return true;
  pExists = true;
  pVersion = int32_t(getLE32(f + 8));
  pSize = getLE32(f + 12);
  const uint32_t count = getLE32(f + 16);
  // Items lie between the tag's start and its footer; the size and the count must fit there.
  const int64_t start = tagEnd - pSize;
  if (pSize < kFooterSize || start < 0) return true;
  const int64_t itemsEnd = footerPos;
  if (int64_t(count) > (itemsEnd - start) / kMinItemSize) return true;
  TTagCursor cur(file);
  cur.setLimit(itemsEnd);
  cur.seek(start);
  try {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t ih[8];
      cur.read(ih, 8);
      const uint32_t valueLen = getLE32(ih);
      // The name runs up to a zero byte, which must come before the footer and within a key's longest length.
      char name[kMaxKey + 1];
      int nameLen = 0;
      for (;; ++nameLen) {
        if (nameLen > kMaxKey) return true;  // no key: the rest of the tag cannot be read
        cur.read(name + nameLen, 1);
        if (name[nameLen] == '\0') break;
      }
      if (int64_t(valueLen) > cur.remaining()) break;
      const QByteArray itemName = trimBytes(QByteArray(name, nameLen));
      // Items past the first few are kept only for a name the comparison reads: a tag of millions of items
      // costs no more than one of a few.
      if (pField.size() < kKeptItems || std::any_of(std::begin(kReadNames), std::end(kReadNames), [&](const char* n) {
            return sameTextAscii(itemName, QByteArray(n));
          })) {
        QByteArray value(qsizetype(std::min<int64_t>(valueLen, kMaxValue)), '\0');
        cur.read(value.data(), value.size());
        cur.skip(int64_t(valueLen) - value.size());
        pField.push_back({itemName, trimText(utf8ToText(value))});
      } else {
        cur.skip(valueLen);
      }
    }
  } catch (const ETagRead&) {
    // An item cut by the footer ends the walk; the items read stay.
  }
  return true;
}

QString TAPETag::SeekField(const QByteArray& Field) const {
  for (const auto& f : pField)
    if (sameTextAscii(f.Name, Field)) return f.Value;
  return {};
}
