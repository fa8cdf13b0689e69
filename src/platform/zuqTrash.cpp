#include "platform/zuqTrash.h"

#include "platform/zuqFd.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqLeftovers.h"
#include "platform/zuqSpecialPaths.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace twinlark::platform {

namespace {

// Lexical clean-up of an absolute byte path: no empty, "." or ".." parts, no trailing "/". Bytes other than "/"
// are kept as they are, so names that are not UTF-8 survive.
QByteArray CleanPath(const QByteArray& Path) {
  QList<QByteArray> Parts;
  for (const QByteArray& P : Path.split('/')) {
    if (P.isEmpty() || P == ".") continue;
    if (P == "..") {
      if (!Parts.isEmpty()) Parts.removeLast();
      continue;
    }
    Parts << P;
  }
  QByteArray R;
  for (const QByteArray& P : Parts) R += '/' + P;
  return R.isEmpty() ? QByteArray("/") : R;
}

QByteArray DirName(const QByteArray& Clean) {
  const qsizetype Slash = Clean.lastIndexOf('/');
  return Slash <= 0 ? QByteArray("/") : Clean.left(Slash);
}

QByteArray BaseName(const QByteArray& Clean) { return Clean.mid(Clean.lastIndexOf('/') + 1); }

// The first bytes of a name, at most Limit of them, ending where a character ends: in a UTF-8 name at the end of a
// whole character as the user sees it (a letter keeps its accent when the name is decomposed, NFD, as a Mac
// writes it); in any other name never inside a UTF-8 sequence.
QByteArray CutName(const QByteArray& Name, qsizetype Limit) {
  if (Name.size() <= Limit) return Name;
  QStringDecoder Decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString Text = Decode(Name);
  if (!Decode.hasError()) {
    QTextBoundaryFinder Graphemes(QTextBoundaryFinder::Grapheme, Text);
    qsizetype Kept = 0, Bytes = 0;
    for (qsizetype At = Graphemes.toNextBoundary(); At > 0; At = Graphemes.toNextBoundary()) {
      const qsizetype Size = QStringView(Text).sliced(Kept, At - Kept).toUtf8().size();
      if (Bytes + Size > Limit) break;
      Bytes += Size;
      Kept = At;
    }
    return Text.left(Kept).toUtf8();
  }
  qsizetype End = Limit;
  while (End > 0 && (static_cast<unsigned char>(Name[End]) & 0xC0) == 0x80 && Limit - End < 3) --End;
  return Name.left(End);
}

QByteArray Join(const QByteArray& Folder, const QByteArray& Name) {
  return Folder == "/" ? "/" + Name : Folder + '/' + Name;
}

TTrashResult Fail(int Error, const QString& Sentence) {
  TTrashResult R;
  R.Error = Error;
  R.Message = ErrnoText(Error, Sentence);
  return R;
}

int MkdirIfMissing(const QByteArray& Path, mode_t Mode) {
  if (::mkdir(Path.constData(), Mode) == 0 || errno == EEXIST) return 0;
  return errno;
}

// Creates Path and its missing parents.
int MakePath(const QByteArray& Clean, mode_t Mode) {
  if (Clean == "/") return 0;
  struct stat St{};
  if (::stat(Clean.constData(), &St) == 0) return S_ISDIR(St.st_mode) ? 0 : ENOTDIR;
  if (const int E = MakePath(DirName(Clean), Mode)) return E;
  return MkdirIfMissing(Clean, Mode);
}

// The folder exists, is a real folder (not a link) and, when Uid is given, belongs to it.
bool IsPlainFolder(const QByteArray& Path, bool CheckOwner, bool NeedSticky = false) {
  struct stat St{};
  if (::lstat(Path.constData(), &St) != 0) return false;
  if (!S_ISDIR(St.st_mode)) return false;
  if (CheckOwner && St.st_uid != ::getuid()) return false;
  if (NeedSticky && (St.st_mode & S_ISVTX) == 0) return false;
  return true;
}

QByteArray UidText() { return QByteArray::number(static_cast<qulonglong>(::getuid())); }

// The highest folder above Path (a cleaned absolute path) on the same device: the top of its file system.
QByteArray TopDir(const QByteArray& Path, dev_t Device) {
  QByteArray Cur = DirName(Path);
  while (Cur != "/") {
    const QByteArray Up = DirName(Cur);
    struct stat St{};
    if (::stat(Up.constData(), &St) != 0 || St.st_dev != Device) break;
    Cur = Up;
  }
  return Cur;
}

// The trash folder for a file on a file system other than the home one; makes the per-user folder when needed.
int TopDirTrash(const QByteArray& Top, QByteArray& Trash) {
  const QByteArray Admin = Join(Top, ".Trash");
  // $topdir/.Trash is shared by all users: only a sticky folder that is not a link is trusted.
  if (IsPlainFolder(Admin, false, true)) {
    const QByteArray T = Join(Admin, UidText());
    if (MkdirIfMissing(T, 0700) == 0 && IsPlainFolder(T, true)) {
      Trash = T;
      return 0;
    }
  }
  const QByteArray User = Join(Top, ".Trash-" + UidText());
  if (const int E = MkdirIfMissing(User, 0700)) return E;
  if (!IsPlainFolder(User, true)) return EPERM;
  Trash = User;
  return 0;
}

// The record of a trashed file; Original is absolute in the home trash and relative to the top directory in a
// top-directory trash.
// The local time now as a record's DeletionDate ("2024-05-01T13:45:10"). localtime_r reads the zone once, where
// each asking of QDateTime's local time looks at the zone's file again.
QByteArray DeletionDateNow() {
  const time_t Now = ::time(nullptr);
  struct tm Local {};
  char Text[32] = {};
  if (!::localtime_r(&Now, &Local) || ::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S", &Local) == 0)
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
  return QByteArray(Text);
}

QByteArray InfoText(const QByteArray& Original, const QByteArray& Date) {
  const QByteArray Encoded = Original.toPercentEncoding("/");
  return "[Trash Info]\nPath=" + Encoded + "\nDeletionDate=" + Date + '\n';
}

// The record this process wrote last, with its date: the action asks for the date of the file it just trashed.
struct TLastRecord {
  std::mutex Lock;
  QByteArray Trashed;
  QByteArray Date;
};
TLastRecord& LastRecord() {
  static TLastRecord R;
  return R;
}

int WriteAll(int Fd, const QByteArray& Data) {
  qsizetype Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = ::write(Fd, Data.constData() + Done, size_t(Data.size() - Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    Done += N;
  }
  return 0;
}

// A value of the [Trash Info] group as written; empty when there is none.
QByteArray ReadInfoValue(const QByteArray& Info, const QByteArray& Key) {
  bool InGroup = false;
  for (QByteArray Line : Info.split('\n')) {
    if (Line.endsWith('\r')) Line.chop(1);
    if (Line.startsWith('[')) {
      InGroup = Line == "[Trash Info]";
      continue;
    }
    if (InGroup && Line.startsWith(Key + '=')) return Line.mid(Key.size() + 1);
  }
  return QByteArray();
}

// The Path value of the [Trash Info] group; empty when there is none.
QByteArray ReadInfoPath(const QByteArray& Info) { return QByteArray::fromPercentEncoding(ReadInfoValue(Info, "Path")); }

// The record's text (at most 256 KiB); 0 or the errno value.
int ReadInfo(const QByteArray& InfoPath, QByteArray& Info) {
  TUniqueFd Fd(::open(InfoPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (Fd.Get() < 0) return errno;
  char Buf[4096];
  for (;;) {
    const ssize_t N = ::read(Fd.Get(), Buf, sizeof(Buf));
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (N == 0) break;
    Info.append(Buf, N);
    if (Info.size() > 256 * 1024) return EFBIG;
  }
  return 0;
}

// Checks that Trash is a trash folder we may use and gives the top of its file system (empty for the home
// trash, whose records hold absolute paths).
bool ValidTrashFolder(const QByteArray& Trash, QByteArray& Top) {
  const QByteArray Home = HomeTrashFolder();
  if (!Home.isEmpty() && Trash == CleanPath(Home)) {
    Top.clear();
    return IsPlainFolder(Trash, false);
  }
  const QByteArray Name = BaseName(Trash);
  if (Name == ".Trash-" + UidText()) {
    Top = DirName(Trash);
    return IsPlainFolder(Trash, true);
  }
  if (Name == UidText() && BaseName(DirName(Trash)) == ".Trash") {
    Top = DirName(DirName(Trash));
    return IsPlainFolder(DirName(Trash), false, true) && IsPlainFolder(Trash, true);
  }
  return false;
}

}  // namespace

QByteArray HomeTrashFolder() {
  const QString Data = DataHomeFolder();
  if (Data.isEmpty() || !Data.startsWith(QLatin1Char('/'))) return QByteArray();
  return CleanPath(QFile::encodeName(Data)) + "/Trash";
}

namespace {

TNamingCalls SystemNamingCalls() {
  TNamingCalls C;
  C.RenameNoReplace = [](const char* From, const char* To) {
    return ::renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE);
  };
  C.Link = [](int FromDir, const char* From, int ToDir, const char* To, int Flags) {
    return ::linkat(FromDir, From, ToDir, To, Flags);
  };
  C.OpenUnnamed = [](int Dir, int Flags, unsigned Mode) { return ::openat(Dir, ".", O_TMPFILE | Flags, mode_t(Mode)); };
  return C;
}

bool IsUnsupported(int E) { return E == EINVAL || E == ENOSYS || E == ENOTSUP || E == EOPNOTSUPP; }

}  // namespace

TNamingCalls& NamingCalls() {
  static TNamingCalls Calls = SystemNamingCalls();
  return Calls;
}

void ResetNamingCalls() { NamingCalls() = SystemNamingCalls(); }

int TakeNameExclusively(const QByteArray& To, std::uint64_t& Device, std::uint64_t& Inode, std::uint64_t& Note) {
  TUniqueFd Fd(::open(To.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!Fd.Valid()) return errno;
  struct stat St{};
  if (::fstat(Fd.Get(), &St) != 0) {
    const int E = errno;
    ::unlink(To.constData());
    return E;
  }
  Device = std::uint64_t(St.st_dev);
  Inode = std::uint64_t(St.st_ino);
  Note = NoteLeftover(TLeftoverKind::Placeholder, To);
  return 0;
}

namespace {

// To is still the empty placeholder made as Device/Inode.
bool IsOurPlaceholder(const QByteArray& To, std::uint64_t Device, std::uint64_t Inode) {
  struct stat St{};
  return ::lstat(To.constData(), &St) == 0 && S_ISREG(St.st_mode) && St.st_size == 0 &&
         std::uint64_t(St.st_dev) == Device && std::uint64_t(St.st_ino) == Inode;
}

}  // namespace

void RemovePlaceholder(const QByteArray& To, std::uint64_t Device, std::uint64_t Inode) {
  if (IsOurPlaceholder(To, Device, Inode)) ::unlink(To.constData());
}

int RenameOverPlaceholder(const QByteArray& From, const QByteArray& To, std::uint64_t Device, std::uint64_t Inode) {
  // Someone wrote into the name or put another file there since: it is theirs now.
  if (!IsOurPlaceholder(To, Device, Inode)) return EEXIST;
  if (::rename(From.constData(), To.constData()) == 0) return 0;
  const int E = errno;
  if (IsOurPlaceholder(To, Device, Inode)) ::unlink(To.constData());
  return E;
}

int RenameNoReplace(const QByteArray& From, const QByteArray& To) {
  if (From.isEmpty() || To.isEmpty()) return ENOENT;
  const TNamingCalls& C = NamingCalls();
  if (C.RenameNoReplace(From.constData(), To.constData()) == 0) return 0;
  const int E = errno;
  if (!IsUnsupported(E)) return E;
  // The file system cannot rename without replacing: a new hard link fails when To exists.
  if (C.Link(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), 0) == 0) {
    if (::unlink(From.constData()) != 0) {
      const int E2 = errno;
      ::unlink(To.constData());  // From is still there: drop the second name again
      return E2;
    }
    return 0;
  }
  const int L = errno;
  // No hard links either (FAT): the name is taken exclusively first, then From goes over that placeholder. A
  // folder cannot go over a file.
  struct stat St{};
  if ((L != EPERM && !IsUnsupported(L)) || ::lstat(From.constData(), &St) != 0 || S_ISDIR(St.st_mode)) return L;
  std::uint64_t Device = 0, Inode = 0, Note = 0;
  if (const int T = TakeNameExclusively(To, Device, Inode, Note)) return T;
  const int R = RenameOverPlaceholder(From, To, Device, Inode);
  DropLeftover(Note);
  return R;
}

namespace {

// The trash records written since the last sync. A record per file synced one by one held a run of many files
// to the disk's commit rate (a hundred or so a second); one sync of all records of the last moments costs the
// disk one commit.
struct TPendingRecords {
  std::mutex Lock;
  std::vector<QByteArray> Paths;
  std::chrono::steady_clock::time_point SyncedAt = std::chrono::steady_clock::now();
};
TPendingRecords& PendingRecords() {
  static TPendingRecords P;
  return P;
}
constexpr auto RecordSyncInterval = std::chrono::milliseconds(250);

void SyncRecordsLocked(TPendingRecords& P) {
  std::set<QByteArray> Folders;
  for (const QByteArray& Path : P.Paths) {
    const QByteArray Infos = DirName(Path);
    Folders.insert(Infos);
    Folders.insert(Join(DirName(Infos), "files"));
  }
  // Many records: one sync of each volume they are on writes them all with one commit (a sync of each record costs
  // the file system a commit each, where delayed allocation keeps one record's bytes out of another's commit).
  // One record, or a volume whose sync fails: each record and folder on its own.
  std::set<dev_t> Synced;
  if (P.Paths.size() > 1)
    for (const QByteArray& F : Folders) {
      const TUniqueFd Fd(::open(F.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat St{};
      if (!Fd.Valid() || ::fstat(Fd.Get(), &St) != 0 || Synced.count(St.st_dev)) continue;
      if (::syncfs(Fd.Get()) == 0) Synced.insert(St.st_dev);
    }
  const auto OnSyncedVolume = [&](int Fd) {
    struct stat St{};
    return !Synced.empty() && ::fstat(Fd, &St) == 0 && Synced.count(St.st_dev) > 0;
  };
  for (const QByteArray& Path : P.Paths) {
    const TUniqueFd Fd(::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A record removed since (its file came back) needs no sync.
    if (Fd.Valid() && !OnSyncedVolume(Fd.Get())) ::fsync(Fd.Get());
  }
  // The names in both folders: the records' and the trashed files'.
  for (const QByteArray& F : Folders) {
    const TUniqueFd Fd(::open(F.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (Fd.Valid() && !OnSyncedVolume(Fd.Get())) ::fsync(Fd.Get());
  }
  P.Paths.clear();
  P.SyncedAt = std::chrono::steady_clock::now();
}

void NoteWrittenRecord(const QByteArray& InfoPath) {
  TPendingRecords& P = PendingRecords();
  const std::lock_guard<std::mutex> G(P.Lock);
  P.Paths.push_back(InfoPath);
  if (std::chrono::steady_clock::now() - P.SyncedAt >= RecordSyncInterval) SyncRecordsLocked(P);
}

}  // namespace

void SyncTrashRecords() {
  TPendingRecords& P = PendingRecords();
  const std::lock_guard<std::mutex> G(P.Lock);
  if (!P.Paths.empty()) SyncRecordsLocked(P);
}

TTrashResult MoveToTrash(const QByteArray& Path, const std::function<void(const QByteArray& TrashedPath)>& BeforeMove) {
  if (!Path.startsWith('/')) return Fail(EINVAL, QStringLiteral("Only an absolute path can be moved to the trash"));
  // The system resolves ".." after following links; shortening it by the text could name another file.
  for (const QByteArray& Part : Path.split('/'))
    if (Part == "." || Part == "..")
      return Fail(EINVAL, QStringLiteral("A path with \".\" or \"..\" parts cannot be moved to the trash"));
  const QByteArray File = CleanPath(Path);
  if (File == "/") return Fail(EINVAL, QStringLiteral("The root folder cannot be moved to the trash"));
  struct stat St{};
  if (::lstat(File.constData(), &St) != 0) return Fail(errno, QStringLiteral("Cannot read the file"));

  const QByteArray HomeTrash = HomeTrashFolder();
  if (HomeTrash.isEmpty())
    return Fail(EINVAL, QStringLiteral("The user's data folder is not an absolute path"));
  // The data folder may be missing on a fresh account; the home trash lives in it.
  // Each folder is made only where it is missing: a trash of thousands of files asks each of them once a file.
  const QByteArray DataHome = DirName(HomeTrash);
  struct stat DataSt{};
  if (::stat(DataHome.constData(), &DataSt) != 0) {
    if (const int E = MakePath(DataHome, 0700)) return Fail(E, QStringLiteral("Cannot create the user's data folder"));
    if (::stat(DataHome.constData(), &DataSt) != 0)
      return Fail(errno, QStringLiteral("Cannot read the user's data folder"));
  }

  QByteArray Trash;
  QByteArray Recorded = File;
  if (DataSt.st_dev == St.st_dev) {
    if (!IsPlainFolder(HomeTrash, false)) {
      if (const int E = MkdirIfMissing(HomeTrash, 0700)) return Fail(E, QStringLiteral("Cannot create the trash folder"));
      if (!IsPlainFolder(HomeTrash, false)) return Fail(ENOTDIR, QStringLiteral("The trash folder is not a folder"));
    }
    Trash = HomeTrash;
  } else {
    const QByteArray Top = TopDir(File, St.st_dev);
    if (const int E = TopDirTrash(Top, Trash))
      return Fail(E, QStringLiteral("No usable trash folder on the file system of the file"));
    // A top-directory trash records the path below its top directory, so the file system can be mounted elsewhere
    // and desktops still find where the file came from.
    Recorded = File.mid(Top == "/" ? 1 : Top.size() + 1);
  }
  const QByteArray Files = Join(Trash, "files");
  const QByteArray Infos = Join(Trash, "info");
  for (const QByteArray& Folder : {Files, Infos}) {
    if (IsPlainFolder(Folder, false)) continue;
    if (const int E = MkdirIfMissing(Folder, 0700)) return Fail(E, QStringLiteral("Cannot create the trash folder"));
    if (!IsPlainFolder(Folder, false)) return Fail(ENOTDIR, QStringLiteral("The trash folder is damaged"));
  }

  // Keep room for a counter and ".trashinfo" within the 255-byte limit of a name.
  QByteArray Base = BaseName(File);
  if (Base.size() > 200) {
    // A long name keeps its extension (the entry still opens as its type) and is cut before it.
    const qsizetype ExtDot = Base.lastIndexOf('.');
    const QByteArray KeptExt = ExtDot > 0 && Base.size() - ExtDot <= 16 ? Base.mid(ExtDot) : QByteArray();
    Base = CutName(Base.left(Base.size() - KeptExt.size()), 200 - KeptExt.size()) + KeptExt;
  }
  const QByteArray Date = DeletionDateNow();
  const QByteArray Info = InfoText(Recorded, Date);
  // A clash takes a counter before the extension ("song.2.mp3"), so the entry still opens as its type; a name
  // that only begins with a dot has no extension.
  const qsizetype Dot = Base.lastIndexOf('.');
  const QByteArray Stem = Dot > 0 ? Base.left(Dot) : Base;
  const QByteArray Ext = Dot > 0 ? Base.mid(Dot) : QByteArray();
  for (int N = 1; N < 100000; ++N) {
    const QByteArray Name = N == 1 ? Base : Stem + '.' + QByteArray::number(N) + Ext;
    const QByteArray InfoPath = Join(Infos, Name + ".trashinfo");
    // The record is made exclusively first: it reserves the name in the trash.
    TUniqueFd Fd(::open(InfoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (Fd.Get() < 0) {
      if (errno == EEXIST) continue;
      return Fail(errno, QStringLiteral("Cannot write the trash record"));
    }
    // Killed before the file reaches the trash, the record would name a file the trash never got: noted until
    // the file is there (or the record is removed again), so the next start removes it.
    struct TNoted {
      std::uint64_t Note;
      // Struck off with the next note: found at a later start, a record whose file reached the trash stays, and
      // one removed again is gone.
      ~TNoted() { DropLeftoverLater(Note); }
    } const Noted{NoteLeftover(TLeftoverKind::TrashRecord, InfoPath)};
    int E = WriteAll(Fd.Get(), Info);
    if (::close(Fd.Release()) != 0 && E == 0) E = errno;
    if (E != 0) {
      ::unlink(InfoPath.constData());
      return Fail(E, QStringLiteral("Cannot write the trash record"));
    }
    const QByteArray Target = Join(Files, Name);
    if (BeforeMove) BeforeMove(Target);
    E = RenameNoReplace(File, Target);
    if (E == EEXIST) {  // a file without a record holds the name
      ::unlink(InfoPath.constData());
      continue;
    }
    if (E != 0) {
      ::unlink(InfoPath.constData());
      return Fail(E, QStringLiteral("Cannot move the file to the trash"));
    }
    NoteWrittenRecord(InfoPath);
    {
      TLastRecord& Last = LastRecord();
      const std::lock_guard<std::mutex> G(Last.Lock);
      Last.Trashed = Target;
      Last.Date = Date;
    }
    TTrashResult R;
    R.Ok = true;
    R.Entry.OriginalPath = File;
    R.Entry.TrashedPath = Target;
    R.Entry.InfoPath = InfoPath;
    return R;
  }
  return Fail(EEXIST, QStringLiteral("No free name in the trash"));
}

QByteArray TrashDeletionDate(const QByteArray& TrashedPath) {
  if (!TrashedPath.startsWith('/')) return QByteArray();
  const QByteArray Trashed = CleanPath(TrashedPath);
  {
    // The file this process has just trashed: its record holds the date written, not read back.
    TLastRecord& Last = LastRecord();
    const std::lock_guard<std::mutex> G(Last.Lock);
    // Asked once: a later question reads the record as it is then.
    if (!Last.Trashed.isEmpty() && Last.Trashed == Trashed) {
      Last.Trashed.clear();
      return std::exchange(Last.Date, QByteArray());
    }
  }
  const QByteArray InfoPath = Join(Join(DirName(DirName(Trashed)), "info"), BaseName(Trashed) + ".trashinfo");
  QByteArray Info;
  if (ReadInfo(InfoPath, Info) != 0) return QByteArray();
  return ReadInfoValue(Info, "DeletionDate");
}

TTrashResult RestoreFromTrash(const QByteArray& TrashedPath, const QByteArray& OriginalPath,
                              const QByteArray& DeletionDate, const QByteArray& MoveTo) {
  if (!TrashedPath.startsWith('/') || !OriginalPath.startsWith('/'))
    return Fail(EINVAL, QStringLiteral("Only absolute paths can be restored from the trash"));
  const QByteArray Trashed = CleanPath(TrashedPath);
  const QByteArray Original = CleanPath(OriginalPath);
  const QByteArray Files = DirName(Trashed);
  const QByteArray Trash = DirName(Files);
  QByteArray Top;
  if (Original == "/" || BaseName(Files) != "files" || !ValidTrashFolder(Trash, Top) || !IsPlainFolder(Files, false))
    return Fail(EINVAL, QStringLiteral("The file is not in a trash folder"));
  const QByteArray Infos = Join(Trash, "info");
  if (!IsPlainFolder(Infos, false)) return Fail(ENOENT, QStringLiteral("The trash record is missing"));
  const QByteArray InfoPath = Join(Infos, BaseName(Trashed) + ".trashinfo");

  QByteArray Info;
  if (const int E = ReadInfo(InfoPath, Info))
    return Fail(E, E == EFBIG ? QStringLiteral("The trash record is damaged") : QStringLiteral("Cannot read the trash record"));
  QByteArray Recorded = ReadInfoPath(Info);
  if (Recorded.isEmpty()) return Fail(EINVAL, QStringLiteral("The trash record is damaged"));
  if (!Recorded.startsWith('/')) {
    if (Top.isEmpty()) return Fail(EINVAL, QStringLiteral("The trash record is damaged"));
    Recorded = Join(Top, Recorded);
  }
  if (CleanPath(Recorded) != Original)
    return Fail(EINVAL, QStringLiteral("The trash record names another file"));
  if (!DeletionDate.isEmpty() && ReadInfoValue(Info, "DeletionDate") != DeletionDate)
    return Fail(ESTALE, QStringLiteral("The file in the trash is another one trashed later from the same place"));

  struct stat St{};
  if (::lstat(Trashed.constData(), &St) != 0) return Fail(errno, QStringLiteral("The file is no longer in the trash"));
  // The folder may have been removed as empty after the file left it.
  if (const int E = MoveTo.isEmpty() ? MakePath(DirName(Original), 0777) : 0)
    return Fail(E, QStringLiteral("Cannot create the file's folder"));
  if (const int E = RenameNoReplace(Trashed, MoveTo.isEmpty() ? Original : MoveTo))
    return Fail(E, E == EEXIST ? QStringLiteral("A file of that name exists again at the old place")
                                : QStringLiteral("Cannot move the file back from the trash"));
  ::unlink(InfoPath.constData());
  TTrashResult R;
  R.Ok = true;
  R.Entry.OriginalPath = Original;
  R.Entry.TrashedPath = Trashed;
  R.Entry.InfoPath = InfoPath;
  return R;
}

bool RemoveOrphanTrashRecord(const QByteArray& TrashedPath, const QByteArray& OriginalPath,
                             const QByteArray& DeletionDate) {
  if (!TrashedPath.startsWith('/') || !OriginalPath.startsWith('/')) return false;
  const QByteArray Trashed = CleanPath(TrashedPath);
  const QByteArray Files = DirName(Trashed);
  const QByteArray Trash = DirName(Files);
  QByteArray Top;
  if (BaseName(Files) != "files" || !ValidTrashFolder(Trash, Top)) return false;
  struct stat St {};
  if (::lstat(Trashed.constData(), &St) == 0 || errno != ENOENT) return false;
  const QByteArray InfoPath = Join(Join(Trash, "info"), BaseName(Trashed) + ".trashinfo");
  QByteArray Info;
  if (ReadInfo(InfoPath, Info) != 0) return false;
  QByteArray Recorded = ReadInfoPath(Info);
  if (!Recorded.isEmpty() && !Recorded.startsWith('/') && !Top.isEmpty()) Recorded = Join(Top, Recorded);
  if (Recorded.isEmpty() || CleanPath(Recorded) != CleanPath(OriginalPath)) return false;
  if (!DeletionDate.isEmpty() && ReadInfoValue(Info, "DeletionDate") != DeletionDate) return false;
  return ::unlink(InfoPath.constData()) == 0;
}

namespace {

// An absolute path with no empty, "." or ".." part and no "/" at its end: CleanPath would give it back as it is.
bool IsCleanPath(const QByteArray& Path) {
  if (!Path.startsWith('/')) return false;
  if (Path.size() == 1) return true;
  if (Path.endsWith('/')) return false;
  qsizetype Start = 1;
  for (;;) {
    qsizetype End = Path.indexOf('/', Start);
    if (End < 0) End = Path.size();
    const qsizetype Length = End - Start;
    if (Length == 0 || (Length == 1 && Path[Start] == '.') ||
        (Length == 2 && Path[Start] == '.' && Path[Start + 1] == '.'))
      return false;
    if (End == Path.size()) return true;
    Start = End + 1;
  }
}

// The user's trash folder, cleaned; asked for every file an action looks at, so it is made again only when the data
// folder it lies in is another.
QByteArray CleanHomeTrash() {
  static std::mutex Lock;
  static QString LastData;
  static QByteArray LastTrash;
  const QString Data = DataHomeFolder();
  const std::lock_guard<std::mutex> G(Lock);
  if (Data != LastData || LastTrash.isNull()) {
    LastData = Data;
    const QByteArray Home = HomeTrashFolder();
    LastTrash = Home.isEmpty() ? QByteArray("") : CleanPath(Home);
  }
  return LastTrash;
}

}  // namespace

bool IsInTrash(const QByteArray& Path) {
  if (!Path.startsWith('/')) return false;
  const QByteArray P = IsCleanPath(Path) ? Path : CleanPath(Path);
  const QByteArray H = CleanHomeTrash();
  if (!H.isEmpty() && (P == H || (P.startsWith(H) && P.size() > H.size() && P[H.size()] == '/'))) return true;
  // A part named ".Trash" or ".Trash-*".
  for (qsizetype At = P.indexOf("/.Trash"); At >= 0; At = P.indexOf("/.Trash", At + 1)) {
    const qsizetype After = At + 7;
    if (After == P.size() || P[After] == '/' || P[After] == '-') return true;
  }
  return false;
}

}  // namespace twinlark::platform
