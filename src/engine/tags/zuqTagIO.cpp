/*
 * Opens tag files read-only and reads them either at absolute positions or through a cursor that
 * serves small reads from a growing read-ahead window. It also supplies byte decoding, trimming,
 * charset and number helpers. A thread-local stack of name bindings lets TTagFile open the on-disk
 * bytes behind a display name, and each open records its outcome in a thread-local error for
 * lastOpenError. Cursor reads throw ETagRead rather than come back short, while TTagFile's own
 * reads return what they got.
 */
#include "engine/tags/zuqTagIO.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/zuqUtilsFormat.h"
#include "platform/zuqFileOpen.h"

namespace zuqTags {

namespace {
// Innermost live binding on this thread; each binding links to the one it replaced, so together
// they form a stack.
thread_local const TNativeNameBinding* tBinding = nullptr;
thread_local int tLastOpenError = 0;
}  // namespace

int lastOpenError() { return tLastOpenError; }

TNativeNameBinding::TNativeNameBinding(const QString& displayName, const QByteArray& nativeName)
    : fDisplay(displayName), fNative(nativeName), fOuter(tBinding) {
  tBinding = this;
}

// Puts back the binding that was current at construction, so bindings on one thread must end in
// the reverse order of their creation.
TNativeNameBinding::~TNativeNameBinding() { tBinding = fOuter; }

QByteArray nativeFileName(const QString& fileName) {
  // Searched innermost first, so a nested binding for the same name wins; a binding with empty
  // native bytes never matches.
  for (const TNativeNameBinding* b = tBinding; b; b = b->fOuter)
    if (!b->fNative.isEmpty() && b->fDisplay == fileName) return b->fNative;
  return QFile::encodeName(fileName);
}

TTagFile::TTagFile(const QString& fileName) {
  const QByteArray native = nativeFileName(fileName);
  // A name cut short by a NUL byte would open some other file.
  if (native.isEmpty() || native.contains('\0')) return;
  // Never blocks on a FIFO or device that happens to sit where a file was expected, and reads only regular files.
  int err = 0;
  int64_t size = 0;
  const int fd = twinlark::platform::OpenRegularForReading(native, err, false, &size);
  // Reset to 0 on success, so lastOpenError reflects only this open.
  tLastOpenError = fd < 0 ? err : 0;
  if (fd < 0) return;
  fFd = fd;
  fSize = size;
}

TTagFile::~TTagFile() {
  if (fFd >= 0) ::close(fFd);
}

int64_t TTagFile::readAt(int64_t pos, void* buf, int64_t len) const {
  if (fFd < 0 || pos < 0 || len <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<char*>(buf);
  // pread may return fewer bytes than asked. The loop retries after EINTR and stops at end of file
  // or on any other error, so a short count means the file ended or failed.
  while (done < len) {
    ssize_t n = ::pread(fFd, p + done, size_t(len - done), off_t(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

QByteArray TTagFile::readBytes(int64_t pos, int64_t len) const {
  if (pos < 0 || len <= 0 || pos >= fSize) return {};
  if (len > fSize - pos) len = fSize - pos;
  // Shrunk to the bytes actually read, so a failed read yields an empty or short array.
  QByteArray b(qsizetype(len), '\0');
  b.resize(qsizetype(readAt(pos, b.data(), len)));
  return b;
}

void TTagCursor::skip(int64_t n) {
  if (n < 0) throw ETagRead("negative skip");
  // A size read from the file may be near the 64-bit limit; a position past it is no position in the file.
  if (fPos > 0 && n > INT64_MAX - fPos) throw ETagRead("skip past the largest position");
  fPos += n;
}

void TTagCursor::read(void* buf, int64_t len) {
  if (len < 0 || fPos < 0 || len > remaining()) throw ETagRead("read past end");
  // Reads at least a window long go straight to the file and leave the window's contents as they
  // were.
  if (len >= kWindow) {
    if (fFile.readAt(fPos, buf, len) != len) throw ETagRead("short read");
    fPos += len;
    return;
  }
  if ((fPos < fWindowPos || fPos + len > fWindowPos + fWindowLen) && !fill(len)) throw ETagRead("short read");
  if (len > 0) std::memcpy(buf, fWindow.get() + (fPos - fWindowPos), size_t(len));
  fPos += len;
}

bool TTagCursor::fill(int64_t len) {
  // Onward means the position lies inside the held window or at its end, as in a sequential walk;
  // the next fill then doubles, 64 KiB, 128 KiB, up to 1 MiB. Any other position starts again at
  // 64 KiB. The buffer only ever grows.
  const bool onward = fWindowLen > 0 && fPos >= fWindowPos && fPos <= fWindowPos + fWindowLen;
  fWindowWant = onward ? std::min(fWindowWant * 2, kLongWindow) : kWindow;
  if (fWindowSize < fWindowWant) {
    fWindow = std::make_unique<char[]>(size_t(fWindowWant));
    fWindowSize = fWindowWant;
  }
  fWindowPos = fPos;
  fWindowLen = fFile.readAt(fPos, fWindow.get(), fWindowWant);
  if (fWindowLen >= len) return true;
  // An emptied window makes the next peek or read refill instead of serving stale bytes.
  fWindowLen = 0;
  return false;
}

const uint8_t* TTagCursor::peekFill(int64_t len) {
  // The 4 KiB cap keeps any peeked run well inside the smallest window.
  if (len < 0 || len > 4096 || fPos < 0 || len > remaining()) return nullptr;
  if ((fPos < fWindowPos || fPos + len > fWindowPos + fWindowLen) && !fill(len)) return nullptr;
  return reinterpret_cast<const uint8_t*>(fWindow.get() + (fPos - fWindowPos));
}

QByteArray TTagCursor::bytes(int64_t len) {
  // The length is checked against what is left before anything is allocated.
  if (len < 0 || fPos < 0 || len > remaining()) throw ETagRead("read past end");
  QByteArray b(qsizetype(len), '\0');
  read(b.data(), len);
  return b;
}

uint8_t TTagCursor::u8() {
  uint8_t b;
  read(&b, 1);
  return b;
}
uint16_t TTagCursor::le16() {
  uint8_t b[2];
  read(b, 2);
  return getLE16(b);
}
uint32_t TTagCursor::le32() {
  uint8_t b[4];
  read(b, 4);
  return getLE32(b);
}
uint64_t TTagCursor::le64() {
  uint8_t b[8];
  read(b, 8);
  return getLE64(b);
}
uint16_t TTagCursor::be16() {
  uint8_t b[2];
  read(b, 2);
  return getBE16(b);
}
uint32_t TTagCursor::be32() {
  uint8_t b[4];
  read(b, 4);
  return getBE32(b);
}
uint64_t TTagCursor::be64() {
  uint8_t b[8];
  read(b, 8);
  return getBE64(b);
}

QString trimText(const QString& s) {
  qsizetype a = 0, e = s.size();
  while (a < e && s.at(a).unicode() <= 0x20) ++a;
  while (e > a && s.at(e - 1).unicode() <= 0x20) --e;
  return s.mid(a, e - a);
}

QByteArray trimBytes(const QByteArray& b) {
  qsizetype a = 0, e = b.size();
  while (a < e && uint8_t(b.at(a)) <= 0x20) ++a;
  while (e > a && uint8_t(b.at(e - 1)) <= 0x20) --e;
  return b.mid(a, e - a);
}

QString ansiToText(const QByteArray& b) {
  if (IsValidUtf8(b)) return QString::fromUtf8(b);
  // Windows-1252: Latin-1 except 0x80..0x9F.
  static const char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  QString s;
  s.reserve(b.size());
  for (char ch : b) {
    uint8_t c = uint8_t(ch);
    s.append(QChar(c >= 0x80 && c <= 0x9F ? k80[c - 0x80] : char16_t(c)));
  }
  return s;
}

QString utf8ToText(const QByteArray& b) {
  qsizetype n = b.size();
  // Drop a multi-byte sequence that was cut off at the end.
  qsizetype k = n;
  int cont = 0;
  // Steps back over at most three trailing continuation bytes to the lead byte. For bytes ending
  // E2 82, k stops at E2 with cont 1; E2 needs 2, so both bytes are dropped.
  while (k > 0 && cont < 3 && (uint8_t(b.at(k - 1)) & 0xC0) == 0x80) {
    --k;
    ++cont;
  }
  if (k > 0) {
    uint8_t lead = uint8_t(b.at(k - 1));
    int need = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (need > cont) n = k - 1;
  }
  return QString::fromUtf8(b.constData(), n);
}

QByteArray upperAscii(QByteArray b) {
  for (auto& c : b)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return b;
}

bool sameTextAscii(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && upperAscii(a) == upperAscii(b);
}

bool parseDecimal(const QString& s, int64_t& value) {
  qsizetype i = 0;
  bool neg = false;
  if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
    neg = s.at(i) == u'-';
    ++i;
  }
  // At most 18 digits, so v stays below 10^18 and cannot overflow int64; an empty string or a lone
  // sign fails.
  if (i >= s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s.at(i).unicode();
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  value = neg ? -v : v;
  return true;
}

int64_t roundHalfEven(double v) {
  if (!std::isfinite(v)) return 0;
  // Past about ±9.22e18 the cast would leave int64's range, so the value is clamped; NaN and
  // infinities give 0.
  if (v > 9.0e18) return INT64_MAX;
  if (v < -9.0e18) return INT64_MIN;
  return int64_t(std::nearbyint(v));  // default rounding mode: to nearest, ties to even
}

}  // namespace zuqTags
