#include "platform/zuqLeftovers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zuqFd.h"
#include "platform/zuqNoLinkFolder.h"
#include "platform/zuqSpecialPaths.h"
#include "platform/zuqPaths.h"

namespace twinlark::platform {

namespace {

std::int64_t Ns(const timespec& T) { return T.tv_sec * 1000000000LL + T.tv_nsec; }

using twinlark::platform::FolderOf;

int WriteAll(int Fd, const QByteArray& Data) {
  qsizetype Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = ::write(Fd, Data.constData() + Done, static_cast<size_t>(Data.size() - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return errno ? errno : EIO;
    Done += N;
  }
  return 0;
}

// This process's journal: open from the first note on, locked for as long as the process lives.
struct TJournal {
  std::mutex Lock;
  QString Folder;  // as set; empty: the default
  QByteArray Path;
  TUniqueFd Fd;
  std::uint64_t Next = 1;
  int Live = 0;
  QByteArray Struck;     // the lines of notes struck off later (DropLeftoverLater), written with the next line
  qint64 Written = 0;    // the bytes written since the journal was last emptied
  ~TJournal() { Close(); }
  void Close() {
    if (Fd.Valid() && Live == 0) ::unlink(Path.constData());
    Fd.Reset();
    Path.clear();
    Live = 0;
    Struck.clear();
    Written = 0;
  }
  // Writes Line after the notes struck off since the last write, in one call.
  int Write(const QByteArray& Line) {
    int E = 0;
    if (Struck.isEmpty()) {
      E = WriteAll(Fd.Get(), Line);
      Written += Line.size();
    } else {
      Struck += Line;
      E = WriteAll(Fd.Get(), Struck);
      Written += Struck.size();
      Struck.clear();
    }
    return E;
  }
};

TJournal& Journal() {
  static TJournal J;
  return J;
}

QByteArray JournalFolder(const TJournal& J) {
  const QString F = J.Folder.isEmpty() ? ConfigHomeFolder() + QStringLiteral("/Twinlark/journal") : J.Folder;
  return QFile::encodeName(F);
}

bool OpenJournal(TJournal& J) {
  if (J.Fd.Valid()) return true;
  const QByteArray Folder = JournalFolder(J);
  if (Folder.isEmpty() || !Folder.startsWith('/')) return false;
  // Made for this user alone, as the settings folder it lies in.
  const QByteArray Parent = FolderOf(Folder);
  QDir().mkpath(QFile::decodeName(FolderOf(Parent)));
  ::mkdir(Parent.constData(), 0700);
  ::mkdir(Folder.constData(), 0700);
  for (int Try = 0; Try < 10; ++Try) {
    const QByteArray Path = Folder + '/' + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".journal";
    TUniqueFd Fd(::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!Fd.Valid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::flock(Fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    J.Fd = std::move(Fd);
    J.Path = Path;
    J.Live = 0;
    return true;
  }
  return false;
}

struct TNote {
  TLeftoverKind Kind = TLeftoverKind::PartialCopy;
  std::uint64_t Device = 0, Inode = 0;
  std::int64_t ModifyNs = 0;
  QByteArray Path;
  QByteArray OwnName;  // a file set aside: the name it had
};

QByteArray NoteLine(std::uint64_t Id, const TNote& N) {
  return '+' + QByteArray::number(qulonglong(Id)) + ' ' + char(N.Kind) + ' ' + QByteArray::number(qulonglong(N.Device)) +
         ' ' + QByteArray::number(qulonglong(N.Inode)) + ' ' + QByteArray::number(qlonglong(N.ModifyNs)) + ' ' +
         N.Path.toHex() +
         (N.Kind == TLeftoverKind::SetAside || N.Kind == TLeftoverKind::HardLinkSwap ? ' ' + N.OwnName.toHex()
                                                                                     : QByteArray()) +
         '\n';
}

// The notes of a journal not struck off, by number.
QMap<std::uint64_t, TNote> ReadNotes(int Fd) {
  QByteArray Text;
  char Buf[4096];
  for (;;) {
    const ssize_t N = ::pread(Fd, Buf, sizeof Buf, Text.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Text.append(Buf, N);
  }
  QMap<std::uint64_t, TNote> Notes;
  for (const QByteArray& Line : Text.split('\n')) {
    if (Line.startsWith('-')) {
      Notes.remove(Line.mid(1).toULongLong());
      continue;
    }
    const QList<QByteArray> F = Line.mid(1).split(' ');
    if (!Line.startsWith('+') || F.size() < 6 || F[1].size() != 1) continue;  // a line cut by the end
    TNote N;
    N.Kind = static_cast<TLeftoverKind>(F[1][0]);
    if (N.Kind == TLeftoverKind::SetAside || N.Kind == TLeftoverKind::HardLinkSwap) {
      if (F.size() != 7) continue;
      N.OwnName = QByteArray::fromHex(F[6]);
      if (!N.OwnName.startsWith('/')) continue;
    } else if (F.size() != 6 || (N.Kind != TLeftoverKind::PartialCopy && N.Kind != TLeftoverKind::Placeholder &&
                                 N.Kind != TLeftoverKind::Folder && N.Kind != TLeftoverKind::TrashRecord)) {
      continue;
    }
    N.Device = F[2].toULongLong();
    N.Inode = F[3].toULongLong();
    N.ModifyNs = F[4].toLongLong();
    N.Path = QByteArray::fromHex(F[5]);
    if (!N.Path.startsWith('/')) continue;
    Notes.insert(F[0].toULongLong(), N);
  }
  return Notes;
}

enum class TOutcome { Removed, Drop, Keep };

// rename(2) that never replaces a name (the trash unit's own is not linked into this one).
int RenameKeeping(const QByteArray& From, const QByteArray& To) {
  if (::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: a hard link never replaces either; where there are no hard links
  // (FAT), an empty file made with O_EXCL holds the name for the rename.
  if (::link(From.constData(), To.constData()) == 0) {
    ::unlink(From.constData());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  const int Fd = ::open(To.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) return errno;
  ::close(Fd);
  if (::rename(From.constData(), To.constData()) == 0) return 0;
  const int E = errno;
  ::unlink(To.constData());
  return E;
}

// A hard link's swap cut short (the hidden name at Path, seen as St, may hold the noted duplicate): the
// duplicate gets its own name back, and the hidden name goes only while it names a file that has another name.
TOutcome UndoHardLinkSwap(const TNote& N, const struct stat& St) {
  // By inode only: the kept copy may carry the duplicate's very modification time.
  if (quint64(St.st_dev) == N.Device && quint64(St.st_ino) == N.Inode && S_ISREG(St.st_mode)) {
    // Swapped: the duplicate lies at the hidden name, its own name holds the kept copy's file.
    if (::renameat2(AT_FDCWD, N.Path.constData(), AT_FDCWD, N.OwnName.constData(), RENAME_EXCHANGE) != 0)
      return errno == ENOENT ? (RenameKeeping(N.Path, N.OwnName) == 0 ? TOutcome::Removed : TOutcome::Keep)
                             : TOutcome::Keep;
  }
  struct stat Hidden {}, Own {};
  if (::lstat(N.Path.constData(), &Hidden) != 0) return TOutcome::Removed;
  // Only another name of a file that keeps one, never the duplicate itself.
  const bool OwnIsDuplicate = ::lstat(N.OwnName.constData(), &Own) == 0 && quint64(Own.st_dev) == N.Device &&
                              quint64(Own.st_ino) == N.Inode;
  if (S_ISREG(Hidden.st_mode) && Hidden.st_nlink > 1 && OwnIsDuplicate &&
      !(quint64(Hidden.st_dev) == N.Device && quint64(Hidden.st_ino) == N.Inode) &&
      ::unlink(N.Path.constData()) == 0)
    return TOutcome::Removed;
  return OwnIsDuplicate ? TOutcome::Drop : TOutcome::Keep;
}

// What becomes of one note left behind.
TOutcome CleanUp(const TNote& N) {
  struct stat St {};
  if (::lstat(N.Path.constData(), &St) != 0) {
    if (errno != ENOENT) return TOutcome::Keep;
    // Gone; unless its volume is out of reach: its folder missing, or on another volume now (the empty folder a
    // stick is mounted on, while the stick is not). Notes of earlier versions have no device of a partial copy.
    struct stat Dir {};
    if (::stat(FolderOf(N.Path).constData(), &Dir) != 0) return TOutcome::Keep;
    return N.Device != 0 && quint64(Dir.st_dev) != N.Device ? TOutcome::Keep : TOutcome::Drop;
  }
  // The same object: the same inode on the same mount, or, once the volume was mounted again (a user-space file
  // system numbers its files anew), the same time of its last change to the nanosecond the volume keeps.
  const bool Same = (quint64(St.st_dev) == N.Device && quint64(St.st_ino) == N.Inode) || Ns(St.st_mtim) == N.ModifyNs;
  const bool Ours = St.st_uid == ::getuid();
  switch (N.Kind) {
    case TLeftoverKind::PartialCopy: {
      const QByteArray Name = N.Path.mid(N.Path.lastIndexOf('/') + 1);
      if (S_ISREG(St.st_mode) && Ours && Name.startsWith(".twinlark-") && ::unlink(N.Path.constData()) == 0)
        return TOutcome::Removed;
      return TOutcome::Drop;
    }
    case TLeftoverKind::Placeholder:
      if (S_ISREG(St.st_mode) && Ours && St.st_size == 0 && Same && ::unlink(N.Path.constData()) == 0)
        return TOutcome::Removed;
      return TOutcome::Drop;
    case TLeftoverKind::Folder:
      // rmdir removes a folder only while it is empty.
      if (S_ISDIR(St.st_mode) && Same && ::rmdir(N.Path.constData()) == 0)
        return TOutcome::Removed;
      return TOutcome::Drop;
    case TLeftoverKind::SetAside:
      // The user's file, hidden while its removal was checked: it is theirs until an action of theirs removes it.
      if (S_ISDIR(St.st_mode) || !Same) return TOutcome::Drop;
      return RenameKeeping(N.Path, N.OwnName) == 0 ? TOutcome::Removed : TOutcome::Keep;
    case TLeftoverKind::HardLinkSwap:
      return UndoHardLinkSwap(N, St);
    case TLeftoverKind::TrashRecord: {
      // The very record (by inode: it was written after it was noted) in a trash's "info" folder, while the trash's
      // "files" folder holds nothing under its name: a record of a file that stayed where it was.
      const QByteArray Info = FolderOf(N.Path);
      const QByteArray Name = N.Path.mid(N.Path.lastIndexOf('/') + 1);
      if (!S_ISREG(St.st_mode) || !Ours || quint64(St.st_dev) != N.Device || quint64(St.st_ino) != N.Inode ||
          !Name.endsWith(".trashinfo") || !Info.endsWith("/info"))
        return TOutcome::Drop;
      const QByteArray Trashed = FolderOf(Info) + "/files/" + Name.left(Name.size() - int(sizeof ".trashinfo") + 1);
      struct stat File {};
      if (::lstat(Trashed.constData(), &File) == 0 || errno != ENOENT) return TOutcome::Drop;
      return ::unlink(N.Path.constData()) == 0 ? TOutcome::Removed : TOutcome::Drop;
    }
  }
  return TOutcome::Drop;
}

}  // namespace

void SetLeftoverJournalFolder(const QString& Folder) {
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  if (J.Folder == Folder) return;
  J.Close();
  J.Folder = Folder;
}

std::uint64_t NoteLeftover(TLeftoverKind Kind, const QByteArray& Path) {
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  if (!Path.startsWith('/') || !OpenJournal(J)) return 0;
  TNote N;
  N.Kind = Kind;
  // A name made through an open folder (a put-back) is noted by the path that folder has, which a later start can
  // find again.
  N.Path = PathThroughFolderAsNamed(Path);
  if (Kind != TLeftoverKind::PartialCopy) {
    struct stat St {};
    if (::lstat(Path.constData(), &St) != 0) return 0;
    N.Device = quint64(St.st_dev);
    N.Inode = quint64(St.st_ino);
    N.ModifyNs = Ns(St.st_mtim);
  } else {
    // Noted before it is made: the volume it goes on is its folder's.
    struct stat Dir {};
    if (::stat(FolderOf(Path).constData(), &Dir) == 0) N.Device = quint64(Dir.st_dev);
  }
  const std::uint64_t Id = J.Next++;
  if (J.Write(NoteLine(Id, N)) != 0) return 0;
  ++J.Live;
  return Id;
}

std::uint64_t NoteSetAside(const QByteArray& From, const QByteArray& Aside) {
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  if (!From.startsWith('/') || !Aside.startsWith('/') || !OpenJournal(J)) return 0;
  struct stat St {};
  if (::lstat(From.constData(), &St) != 0) return 0;
  TNote N;
  N.Kind = TLeftoverKind::SetAside;
  N.Device = quint64(St.st_dev);
  N.Inode = quint64(St.st_ino);
  N.ModifyNs = Ns(St.st_mtim);
  N.Path = Aside;
  N.OwnName = From;
  const std::uint64_t Id = J.Next++;
  if (J.Write(NoteLine(Id, N)) != 0) return 0;
  ++J.Live;
  return Id;
}

std::uint64_t NoteSetAside(const QByteArray& From, const QByteArray& Aside, std::uint64_t Device, std::uint64_t Inode,
                           std::int64_t ModifyNs) {
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  if (!From.startsWith('/') || !Aside.startsWith('/') || !OpenJournal(J)) return 0;
  TNote N;
  N.Kind = TLeftoverKind::SetAside;
  N.Device = Device;
  N.Inode = Inode;
  N.ModifyNs = ModifyNs;
  N.Path = Aside;
  N.OwnName = From;
  const std::uint64_t Id = J.Next++;
  if (J.Write(NoteLine(Id, N)) != 0) return 0;
  ++J.Live;
  return Id;
}

std::uint64_t NoteHardLinkSwap(const QByteArray& From, const QByteArray& Hidden) {
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  if (!From.startsWith('/') || !Hidden.startsWith('/') || !OpenJournal(J)) return 0;
  struct stat St {};
  if (::lstat(From.constData(), &St) != 0) return 0;
  TNote N;
  N.Kind = TLeftoverKind::HardLinkSwap;
  N.Device = quint64(St.st_dev);
  N.Inode = quint64(St.st_ino);
  N.ModifyNs = Ns(St.st_mtim);
  N.Path = Hidden;
  N.OwnName = From;
  const std::uint64_t Id = J.Next++;
  if (J.Write(NoteLine(Id, N)) != 0) return 0;
  ++J.Live;
  return Id;
}

void DropLeftover(std::uint64_t Note) {
  if (Note == 0) return;
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  if (!J.Fd.Valid()) return;
  // Nothing in flight: the journal starts again from nothing, so it never grows with the actions of a long run.
  if (--J.Live <= 0) {
    J.Live = 0;
    J.Struck.clear();
    J.Written = 0;
    ::ftruncate(J.Fd.Get(), 0);
    return;
  }
  J.Write('-' + QByteArray::number(qulonglong(Note)) + '\n');
}

void DropLeftoverLater(std::uint64_t Note) {
  if (Note == 0) return;
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  if (!J.Fd.Valid()) return;
  // Emptied only once it has grown: a run of thousands of files truncates it now and then, not for each file.
  constexpr qint64 kEmptyFrom = 64 * 1024;
  if (--J.Live <= 0) {
    J.Live = 0;
    if (J.Written + J.Struck.size() >= kEmptyFrom) {
      J.Struck.clear();
      J.Written = 0;
      ::ftruncate(J.Fd.Get(), 0);
      return;
    }
  }
  J.Struck += '-' + QByteArray::number(qulonglong(Note)) + '\n';
}

QList<TLeftoverRemoved> CleanUpLeftovers(QList<TLeftoverRemoved>* Waiting) {
  TJournal& J = Journal();
  std::lock_guard<std::mutex> G(J.Lock);
  QList<TLeftoverRemoved> Removed;
  const QByteArray Folder = JournalFolder(J);
  if (Folder.isEmpty() || !Folder.startsWith('/')) return Removed;
  DIR* D = ::opendir(Folder.constData());
  if (!D) return Removed;
  QList<QByteArray> Names;
  while (dirent* E = ::readdir(D)) {
    const QByteArray Name(E->d_name);
    if (Name.endsWith(".journal")) Names << Name;
  }
  ::closedir(D);
  for (const QByteArray& Name : Names) {
    const QByteArray Path = Folder + '/' + Name;
    if (Path == J.Path) continue;
    TUniqueFd Fd(::open(Path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // A journal still locked belongs to a program that runs.
    if (!Fd.Valid() || ::flock(Fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    const QMap<std::uint64_t, TNote> Notes = ReadNotes(Fd.Get());
    QByteArray Kept;
    // The latest first: a folder's contents before the folder.
    for (auto It = Notes.constEnd(); It != Notes.constBegin();) {
      --It;
      switch (CleanUp(*It)) {
        case TOutcome::Removed:
          Removed.append({It->Kind,
                          It->Kind == TLeftoverKind::SetAside || It->Kind == TLeftoverKind::HardLinkSwap ? It->OwnName
                                                                                                         : It->Path,
                          QByteArray()});
          break;
        case TOutcome::Keep:
          Kept.prepend(NoteLine(It.key(), *It));
          if (Waiting) Waiting->append({It->Kind, It->Path, It->OwnName});
          break;
        case TOutcome::Drop: break;
      }
    }
    if (Kept.isEmpty()) {
      ::unlink(Path.constData());
    } else if (::ftruncate(Fd.Get(), 0) == 0) {
      ::pwrite(Fd.Get(), Kept.constData(), static_cast<size_t>(Kept.size()), 0);
    }
  }
  return Removed;
}

}  // namespace twinlark::platform
