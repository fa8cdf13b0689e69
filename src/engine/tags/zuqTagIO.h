// Small read-only file access and byte helpers shared by the audio tag readers.
// Every reader opens its file through TTagFile (read-only, closed when the object goes out of scope) and
// reads through TTagCursor, whose reads throw ETagRead when they would leave the file or the structure
// being read; each reader catches it and reports the file as unreadable or invalid.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zuqTags {

struct ETagRead : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// File names that are not valid UTF-8 reach the readers as display text with replacement characters, which
// cannot be encoded back to the name on disk. While a TNativeNameBinding lives, every TTagFile opened on the
// same thread under exactly its display name opens its native bytes instead; bindings nest (innermost wins).
class TNativeNameBinding {
 public:
  TNativeNameBinding(const QString& displayName, const QByteArray& nativeName);
  ~TNativeNameBinding();
  TNativeNameBinding(const TNativeNameBinding&) = delete;
  TNativeNameBinding& operator=(const TNativeNameBinding&) = delete;

 private:
  friend QByteArray nativeFileName(const QString& fileName);
  QString fDisplay;
  QByteArray fNative;
  const TNativeNameBinding* fOuter;
};

// The bytes to open for fileName: those of a live binding for exactly this name, else the name encoded.
QByteArray nativeFileName(const QString& fileName);

// The outcome of the last TTagFile opened on this thread: 0, an errno value, or
// twinlark::platform::ErrNotRegularFile when the name led to something other than a regular file.
int lastOpenError();

class TTagFile {
 public:
  explicit TTagFile(const QString& fileName);
  ~TTagFile();
  TTagFile(const TTagFile&) = delete;
  TTagFile& operator=(const TTagFile&) = delete;

  bool isOpen() const { return fFd >= 0; }
  int64_t size() const { return fSize; }
  // Reads up to len bytes at pos; returns the number of bytes read (0 past the end or on error).
  int64_t readAt(int64_t pos, void* buf, int64_t len) const;
  // Reads up to len bytes at pos into a byte array (shorter when the file ends first).
  QByteArray readBytes(int64_t pos, int64_t len) const;

 private:
  int fFd = -1;
  int64_t fSize = 0;
};

// A read position over a TTagFile that never reads past `limit` (default: the file's end). Small reads are served
// from a window of the file read ahead, so a walk over millions of tiny fields, frames or atoms costs one system
// call per window, not one per field.
class TTagCursor {
 public:
  explicit TTagCursor(const TTagFile& file) : fFile(file), fLimit(file.size()) {}
  TTagCursor(const TTagCursor&) = delete;
  TTagCursor& operator=(const TTagCursor&) = delete;
  int64_t pos() const { return fPos; }
  void seek(int64_t pos) { fPos = pos; }
  void skip(int64_t n);
  int64_t limit() const { return fLimit; }
  void setLimit(int64_t limit) { fLimit = limit < fFile.size() ? limit : fFile.size(); }
  int64_t remaining() const { return fLimit > fPos ? fLimit - fPos : 0; }
  void read(void* buf, int64_t len);  // throws ETagRead on a short read
  // The next len bytes (len at most 4 KiB) in place, without moving the position; null when fewer remain before
  // the limit. Valid until the next call on the cursor.
  const uint8_t* peek(int64_t len) {
    if (len >= 0 && fPos >= fWindowPos && fPos + len <= fWindowPos + fWindowLen && fPos + len <= fLimit)
      return reinterpret_cast<const uint8_t*>(fWindow.get() + (fPos - fWindowPos));
    return peekFill(len);
  }
  QByteArray bytes(int64_t len);      // throws ETagRead on a short read
  uint8_t u8();
  uint16_t le16();
  uint32_t le32();
  uint64_t le64();
  uint16_t be16();
  uint32_t be32();
  uint64_t be64();

 private:
  const uint8_t* peekFill(int64_t len);  // peek when the window does not hold the bytes
  // Reads the window again from the position; false when fewer than len bytes come.
  bool fill(int64_t len);
  // Reads below this size go through the window. A walk that runs on past the window's end doubles it, up to
  // kLongWindow, so a long walk costs fewer, larger reads; a jump elsewhere starts again at kWindow.
  static constexpr int64_t kWindow = 64 * 1024;
  static constexpr int64_t kLongWindow = 1024 * 1024;

  const TTagFile& fFile;
  int64_t fPos = 0;
  int64_t fLimit = 0;
  std::unique_ptr<char[]> fWindow;  // made at the first small read
  int64_t fWindowSize = 0;          // bytes fWindow has room for
  int64_t fWindowWant = kWindow;    // bytes the next fill reads
  int64_t fWindowPos = 0;           // the file position of fWindow[0]
  int64_t fWindowLen = 0;           // bytes held
};

inline uint16_t getLE16(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t getLE32(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t getLE64(const void* p) {
  return uint64_t(getLE32(p)) | (uint64_t(getLE32(static_cast<const uint8_t*>(p) + 4)) << 32);
}
inline uint16_t getBE16(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t getBE32(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t getBE64(const void* p) {
  return (uint64_t(getBE32(p)) << 32) | uint64_t(getBE32(static_cast<const uint8_t*>(p) + 4));
}

// Removes characters up to U+0020 at both ends (control characters, blanks and zero characters).
QString trimText(const QString& s);
// Removes bytes up to 0x20 at both ends.
QByteArray trimBytes(const QByteArray& b);
// The tag byte strings of formats without an encoding field: UTF-8 when the bytes are valid UTF-8,
// else Windows-1252.
QString ansiToText(const QByteArray& b);
// UTF-8 with an incomplete sequence at the end (a value cut to a fixed length) dropped.
QString utf8ToText(const QByteArray& b);
// Upper-cases the letters a to z only.
QByteArray upperAscii(QByteArray b);
bool sameTextAscii(const QByteArray& a, const QByteArray& b);
// Whole decimal number with an optional sign, as the tag readers accept it; false when it is not one.
bool parseDecimal(const QString& s, int64_t& value);
// Rounds to the nearest integer, a half to the even neighbour.
int64_t roundHalfEven(double v);

}  // namespace zuqTags
