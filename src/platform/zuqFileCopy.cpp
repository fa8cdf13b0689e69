#include "platform/zuqFileCopy.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/zuqFd.h"
#include "platform/zuqLeftovers.h"
#include "platform/zuqNoLinkFolder.h"
#include "platform/zuqPaths.h"
#include "platform/zuqTrash.h"  // RenameNoReplace, the naming calls

namespace twinlark::platform {

namespace {

using twinlark::platform::FolderOf;

QByteArray NameOf(const QByteArray& Path) { return Path.mid(Path.lastIndexOf('/') + 1); }

std::int64_t Ns(const timespec& T) { return T.tv_sec * 1000000000LL + T.tv_nsec; }

bool SameTimes(const struct stat& A, const struct stat& B) {
  return A.st_size == B.st_size && Ns(A.st_mtim) == Ns(B.st_mtim) && Ns(A.st_ctim) == Ns(B.st_ctim);
}

int WriteAllAt(int Fd, const char* Data, std::size_t Size, off_t Offset) {
  while (Size > 0) {
    const ssize_t W = ::pwrite(Fd, Data, Size, Offset);
    if (W < 0 && errno == EINTR) continue;
    if (W < 0) return errno;
    if (W == 0) return EIO;
    Data += W;
    Size -= static_cast<std::size_t>(W);
    Offset += W;
  }
  return 0;
}

// Copies the bytes [Start, End) at the same place; a source that ends early changed while it was read.
int CopyRange(int In, int Out, off_t Start, off_t End, QByteArray& Buf) {
  while (Start < End) {
    const auto Want = static_cast<std::size_t>(std::min<off_t>(End - Start, Buf.size()));
    const ssize_t N = ::pread(In, Buf.data(), Want, Start);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) return ESTALE;
    if (const int E = WriteAllAt(Out, Buf.constData(), static_cast<std::size_t>(N), Start)) return E;
    Start += N;
  }
  return 0;
}

// Copies the data of the first Size bytes and leaves the holes between them unwritten, as `cp --sparse=auto` does:
// a sparse file takes no more room at its new place than at its old one. The length is set at the end, so a hole
// at the end stays a hole too.
int CopyData(int In, int Out, off_t Size) {
  QByteArray Buf(1 << 20, Qt::Uninitialized);
  off_t Pos = 0;
  while (Pos < Size) {
    off_t Data = ::lseek(In, Pos, SEEK_DATA);
    off_t Hole = Size;
    if (Data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      if (errno != EINVAL && errno != EOPNOTSUPP) return errno;
      Data = Pos;  // the file system cannot tell its holes: everything is data
    } else {
      const off_t H = ::lseek(In, Data, SEEK_HOLE);
      if (H >= 0) Hole = std::min(H, Size);
    }
    if (Data >= Size) break;
    if (const int E = CopyRange(In, Out, Data, Hole, Buf)) return E;
    Pos = Hole;
  }
  struct stat Now {};
  if (::fstat(Out, &Now) != 0) return errno;
  if (Now.st_size == Size) return 0;
  if (::ftruncate(Out, Size) == 0) return 0;
  // A volume that cannot lengthen a file by its size (FAT through a user-space driver) gets the last byte written:
  // everything after the data read as zeros, as the hole did.
  const int E = errno;
  if (Now.st_size > Size || (E != EPERM && E != EOPNOTSUPP && E != EINVAL)) return E;
  return WriteAllAt(Out, "", 1, Size - 1);
}

// The extended attributes (access control lists among them) go with the file where the new file system takes
// them; one it refuses is left behind, as `mv` leaves it.
void CopyAttributes(int In, int Out) {
  ssize_t N = ::flistxattr(In, nullptr, 0);
  if (N <= 0) return;
  QByteArray Names(N, '\0');
  N = ::flistxattr(In, Names.data(), static_cast<std::size_t>(Names.size()));
  if (N <= 0) return;
  Names.truncate(N);
  for (const QByteArray& Name : Names.split('\0')) {
    if (Name.isEmpty()) continue;
    const ssize_t Len = ::fgetxattr(In, Name.constData(), nullptr, 0);
    if (Len < 0) continue;
    QByteArray Value(Len, '\0');
    const ssize_t Got = ::fgetxattr(In, Name.constData(), Value.data(), static_cast<std::size_t>(Value.size()));
    if (Got < 0) continue;
    ::fsetxattr(Out, Name.constData(), Value.constData(), static_cast<std::size_t>(Got), 0);
  }
}

// Owner, attributes, mode and times of the source. Set-user and set-group bits stay only with the owner they
// were given by: a copy that now belongs to someone else runs as no one's program.
void CopyMetadata(int In, int Out, const struct stat& St) {
  mode_t Mode = St.st_mode & 07777;
  if (::fchown(Out, St.st_uid, St.st_gid) != 0) {
    Mode &= ~mode_t(S_ISUID);
    if (::fchown(Out, static_cast<uid_t>(-1), St.st_gid) != 0) Mode &= ~mode_t(S_ISGID);
  }
  CopyAttributes(In, Out);
  ::fchmod(Out, Mode);
  const timespec Times[2] = {St.st_atim, St.st_mtim};
  ::futimens(Out, Times);
}

// Gives the unnamed file Fd the name Name in the folder DirFd, failing when the name is taken.
int LinkUnnamed(int Fd, int DirFd, const QByteArray& Name) {
  const TNamingCalls& C = NamingCalls();
  if (C.Link(Fd, "", DirFd, Name.constData(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  // Without the right to link by descriptor, the descriptor's name under /proc does it.
  char Proc[64];
  std::snprintf(Proc, sizeof Proc, "/proc/self/fd/%d", Fd);
  if (C.Link(AT_FDCWD, Proc, DirFd, Name.constData(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// A new hidden partial file ".twinlark-XXXXXX" in Folder, noted in the journal before it is made, so that whatever
// ends the copy, the next start finds it and removes it.
int MakePartialFile(const QByteArray& Folder, TUniqueFd& Out, QByteArray& Path, std::uint64_t& Note) {
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int Try = 0; Try < 100; ++Try) {
    QByteArray Name = ".twinlark-";
    for (int I = 0; I < 6; ++I) Name += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
    Path = Folder + '/' + Name;
    Note = NoteLeftover(TLeftoverKind::PartialCopy, Path);
    Out.Reset(::open(Path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (Out.Valid()) return 0;
    const int E = errno;
    DropLeftover(Note);  // the name is someone else's
    Note = 0;
    if (E != EEXIST) return E;
  }
  return EEXIST;
}

void SyncFolder(int DirFd) {
  if (DirFd >= 0) ::fsync(DirFd);
}

// The copy itself; Seen gets the source as it was copied.
int Copy(const QByteArray& From, const QByteArray& To, struct stat& Seen, bool SyncEach = true) {
  // Opened without blocking, so a FIFO put in the file's place cannot hold the action; blocking reads again once
  // it is known to be a regular file.
  TUniqueFd In(::open(From.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!In.Valid()) return errno;
  if (::fstat(In.Get(), &Seen) != 0) return errno;
  if (!S_ISREG(Seen.st_mode)) return EINVAL;
  if (::fcntl(In.Get(), F_SETFL, ::fcntl(In.Get(), F_GETFL) & ~O_NONBLOCK) != 0) return errno;
  struct stat Taken {};
  if (::lstat(To.constData(), &Taken) == 0) return EEXIST;

  const QByteArray Folder = FolderOf(To), Name = NameOf(To);
  TUniqueFd Dir(::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Dir.Valid()) return errno;
  // An unnamed file vanishes by itself whatever ends the copy; a file system without them gets a new, exclusive
  // temporary name beside the destination, which nothing of anybody else's can hold. There the final name is
  // taken first, as an empty placeholder: a name the volume refuses is told before anything is copied, and the
  // finished copy goes over the placeholder where the volume has no other way to keep a name from being replaced.
  TUniqueFd Out(NamingCalls().OpenUnnamed(Dir.Get(), O_WRONLY | O_CLOEXEC, 0600));
  QByteArray Temp;
  std::uint64_t TempNote = 0, HoldNote = 0, HoldDevice = 0, HoldInode = 0;
  if (!Out.Valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    if (const int E = TakeNameExclusively(To, HoldDevice, HoldInode, HoldNote)) return E;
    if (const int E = MakePartialFile(Folder, Out, Temp, TempNote)) {
      RemovePlaceholder(To, HoldDevice, HoldInode);
      DropLeftover(HoldNote);
      return E;
    }
  }
  int Err = CopyData(In.Get(), Out.Get(), Seen.st_size);
  if (Err == 0) {
    // A file written to while it was read is not the file that was checked: its copy is not made.
    struct stat After {};
    if (::fstat(In.Get(), &After) != 0) Err = errno;
    else if (!SameTimes(Seen, After)) Err = ESTALE;
  }
  if (Err == 0) {
    CopyMetadata(In.Get(), Out.Get(), Seen);
    // Without a sync of its own, the bytes still reach the disk before the name does: the name is written after
    // them, so whichever commit holds the name finds them there.
    // A file system that cannot write a range out alone gets the whole sync.
    const bool Written = !SyncEach && ::sync_file_range(Out.Get(), 0, 0,
                                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                                            SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    if (!Written && ::fsync(Out.Get()) != 0) Err = errno;
  }
  if (Err == 0) Err = Temp.isEmpty() ? LinkUnnamed(Out.Get(), Dir.Get(), Name) : 0;
  if (::close(Out.Release()) != 0 && Err == 0) Err = errno;
  if (!Temp.isEmpty()) {
    if (Err == 0) Err = RenameOverPlaceholder(Temp, To, HoldDevice, HoldInode);
    else RemovePlaceholder(To, HoldDevice, HoldInode);
    if (Err != 0) ::unlink(Temp.constData());
    DropLeftover(TempNote);
    DropLeftover(HoldNote);
  }
  if (Err != 0) return Err;
  // The new name must be on the disk before a caller removes the source on another file system.
  if (SyncEach) SyncFolder(Dir.Get());
  return 0;
}

}  // namespace

int CopyFileNoReplace(const QByteArray& From, const QByteArray& To, bool SyncEach) {
  struct stat Seen {};
  return Copy(From, To, Seen, SyncEach);
}

int MoveFileNoReplace(const QByteArray& From, const QByteArray& To, TLinkedCopies* Links) {
  const int E = RenameNoReplace(From, To);
  if (E != EXDEV) return E;
  struct stat Src {};
  if (::lstat(From.constData(), &Src) != 0) return errno;
  if (!S_ISREG(Src.st_mode)) return EINVAL;
  const QPair<quint64, quint64> Key{quint64(Src.st_dev), quint64(Src.st_ino)};

  // Another name of a file this run copied already: a name of that copy, while the copy and the source are both
  // still what they were then.
  bool Linked = false;
  if (Links) {
    const auto It = Links->Copies.constFind(Key);
    struct stat Made {};
    if (It != Links->Copies.constEnd() && It->Size == Src.st_size && It->ModifyNs == Ns(Src.st_mtim) &&
        ::lstat(It->Path.constData(), &Made) == 0 && S_ISREG(Made.st_mode) &&
        quint64(Made.st_dev) == It->Device && quint64(Made.st_ino) == It->Inode && Made.st_size == Src.st_size) {
      if (NamingCalls().Link(AT_FDCWD, It->Path.constData(), AT_FDCWD, To.constData(), 0) == 0) {
        Linked = true;
        TUniqueFd Dir(::open(FolderOf(To).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        SyncFolder(Dir.Get());
      } else if (errno == EEXIST) {
        return EEXIST;
      }
      // Any other refusal (another file system below the destination, too many links): a copy of its own.
    }
  }
  bool Recorded = false;
  QPair<quint64, quint64> RecordedKey;
  if (!Linked) {
    struct stat Seen {};
    if (const int C = Copy(From, To, Seen)) return C;
    struct stat Made {};
    if (Links && Seen.st_nlink > 1 && ::lstat(To.constData(), &Made) == 0) {
      RecordedKey = {quint64(Seen.st_dev), quint64(Seen.st_ino)};
      // Named by the path its folder has (a put-back names it through its open folder, which closes after it).
      Links->Copies.insert(RecordedKey, TLinkedCopies::TCopy{PathThroughFolderAsNamed(To), quint64(Made.st_dev),
                                                             quint64(Made.st_ino), Seen.st_size, Ns(Seen.st_mtim)});
      Recorded = true;
    }
  }
  if (::unlink(From.constData()) != 0) {
    const int U = errno;
    ::unlink(To.constData());  // the name just made; the source stays where it was
    if (Recorded) Links->Copies.remove(RecordedKey);
    return U;
  }
  return 0;
}

}  // namespace twinlark::platform
