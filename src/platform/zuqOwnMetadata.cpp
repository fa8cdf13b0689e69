#include "platform/zuqOwnMetadata.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/zuqFd.h"

namespace twinlark::platform {

namespace {

std::int64_t Ns(const timespec& T) { return static_cast<std::int64_t>(T.tv_sec) * 1000000000LL + T.tv_nsec; }

}  // namespace

// M as the journal keeps it for a later start: "owner|group|mode|access ns|modified ns|name:value,..." (the
// attributes' names and values in hex).
QByteArray EncodeOwn(const TOwnMetadata& M) {
  QByteArray A;
  for (const auto& [name, value] : M.Attributes) {
    if (!A.isEmpty()) A += ',';
    A += name.toHex() + ':' + value.toHex();
  }
  return QByteArray::number(M.Owner) + '|' + QByteArray::number(M.Group) + '|' + QByteArray::number(M.Mode, 8) +
         '|' + QByteArray::number(static_cast<qlonglong>(Ns(M.Access))) + '|' +
         QByteArray::number(static_cast<qlonglong>(Ns(M.Modify))) + '|' + A;
}

bool DecodeOwn(const QByteArray& B, TOwnMetadata& M) {
  const QList<QByteArray> F = B.split('|');
  if (F.size() != 6) return false;
  bool ok[5] = {};
  M.Owner = F[0].toUInt(&ok[0]);
  M.Group = F[1].toUInt(&ok[1]);
  M.Mode = static_cast<mode_t>(F[2].toUInt(&ok[2], 8) & 07777);
  const qlonglong a = F[3].toLongLong(&ok[3]), m = F[4].toLongLong(&ok[4]);
  if (!std::all_of(std::begin(ok), std::end(ok), [](bool B) { return B; })) return false;
  M.Access = {static_cast<time_t>(a / 1000000000), static_cast<long>(a % 1000000000)};
  M.Modify = {static_cast<time_t>(m / 1000000000), static_cast<long>(m % 1000000000)};
  M.Attributes.clear();
  if (!F[5].isEmpty())
    for (const QByteArray& One : F[5].split(',')) {
      const int colon = One.indexOf(':');
      if (colon <= 0) return false;
      M.Attributes.emplace_back(QByteArray::fromHex(One.left(colon)), QByteArray::fromHex(One.mid(colon + 1)));
    }
  return true;
}

namespace {

// The extended attributes of the open file Fd (those this process may read).
std::vector<std::pair<QByteArray, QByteArray>> ReadAttributes(int Fd) {
  std::vector<std::pair<QByteArray, QByteArray>> Out;
  const ssize_t n = ::flistxattr(Fd, nullptr, 0);
  if (n <= 0) return Out;
  QByteArray names(n, '\0');
  const ssize_t got = ::flistxattr(Fd, names.data(), static_cast<size_t>(names.size()));
  if (got <= 0) return Out;
  for (const QByteArray& name : names.left(got).split('\0')) {
    if (name.isEmpty()) continue;
    const ssize_t len = ::fgetxattr(Fd, name.constData(), nullptr, 0);
    if (len < 0) continue;
    QByteArray value(len, '\0');
    const ssize_t vlen = len == 0 ? 0 : ::fgetxattr(Fd, name.constData(), value.data(), static_cast<size_t>(len));
    if (vlen < 0) continue;
    Out.emplace_back(name, value.left(vlen));
  }
  return Out;
}

// The names of the extended attributes of the file at Path itself (a link is not followed).
QList<QByteArray> AttributeNames(const QByteArray& Path) {
  const ssize_t n = ::llistxattr(Path.constData(), nullptr, 0);
  if (n <= 0) return {};
  QByteArray names(n, '\0');
  const ssize_t got = ::llistxattr(Path.constData(), names.data(), static_cast<size_t>(n));
  QList<QByteArray> L = names.left(std::max<ssize_t>(got, 0)).split('\0');
  L.removeAll(QByteArray());
  return L;
}

}  // namespace

bool ReadOwnMetadataOf(int Fd, TOwnMetadata& M) {
  struct stat st {};
  if (Fd < 0 || ::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  M.Owner = st.st_uid;
  M.Group = st.st_gid;
  M.Mode = st.st_mode & 07777;
  M.Access = st.st_atim;
  M.Modify = st.st_mtim;
  M.Allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
  M.Attributes = ReadAttributes(Fd);
  return true;
}

bool ReadOwnMetadata(const QByteArray& Path, TOwnMetadata& M) {
  const TUniqueFd fd(::open(Path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  M.Owner = st.st_uid;
  M.Group = st.st_gid;
  M.Mode = st.st_mode & 07777;
  M.Access = st.st_atim;
  M.Modify = st.st_mtim;
  M.Allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
  // An O_PATH descriptor reads no attributes: a readable one does, else the name does.
  const TUniqueFd rd(::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (rd.Valid()) {
    M.Attributes = ReadAttributes(rd.Get());
  } else {
    for (const QByteArray& name : AttributeNames(Path)) {
      const ssize_t len = ::lgetxattr(Path.constData(), name.constData(), nullptr, 0);
      if (len < 0) continue;
      QByteArray value(len, '\0');
      if (len > 0 && ::lgetxattr(Path.constData(), name.constData(), value.data(), static_cast<size_t>(len)) < 0)
        continue;
      M.Attributes.emplace_back(name, value);
    }
  }
  return true;
}

// True for the attributes the kernel changes or drops with the owner or the mode: file capabilities (cleared by
// every change of owner) and the access and default ACLs (whose mask a change of mode rewrites). They are given
// after the owner and the mode.
static bool SetAfterOwner(const QByteArray& Name) {
  return Name == "security.capability" || Name.startsWith("system.posix_acl_");
}

// Gives the file at Path the metadata M: its extended attributes exactly those of M, then owner and mode, then the
// attributes an owner's or a mode's change would take away again (capabilities, ACLs), then the times.
// The first failure's errno, or 0 (an owner this process may not give is told by EPERM).
int ApplyOwnMetadata(const QByteArray& Path, const TOwnMetadata& M) {
  int first = 0;
  const auto note = [&](int R) {
    if (R != 0 && first == 0) first = errno;
  };
  for (const QByteArray& name : AttributeNames(Path)) {
    const bool kept = std::any_of(M.Attributes.begin(), M.Attributes.end(),
                                  [&](const auto& A) { return A.first == name; });
    if (!kept) ::lremovexattr(Path.constData(), name.constData());
  }
  const auto setAttributes = [&](bool Late) {
    for (const auto& [name, value] : M.Attributes)
      if (SetAfterOwner(name) == Late)
        note(::lsetxattr(Path.constData(), name.constData(), value.constData(), static_cast<size_t>(value.size()), 0));
  };
  setAttributes(false);
  note(::fchownat(AT_FDCWD, Path.constData(), M.Owner, M.Group, AT_SYMLINK_NOFOLLOW));
  // After the owner: a change of owner clears set-id bits.
  note(::fchmodat(AT_FDCWD, Path.constData(), M.Mode, 0));
  setAttributes(true);
  // An access ACL sets the group bits to its mask, which they were when read; the set-id bits are given once more
  // where the ACL's setting took one away.
  struct stat st {};
  if (::lstat(Path.constData(), &st) == 0 && (st.st_mode & 07777) != M.Mode &&
      (((st.st_mode & 07777) ^ M.Mode) & 0777) == 0)
    note(::fchmodat(AT_FDCWD, Path.constData(), M.Mode, 0));
  const timespec times[2] = {M.Access, M.Modify};
  note(::utimensat(AT_FDCWD, Path.constData(), times, AT_SYMLINK_NOFOLLOW));
  return first;
}

}  // namespace twinlark::platform
