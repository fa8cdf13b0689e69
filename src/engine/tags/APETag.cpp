#include "engine/tags/APETag.h"

#include "engine/tags/zuqTagIO.h"

#include <cstring>

using namespace zuqTags;

namespace {
constexpr int kFooterSize = 32;
constexpr int kMaxValue = 250;
constexpr int kMinItemSize = 9;  // value length, flags and the name's zero byte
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
  pField.reserve(count);
  int64_t pos = start;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t ih[8];
    if (pos + 8 > itemsEnd || file.readAt(pos, ih, 8) != 8) break;
    const uint32_t valueLen = getLE32(ih);
    pos += 8;
    // The name runs up to a zero byte, which must come before the footer.
    QByteArray name;
    bool terminated = false;
    while (pos < itemsEnd) {
      char buf[64];
      const int64_t want = std::min<int64_t>(sizeof buf, itemsEnd - pos);
      const int64_t got = file.readAt(pos, buf, want);
      if (got <= 0) break;
      const void* z = std::memchr(buf, 0, size_t(got));
      if (z) {
        const int64_t n = static_cast<const char*>(z) - buf;
        name.append(buf, qsizetype(n));
        pos += n + 1;
        terminated = true;
        break;
      }
      name.append(buf, qsizetype(got));
      pos += got;
    }
    if (!terminated || pos + int64_t(valueLen) > itemsEnd) break;
    const QByteArray value = file.readBytes(pos, std::min<int64_t>(valueLen, kMaxValue));
    pos += valueLen;
    pField.push_back({trimBytes(name), trimText(utf8ToText(value))});
  }
  return true;
}

QString TAPETag::SeekField(const QByteArray& Field) const {
  for (const auto& f : pField)
    if (sameTextAscii(f.Name, Field)) return f.Value;
  return {};
}
