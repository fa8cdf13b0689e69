#include "engine/zuqUndoJournal.h"

#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QList>
#include <QPair>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <time.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqFileCopy.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqTrash.h"
#include "platform/zuqPaths.h"

TUndoJournalHooks UndoJournalHooks;

namespace {

// Lines: "A" (done) or "U" (undone), the action's number, then the place, the target, the path in the trash and
// the folders made ("path|device|inode" joined by ","), tab-separated; paths percent-encoded, so any byte of a
// name survives and no name holds a tab, a line end, "|" or ",".
constexpr char Sep = '\t';

struct TJournalState {
  std::mutex Lock;
  QString Path;
  int Fd = -1;
  qint64 Keep = 0;  // the bytes of earlier runs at the start of the file
  bool Told = false;  // a write failure was logged
  qint64 SyncedAtMs = 0;  // when the lines last reached the disk (monotonic clock)
  int LockFd = -1;        // the claim on the journal (ClaimUndoJournal), held until the journal is let go
  QString LockPath;
};

constexpr qint64 kSyncIntervalMs = 200;

qint64 MonotonicMs() {
  timespec T{};
  ::clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<qint64>(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
}

TJournalState& State() {
  static TJournalState S;
  return S;
}

QByteArray Enc(const QByteArray& Bytes) { return Bytes.toPercentEncoding("/ "); }
QByteArray Dec(const QByteArray& Bytes) { return QByteArray::fromPercentEncoding(Bytes); }

QByteArray Line(char Kind, const TJournalEntry& E) {
  QByteArray Folders;
  for (const TJournalFolder& F : E.Folders) {
    if (!Folders.isEmpty()) Folders += ',';
    Folders += Enc(F.Path) + '|' + QByteArray::number(static_cast<qulonglong>(F.Device)) + '|' +
               QByteArray::number(static_cast<qulonglong>(F.Inode));
  }
  QByteArray L;
  L += Kind;
  L += Sep + QByteArray::number(static_cast<int>(E.Action));
  L += Sep + Enc(E.Place) + Sep + Enc(E.Target) + Sep + Enc(E.Trashed) + Sep + Folders;
  // The file as the action left it: "device|inode|size|modified|changed|sha256|trash date" (times in ns).
  if (E.Identity.Known()) {
    const twinlark::platform::TFileIdentity& I = E.Identity;
    L += Sep + QByteArray::number(static_cast<qulonglong>(I.Device)) + '|' +
         QByteArray::number(static_cast<qulonglong>(I.Inode)) + '|' + QByteArray::number(qlonglong(I.Size)) + '|' +
         QByteArray::number(qlonglong(I.ModifyNs)) + '|' + QByteArray::number(qlonglong(I.ChangeNs)) + '|' +
         E.Print.toHex() + '|' + Enc(E.TrashDate);
  }
  return L + '\n';
}

// Lines of earlier versions have six fields (no identity).
bool ParseLine(const QByteArray& L, char& Kind, TJournalEntry& E) {
  const QList<QByteArray> F = L.split(Sep);
  if ((F.size() != 6 && F.size() != 7) || F[0].size() != 1) return false;
  Kind = F[0][0];
  if (Kind != 'A' && Kind != 'U' && Kind != 'P' && Kind != 'X') return false;
  bool Ok = false;
  const int A = F[1].toInt(&Ok);
  if (!Ok || A < faDelete || A > faCreateLink) return false;
  E.Action = static_cast<TFileItemAction>(A);
  E.Pending = Kind == 'P' || Kind == 'X';
  E.Place = Dec(F[2]);
  E.Target = Dec(F[3]);
  E.Trashed = Dec(F[4]);
  E.Folders.clear();
  if (!F[5].isEmpty())
    for (const QByteArray& One : F[5].split(',')) {
      const QList<QByteArray> P = One.split('|');
      if (P.size() != 3) return false;
      E.Folders.push_back({Dec(P[0]), P[1].toULongLong(), P[2].toULongLong()});
    }
  if (F.size() == 7) {
    const QList<QByteArray> I = F[6].split('|');
    if (I.size() != 7) return false;
    E.Identity.Device = I[0].toULongLong();
    E.Identity.Inode = I[1].toULongLong();
    E.Identity.Size = I[2].toLongLong();
    E.Identity.ModifyNs = I[3].toLongLong();
    E.Identity.ChangeNs = I[4].toLongLong();
    E.Print = QByteArray::fromHex(I[5]);
    E.TrashDate = Dec(I[6]);
  }
  return !E.Place.isEmpty();
}

// A trashed or deleted file is known by its place (and its path in the trash), a moved or renamed one also by
// where it went.
bool SameEntry(const TJournalEntry& A, const TJournalEntry& B) {
  if (A.Action != B.Action || A.Place != B.Place || A.Trashed != B.Trashed) return false;
  return A.Action == faRecycle || A.Action == faDelete || A.Target == B.Target;
}

void LogOnce(TJournalState& S, int Error) {
  if (S.Told) return;
  S.Told = true;
  GetLogger().WriteLog(QStringLiteral("The undo journal \"%1\" cannot be written: [%2] %3. What the actions do now "
                                      "can be undone only while the program runs.")
                           .arg(S.Path)
                           .arg(Error)
                           .arg(QString::fromLocal8Bit(std::strerror(Error))),
                       lsvWarning);
}

bool OpenLocked(TJournalState& S) {
  if (S.Fd >= 0) return true;
  if (S.Path.isEmpty()) return false;
  const QByteArray P = QFile::encodeName(S.Path);
  S.Fd = ::open(P.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (S.Fd < 0) {
    LogOnce(S, errno);
    return false;
  }
  // The journal's own name must survive a power cut as well as its lines.
  const QByteArray Folder = QFile::encodeName(QFileInfo(S.Path).absolutePath());
  const int D = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (D >= 0) {
    ::fsync(D);
    ::close(D);
  }
  return true;
}

bool Append(char Kind, const TJournalEntry& E) {
  TJournalState& S = State();
  bool Written = false;
  {
    const std::lock_guard<std::mutex> G(S.Lock);
    if (S.Path.isEmpty()) return false;
    if (!OpenLocked(S)) return false;
    const QByteArray L = Line(Kind, E);
    qsizetype Done = 0;
    while (Done < L.size()) {
      const ssize_t N = ::write(S.Fd, L.constData() + Done, static_cast<size_t>(L.size() - Done));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        LogOnce(S, N < 0 ? errno : EIO);
        return false;
      }
      Done += N;
    }
    // A line written is safe from the end of the program (logout, kill, crash) at once: the system keeps it. Only a
    // power cut can lose what is not yet on the disk, so the disk is asked at most a few times a second, which
    // keeps a batch of thousands of renames on one disk as fast as the renames themselves.
    const qint64 Now = MonotonicMs();
    if (Now - S.SyncedAtMs >= kSyncIntervalMs) {
      if (::fdatasync(S.Fd) != 0) {
        LogOnce(S, errno);
        return false;
      }
      S.SyncedAtMs = MonotonicMs();
    }
    Written = true;
  }
  if (Written && Kind != 'P' && Kind != 'X' && UndoJournalHooks.Written) UndoJournalHooks.Written(E, Kind == 'U');
  return Written;
}

using twinlark::platform::FolderOf;

// The folder and the folders above it that are missing (the action's own records of what it made live with the
// action; the journal has no use for them). 0 or the errno value.
int MakeFolders(const QByteArray& Folder) {
  struct stat St {};
  if (::stat(Folder.constData(), &St) == 0) return S_ISDIR(St.st_mode) ? 0 : ENOTDIR;
  const QByteArray Parent = FolderOf(Folder);
  if (Parent != Folder)
    if (const int E = MakeFolders(Parent)) return E;
  if (::mkdir(Folder.constData(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

QString Reason(int Error) {
  return QStringLiteral("[%1] %2").arg(Error).arg(QString::fromLocal8Bit(std::strerror(Error)));
}

// A name as the log shows it: every byte recoverable, no control character.
QString Shown(const QByteArray& Bytes) { return EscapeControlChars(EscapeNativeBytes(Bytes)); }

}  // namespace

bool ClaimUndoJournal(const QString& Path) {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  if (S.LockFd >= 0 && S.LockPath == Path) return true;
  // The lock lives in a file of its own: the journal itself is replaced and removed as runs end, a lock on it
  // would go with the old file.
  const QByteArray L = QFile::encodeName(Path + QStringLiteral(".lock"));
  const int Fd = ::open(L.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) return true;  // nothing to tell another program by: the journal is used as before
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int E = errno;
    ::close(Fd);
    return E != EWOULDBLOCK;
  }
  if (S.LockFd >= 0) ::close(S.LockFd);
  S.LockFd = Fd;
  S.LockPath = Path;
  return true;
}

void SetUndoJournalFile(const QString& Path, bool KeepEarlierRuns) {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  if (S.LockFd >= 0 && S.LockPath != Path) {
    ::close(S.LockFd);  // lets the journal go to the next program
    S.LockFd = -1;
    S.LockPath.clear();
  }
  if (S.Fd >= 0) ::close(S.Fd);
  S.Fd = -1;
  S.Path = Path;
  S.Told = false;
  S.Keep = KeepEarlierRuns && !Path.isEmpty() ? QFileInfo(Path).size() : 0;
}

void DropEarlierRuns() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  if (S.Path.isEmpty() || S.Keep <= 0) return;
  if (S.Fd >= 0) ::close(S.Fd);
  S.Fd = -1;
  QFile F(S.Path);
  QByteArray Rest;
  if (F.open(QIODevice::ReadOnly)) {
    F.seek(S.Keep);
    Rest = F.readAll();
    F.close();
  }
  S.Keep = 0;
  // The lines that struck off the earlier runs' files (put back at this start) go with them.
  {
    QByteArray Own;
    std::vector<TJournalEntry> Done;
    qsizetype From = 0;
    while (From < Rest.size()) {
      qsizetype End = Rest.indexOf('\n', From);
      if (End < 0) End = Rest.size() - 1;
      const QByteArray L = Rest.mid(From, End - From + 1);
      From = End + 1;
      char Kind = 0;
      TJournalEntry E;
      if (ParseLine(L.chopped(L.endsWith('\n') ? 1 : 0), Kind, E) && Kind == 'U' &&
          std::none_of(Done.begin(), Done.end(), [&](const TJournalEntry& A) { return SameEntry(A, E); }))
        continue;
      if (Kind == 'A') Done.push_back(std::move(E));
      Own += L;
    }
    Rest = Own;
  }
  const QByteArray P = QFile::encodeName(S.Path);
  if (Rest.isEmpty()) {
    ::unlink(P.constData());
    return;
  }
  // This run's lines go to a new file that replaces the journal whole, so no line is ever lost half-way.
  const QByteArray Tmp = P + ".new";
  const int Fd = ::open(Tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    LogOnce(S, errno);
    return;
  }
  const bool Ok = ::write(Fd, Rest.constData(), static_cast<size_t>(Rest.size())) == Rest.size() && ::fsync(Fd) == 0;
  ::close(Fd);
  if (!Ok || ::rename(Tmp.constData(), P.constData()) != 0) {
    LogOnce(S, errno ? errno : EIO);
    ::unlink(Tmp.constData());
  }
}

QString UndoJournalFile() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  return S.Path;
}

QString DefaultUndoJournalFile() {
  if (Settings.fSettingsPath.isEmpty()) {
    QString Unused;
    GetSettingsFileName(Unused);
  }
  return Settings.fSettingsPath + QStringLiteral("undo.journal");
}

bool JournalActionDone(const TJournalEntry& Entry) { return Append('A', Entry); }
bool JournalActionUndone(const TJournalEntry& Entry) { return Append('U', Entry); }
bool JournalActionStarts(const TJournalEntry& Entry) { return Append('P', Entry); }
bool JournalActionAbandoned(const TJournalEntry& Entry) { return Append('X', Entry); }

void DiscardUndoJournal() {
  TJournalState& S = State();
  const std::lock_guard<std::mutex> G(S.Lock);
  if (S.Path.isEmpty()) return;
  if (S.Fd >= 0) ::close(S.Fd);
  S.Fd = -1;
  const QByteArray P = QFile::encodeName(S.Path);
  if (S.Keep > 0)
    ::truncate(P.constData(), S.Keep);
  else
    ::unlink(P.constData());
}

namespace {
bool AlreadyBack(const TJournalEntry& E);
}  // namespace

std::vector<TJournalEntry> ReadUndoJournal(const QString& Path) {
  std::vector<TJournalEntry> Open;
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) return Open;
  const QByteArray All = F.readAll();
  qsizetype From = 0;
  while (From < All.size()) {
    const qsizetype End = All.indexOf('\n', From);
    if (End < 0) break;  // the last line was cut off while it was written: its file was not recorded as done
    const QByteArray L = All.mid(From, End - From);
    From = End + 1;
    char Kind = 0;
    TJournalEntry E;
    if (!ParseLine(L, Kind, E)) continue;
    if (Kind == 'A') {
      // The action's own line takes the place of the line written before it (and of a try at a name taken since).
      std::erase_if(Open, [&](const TJournalEntry& P) {
        return P.Pending && P.Action == E.Action && P.Place == E.Place;
      });
      Open.push_back(std::move(E));
    } else if (Kind == 'P') {
      Open.push_back(std::move(E));
    } else if (Kind == 'X') {
      std::erase_if(Open, [&](const TJournalEntry& P) {
        return P.Pending && P.Action == E.Action && P.Place == E.Place && P.Target == E.Target &&
               P.Trashed == E.Trashed;
      });
    } else {
      // An undo takes back the newest action of that file.
      for (auto It = Open.rbegin(); It != Open.rend(); ++It)
        if (!It->Pending && SameEntry(*It, E)) {
          Open.erase(std::next(It).base());
          break;
        }
    }
  }
  // A file still at its place never left it: the action that was about to move it failed or never ran.
  std::erase_if(Open, [](const TJournalEntry& E) {
    struct stat St {};
    return E.Pending && (::lstat(E.Place.constData(), &St) == 0 || (errno != ENOENT && errno != ENOTDIR));
  });
  // A file a put-back moved before the program ended, ahead of its line, is not away: nothing to offer.
  std::erase_if(Open, [](const TJournalEntry& E) {
    struct stat St {};
    const QByteArray& Now = E.Action == faRecycle ? E.Trashed : E.Target;
    return (E.Action == faMove || E.Action == faRename || E.Action == faRecycle) && !Now.isEmpty() &&
           ::lstat(Now.constData(), &St) != 0 && errno == ENOENT && AlreadyBack(E);
  });
  return Open;
}

bool CanPutBack(const TJournalEntry& E) {
  // A cloud file's place is the service's path: nothing here can put it back.
  if (!E.Place.startsWith('/')) return false;
  return E.Action == faMove || E.Action == faRename || E.Action == faRecycle;
}

QString NoPutBackReason(const TJournalEntry& E) {
  if (!E.Place.startsWith('/'))
    return ZuqTranslate(QStringLiteral("a file at a cloud service; the service's own pages restore it"));
  switch (E.Action) {
    case faDelete:
      return E.Target.isEmpty()
                 ? ZuqTranslate(QStringLiteral("deleted for good"))
                 : ZuqTranslate(QStringLiteral("deleted for good; a copy of it is \"%1\"")).arg(Shown(E.Target));
    case faCreateLink:
      return ZuqTranslate(QStringLiteral("replaced by a symbolic link to \"%1\"")).arg(Shown(E.Target));
    default:
      return ZuqTranslate(QStringLiteral("Unknown action"));
  }
}

void JournalEntriesDealtWith(const std::vector<TJournalEntry>& Entries) {
  for (const TJournalEntry& E : Entries) JournalActionUndone(E);
}

namespace {

enum class TFound { Ours, NotOurs, Gone, Unreachable };

// Whether the file at Path has the bytes the entry's action left (its recorded SHA-256).
bool SameBytesAs(const TJournalEntry& E, const QByteArray& Path) {
  if (E.Print.isEmpty()) return false;
  QCryptographicHash Hash(QCryptographicHash::Sha256);
  const bool Read = twinlark::platform::ReadWholeRegularFile(
      Path, 1 << 16, 4 << 20, [&](const char* Data, std::size_t N) { Hash.addData(QByteArrayView(Data, qsizetype(N))); });
  return Read && Hash.result() == E.Print;
}

// The file left the entry's new place and is at its old place again: an earlier put-back moved it and ended before
// its line was written (a kill, a power cut). Renamed back, it is that very inode; copied back from another
// volume, a file of its size, time and bytes.
bool AlreadyBack(const TJournalEntry& E) {
  const twinlark::platform::TFileIdentity& Was = E.Identity;
  if (!Was.Known() || E.Pending) return false;
  twinlark::platform::TFileIdentity Now;
  bool Regular = false;
  if (twinlark::platform::ReadFileIdentity(E.Place, Now, &Regular) != 0 || !Regular) return false;
  if (Now.Size != Was.Size || Now.ModifyNs != Was.ModifyNs) return false;
  return Now.Device == Was.Device ? Now.Inode == Was.Inode : SameBytesAs(E, E.Place);
}

std::uint64_t Dev(const struct stat& St) { return static_cast<std::uint64_t>(St.st_dev); }

// Whether the file the entry's action left is at Path. Renamed by this run already (another name of the same file
// put back), its change time moved on: the other fields and its bytes still tell.
TFound FindActionFile(const TJournalEntry& E, const QByteArray& Path,
                      const QList<QPair<std::uint64_t, std::uint64_t>>& Touched) {
  const twinlark::platform::TFileIdentity& Was = E.Identity;
  struct stat St {};
  if (::lstat(Path.constData(), &St) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return TFound::Unreachable;
    // Gone from a folder of its volume, or its volume is not there (not mounted, another one over its folder):
    // the nearest folder that is there tells which.
    QByteArray Up = FolderOf(Path);
    struct stat D {};
    while (::lstat(Up.constData(), &D) != 0 && Up != FolderOf(Up)) Up = FolderOf(Up);
    if (!Was.Known() || E.Pending) return Up == FolderOf(Path) ? TFound::Gone : TFound::Unreachable;
    return Dev(D) == Was.Device ? TFound::Gone : TFound::Unreachable;
  }
  if (!Was.Known()) return S_ISREG(St.st_mode) ? TFound::Ours : TFound::NotOurs;  // a line of an earlier version
  twinlark::platform::TFileIdentity Now;
  bool Regular = false;
  if (!S_ISREG(St.st_mode) || twinlark::platform::ReadFileIdentity(Path, Now, &Regular) != 0 || !Regular)
    return Dev(St) == Was.Device || E.Pending ? TFound::NotOurs : TFound::Unreachable;
  if (E.Pending) {
    // Only the file as it was before: a rename keeps its inode, a copy to another volume its size and time.
    const bool Same = Now.Size == Was.Size && Now.ModifyNs == Was.ModifyNs && (Now.Device != Was.Device || Now.Inode == Was.Inode);
    return Same ? TFound::Ours : TFound::NotOurs;
  }
  const bool PrintTells = !E.Print.isEmpty();
  const auto SameBytes = [&] { return SameBytesAs(E, Path); };
  if (Now.Device != Was.Device) {
    // Mounted again under a new device number (a stick plugged in again, an image on another loop device), or
    // another volume over the folder: the file's bytes tell it is the one left there; a file too large for them to
    // be taken, its inode with both nanosecond times as the volume keeps them over a remount (another volume's
    // file matches all of them only as a clone of this one).
    if (Now.Size == Was.Size && Now.ModifyNs == Was.ModifyNs &&
        (PrintTells ? SameBytes() : Now.Inode == Was.Inode && Now.ChangeNs == Was.ChangeNs))
      return TFound::Ours;
    return TFound::Unreachable;
  }
  if (Now.Inode != Was.Inode || Now.Size != Was.Size || Now.ModifyNs != Was.ModifyNs) return TFound::NotOurs;
  const bool Renamed = Touched.contains({Now.Device, Now.Inode});
  if (Now.ChangeNs != Was.ChangeNs && !Renamed && !PrintTells) return TFound::NotOurs;
  // A volume that keeps no times of a write (FAT through a user-space driver) tells an edit only by its bytes.
  if (PrintTells && !SameBytes()) return TFound::NotOurs;
  return TFound::Ours;
}

}  // namespace

TJournalRestore RestoreUndoJournal(const std::vector<TJournalEntry>& Entries) {
  TJournalRestore R;
  // Names of one file that a move took to another file system come back as names of one file, not as copies.
  twinlark::platform::TLinkedCopies Copies;
  QList<QPair<std::uint64_t, std::uint64_t>> Touched;
  for (auto It = Entries.rbegin(); It != Entries.rend(); ++It) {
    const TJournalEntry& E = *It;
    const QString Place = Shown(E.Place);
    auto Fail = [&](const QString& Why) { R.Failed << Place + QStringLiteral(" -> ") + Why; };
    bool Back = false;  // found at its place already
    const auto Judge = [&](const QByteArray& Path) {
      switch (FindActionFile(E, Path, Touched)) {
        case TFound::Ours:
          return true;
        case TFound::NotOurs:
          Fail(ZuqTranslate(QStringLiteral("changed after the action; it was left where it is")) + QStringLiteral(" (") +
               Shown(Path) + ')');
          return false;
        case TFound::Gone:
          if (AlreadyBack(E)) {
            Back = true;
            return false;
          }
          Fail(ZuqTranslate(QStringLiteral("Source file does not exist")) + QStringLiteral(" (") + Shown(Path) + ')');
          return false;
        case TFound::Unreachable:
          R.Unreachable << Place + QStringLiteral(" -> ") +
                               ZuqTranslate(QStringLiteral("not reachable now; offered again at a later start")) +
                               QStringLiteral(" (") + Shown(Path) + ')';
          R.Kept.push_back(E);
          return false;
      }
      return false;
    };
    if (!CanPutBack(E)) {
      Fail(NoPutBackReason(E));
      continue;
    }
    struct stat St {};
    switch (E.Action) {
      case faMove:
      case faRename: {
        const auto RemoveMadeFolders = [&] {
          // The folders the move made go again while they are empty and still the ones it made.
          for (const TJournalFolder& F : E.Folders) {
            if (::lstat(F.Path.constData(), &St) != 0 || !S_ISDIR(St.st_mode) ||
                static_cast<std::uint64_t>(St.st_dev) != F.Device || static_cast<std::uint64_t>(St.st_ino) != F.Inode)
              break;
            if (::rmdir(F.Path.constData()) != 0) break;
          }
        };
        if (!Judge(E.Target)) {
          if (Back) {
            RemoveMadeFolders();
            JournalActionUndone(E);
            R.Done << Place;
          }
          break;
        }
        if (::lstat(E.Place.constData(), &St) == 0) {
          // A put-back from another volume that ended after its copy was whole at the place and before the moved
          // file went: the copy holds the recorded bytes, so the move back ends as it would have.
          twinlark::platform::TFileIdentity Copy;
          bool Regular = false;
          if (!E.Pending && SameBytesAs(E, E.Target) &&
              twinlark::platform::ReadFileIdentity(E.Place, Copy, &Regular) == 0 && Regular &&
              Copy.Device != E.Identity.Device && Copy.Size == E.Identity.Size &&
              Copy.ModifyNs == E.Identity.ModifyNs && SameBytesAs(E, E.Place) && ::unlink(E.Target.constData()) == 0) {
            RemoveMadeFolders();
            JournalActionUndone(E);
            R.Done << Place;
            break;
          }
          Fail(Reason(EEXIST));
          break;
        }
        if (const int Err = MakeFolders(FolderOf(E.Place))) {
          Fail(Reason(Err));
          break;
        }
        twinlark::platform::TFileIdentity Moving;
        twinlark::platform::ReadFileIdentity(E.Target, Moving);
        if (const int Err = twinlark::platform::MoveFileNoReplace(E.Target, E.Place, &Copies)) {
          Fail(Reason(Err));
          break;
        }
        Touched.append({Moving.Device, Moving.Inode});
        RemoveMadeFolders();
        // Back: a start that ends before the whole journal is dealt with does not offer this file again.
        JournalActionUndone(E);
        R.Done << Place;
        break;
      }
      case faRecycle: {
        if (E.Trashed.isEmpty()) {
          Fail(ZuqTranslate(QStringLiteral("Cannot restore the file from the trash")));
          break;
        }
        if (!Judge(E.Trashed)) {
          if (Back) {
            JournalActionUndone(E);
            R.Done << Place;
          }
          break;
        }
        twinlark::platform::TFileIdentity Moving;
        twinlark::platform::ReadFileIdentity(E.Trashed, Moving);
        const twinlark::platform::TTrashResult T = twinlark::platform::RestoreFromTrash(E.Trashed, E.Place, E.TrashDate);
        if (T.Ok) {
          Touched.append({Moving.Device, Moving.Inode});
          JournalActionUndone(E);
          R.Done << Place;
        } else
          Fail(T.Message);
        break;
      }
      default:
        Fail(NoPutBackReason(E));
        break;
    }
  }
  return R;
}

QString JournalPlaceText(const TJournalEntry& Entry) { return Shown(Entry.Place); }

QStringList JournalEntryLines(const std::vector<TJournalEntry>& Entries) {
  QStringList L;
  for (const TJournalEntry& E : Entries) {
    switch (E.Action) {
      case faMove:
      case faRename:
        L << Shown(E.Place) + QStringLiteral(" -> ") + Shown(E.Target);
        break;
      case faRecycle:
        L << Shown(E.Place) + QStringLiteral(" -> ") + Shown(E.Trashed);
        break;
      case faDelete:
        L << Shown(E.Place) + QStringLiteral(" -> (deleted)");
        break;
      case faCreateLink:
        L << Shown(E.Place) + QStringLiteral(" -> (symbolic link to ") + Shown(E.Target) + ')';
        break;
      default:
        break;
    }
  }
  return L;
}
