// The folder walk and the file filter: which folders are entered and which files become items.
//
// Each folder is opened relative to its parent's descriptor (so no path length limit applies) and read in one
// getdents64 pass with statx on each entry; regular files only. A set of (device, inode) pairs
// of the folders walked makes a folder reached twice (a link loop, a bind mount, overlapping include
// folders) count once, so no file appears under two aliased paths. Names are kept as native bytes beside
// the display text when they are not valid UTF-8.
#include <QDir>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QHash>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sys/sysmacros.h>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/zuqScanLog.h"
#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXPrivate.h"
#include "engine/tags/zuqAudioTag.h"
#include "core/zuqUtilsDate.h"
#include "core/zuqWildcard.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqPaths.h"

namespace zse = twinlark::engine_detail;
namespace plat = twinlark::platform;

using namespace twinlark::engine_detail;

namespace {

struct TDevIno {
  std::uint64_t Dev, Ino;
  bool operator==(const TDevIno&) const = default;
};
struct TDevInoHash {
  std::size_t operator()(const TDevIno& K) const noexcept {
    return std::hash<std::uint64_t>()(K.Dev * 0x9E3779B97F4A7C15ull ^ K.Ino);
  }
};

// The open folder lies on a file system that holds no user files (proc, sys, device nodes, ...).
bool IsPseudoFileSystem(int DirFd) {
  struct statfs Fs {};
  if (::fstatfs(DirFd, &Fs) != 0) return false;
  switch (static_cast<unsigned long>(Fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case TRACEFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case 0x42494e4d:  // binfmt_misc
    case 0xde5e81e4:  // efivarfs
      return true;
    default:
      return false;
  }
}

const char* const CriticalNames[] = {"boot.ini", "AUTOEXEC.BAT", "IO.SYS", "MSDOS.SYS",
                                     "NTDETECT.COM", "ntldr", "pagefile.sys"};
const char* const SystemMasks[] = {".dll", ".sys", ".ocx", ".drv", ".dat", ".com"};

// The music-tag key through the test hook when one is set, else through the tag reader.
void MusicTagKey(const QString& FileName, QStringList& Tags, bool Strict, QString& Key) {
  if (TScanEngine::Hooks.BuildMusicTagKey)
    TScanEngine::Hooks.BuildMusicTagKey(FileName, Tags, Strict, Key);
  else
    BuildMusicTagKey(FileName, &Tags, Strict, Key);
}

QString Bracketed(const QString& Reason) { return QStringLiteral("[") + ZuqTranslate(Reason) + QStringLiteral("]"); }

}  // namespace

namespace {

// The item's tag record from the key builder's "Name=value" lines: the duration formatted (or "Unknown"), the
// bit rate with its unit unless it is blank.
TMusicTagsInfo* MusicTagsFromList(const QStringList& Tags) {
  auto* T = new TMusicTagsInfo;
  const auto Value = [&](const char* K) {
    const QString Prefix = QLatin1String(K) + QLatin1Char('=');
    for (const QString& L : Tags)
      if (L.startsWith(Prefix)) return L.mid(Prefix.size());
    return QString();
  };
  T->Title = Value("Title");
  T->Artist = Value("Artist");
  T->Album = Value("Album");
  T->Track = Value("Track");
  T->Year = Value("Year");
  T->Genre = Value("Genre");
  bool NumOk = false;
  const double Secs = QLocale().toDouble(Value("Duration"), &NumOk);
  T->Duration = NumOk ? FormatDuration(Secs) : QStringLiteral("Unknown");
  const QString BitRate = Value("BitRate");
  T->BitRate = BitRate.trimmed().isEmpty() ? BitRate : BitRate + QStringLiteral(" kbps");
  return T;
}

// One entry of a folder with what statx said of it. This is the one place where the walk learns a file's
// identity, size and times; AddFile receives them from here.
struct TListedEntry {
  QByteArray Name;
  bool IsDir = false;
  bool IsLink = false;
  bool IsRegular = false;
  std::int64_t Size = 0;
  std::int64_t MSec = 0;
  std::uint32_t MNsec = 0;
  std::uint32_t Mode = 0;
  std::uint32_t NLink = 1;
  std::uint64_t Dev = 0, Ino = 0;  // of folders
  twinlark::platform::TFileIdentity Identity;  // of files
};

// One pass over the entries of the open folder Fd: getdents64 into a buffer of the thread, and statx on each
// entry relative to the folder. False with Err when the folder cannot be read.
bool ListFolderFd(int Fd, std::vector<TListedEntry>& Entries, int& Err) {
  Entries.clear();
  constexpr std::size_t BufLen = 64u << 10;
  thread_local std::unique_ptr<char[]> Buf;
  if (!Buf) Buf.reset(new char[BufLen]);
  for (;;) {
    const ssize_t N = ::getdents64(Fd, Buf.get(), BufLen);
    if (N < 0) {
      if (errno == EINTR) continue;
      Err = errno;
      return false;
    }
    if (N == 0) break;
    for (ssize_t Pos = 0; Pos < N;) {
      const auto* E = reinterpret_cast<const struct dirent64*>(Buf.get() + Pos);
      Pos += E->d_reclen;
      const char* Nm = E->d_name;
      if (Nm[0] == '.' && (Nm[1] == 0 || (Nm[1] == '.' && Nm[2] == 0))) continue;
      TListedEntry L;
      struct statx Sx {};
      if (::statx(Fd, Nm, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                  STATX_MODE | twinlark::platform::FileIdentityStatxMask(), &Sx) != 0) {
        // Gone since the listing, or not readable: nothing to take.
        continue;
      }
      L.Mode = Sx.stx_mode;
      if (S_ISDIR(Sx.stx_mode)) {
        L.IsDir = true;
      } else if (S_ISLNK(Sx.stx_mode)) {
        L.IsLink = true;
        struct statx T {};
        if (::statx(Fd, Nm, AT_STATX_DONT_SYNC, STATX_TYPE, &T) == 0 && S_ISDIR(T.stx_mode)) L.IsDir = true;
      } else if (S_ISREG(Sx.stx_mode)) {
        L.IsRegular = true;
      } else {
        continue;  // FIFOs, sockets and devices are never files to compare
      }
      L.Name = QByteArray(Nm);
      if (L.IsDir) {
        L.Dev = makedev(Sx.stx_dev_major, Sx.stx_dev_minor);
        L.Ino = Sx.stx_ino;
      }
      L.Size = static_cast<std::int64_t>(Sx.stx_size);
      L.MSec = Sx.stx_mtime.tv_sec;
      L.MNsec = Sx.stx_mtime.tv_nsec;
      L.NLink = Sx.stx_nlink;
      // The one place the walk has a file's statx: its identity for the file actions is taken from here.
      if (L.IsRegular) twinlark::platform::SetFileIdentity(L.Identity, Sx);
      Entries.push_back(std::move(L));
    }
  }
  return true;
}

// The same for a folder given by its path (of any length).
bool ListFolder(const QByteArray& Dir, std::vector<TListedEntry>& Entries, int& Err) {
  Entries.clear();
  const plat::TUniqueFd Fd(plat::OpenPath(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (Fd.Get() < 0) {
    Err = errno;
    return false;
  }
  return ListFolderFd(Fd.Get(), Entries, Err);
}

QByteArray SubFolder(const QByteArray& Dir, const QByteArray& Name) {
  QByteArray Sub = Dir;
  if (!Sub.endsWith('/')) Sub += '/';
  Sub += Name;
  return Sub;
}

// The place of a folder in the walk: the positions of the entries followed from the first folder. Sorted as
// sequences, the places come in the walk's order (a folder before its subfolders, subfolders as listed).
using TOrderKey = std::vector<std::uint32_t>;

// Lists folders ahead of the walk on a few threads. The walk itself still decides, in its own order, which
// folders it enters and what it takes and logs; the lister only saves it the waiting for the listings. It
// follows real subfolders on the same device only (never links, never a folder twice), works depth first in
// listing order like the walk, and stays a bounded number of folders ahead.
class TFolderLister {
 public:
  TFolderLister(unsigned Threads, bool TakeHidden) : fTakeHidden(TakeHidden) {
    for (unsigned T = 0; T < Threads; ++T) fThreads.emplace_back([this] { Run(); });
  }
  ~TFolderLister() {
    {
      std::lock_guard<std::mutex> L(fLock);
      fStop = true;
    }
    fWake.notify_all();
    for (auto& T : fThreads) T.join();
  }
  TFolderLister(const TFolderLister&) = delete;
  TFolderLister& operator=(const TFolderLister&) = delete;

  // The listing of Dir when the lister has it (waiting while it is being read); false when the walk should
  // list the folder itself.
  bool Take(const QByteArray& Dir, std::vector<TListedEntry>& Entries) {
    std::unique_lock<std::mutex> L(fLock);
    auto It = fSlots.find(Dir);
    if (It == fSlots.end()) return false;
    if (It->State == ssQueued) {
      fSlots.erase(It);  // the walk is there first and lists it itself; the queued entry is skipped
      return false;
    }
    while (It->State == ssReading) {
      ++fWalkWaiting;
      fDone.wait(L);
      --fWalkWaiting;
      It = fSlots.find(Dir);
      if (It == fSlots.end()) return false;
    }
    const bool Ok = It->Ok;
    if (Ok) Entries = std::move(It->Entries);
    fSlots.erase(It);
    // Readers held back by the bound are woken in a batch, once the walk has taken a good part of the lead.
    const bool Wake = --fReady == MaxReady - WakeBatch && fIdle > 0;
    L.unlock();
    if (Wake) fWake.notify_all();
    return Ok;
  }

  // The walk will not enter Dir or anything below it (the folder is skipped, or was reached before through a
  // link): what was listed there would only hold the lister back.
  void Forget(const QByteArray& Dir) {
    bool Wake = false;
    {
      std::lock_guard<std::mutex> L(fLock);
      const QByteArray Below = Dir.endsWith('/') ? Dir : Dir + '/';
      for (auto It = fSlots.begin(); It != fSlots.end();) {
        if (It.key() != Dir && !It.key().startsWith(Below)) {
          ++It;
          continue;
        }
        if (It->State != ssQueued) --fReady;
        It = fSlots.erase(It);
        Wake = true;
      }
      Wake = Wake && fIdle > 0 && fReady < MaxReady;
    }
    if (Wake) fWake.notify_all();
  }

  // Queues the real subfolders of a listed folder (on device Dev). Key is the folder's place in the walk's
  // order; a subfolder adds its own position to it.
  void Offer(const QByteArray& Dir, std::uint64_t Dev, const std::vector<TListedEntry>& Entries, const TOrderKey& Key) {
    int Added = 0;
    bool Wake = false;
    {
      std::lock_guard<std::mutex> L(fLock);
      if (fStop) return;
      for (std::size_t K = 0; K < Entries.size(); ++K) {
        const TListedEntry* It = &Entries[K];
        if (!It->IsDir || It->IsLink || It->Dev != Dev) continue;
        if (!fTakeHidden && It->Name.startsWith('.')) continue;
        if (!fSeen.insert({It->Dev, It->Ino}).second) continue;
        QByteArray Sub = SubFolder(Dir, It->Name);
        if (fSlots.contains(Sub)) continue;
        fSlots.insert(Sub, TSlot{});
        TOrderKey SubKey = Key;
        SubKey.push_back(static_cast<std::uint32_t>(K));
        fQueue.emplace(std::move(SubKey), TJob{std::move(Sub), Dev});
        ++Added;
      }
      Wake = Added > 0 && fIdle > 0 && fReady < MaxReady;
    }
    // Waking costs a system call each; only readers that sleep need it.
    if (Wake) {
      if (Added == 1)
        fWake.notify_one();
      else
        fWake.notify_all();
    }
  }

 private:
  enum TState : std::uint8_t { ssQueued, ssReading, ssDone };
  using TJob = std::pair<QByteArray, std::uint64_t>;  // folder, device
  struct TSlot {
    TState State = ssQueued;
    bool Ok = false;
    std::vector<TListedEntry> Entries;
  };
  struct TKey {
    std::uint64_t Dev, Ino;
    bool operator==(const TKey&) const = default;
  };
  struct TKeyHash {
    std::size_t operator()(const TKey& K) const noexcept {
      return std::hash<std::uint64_t>()(K.Dev * 0x9E3779B97F4A7C15ull ^ K.Ino);
    }
  };
  static constexpr int MaxReady = 512;  // listed folders the walk has not taken yet
  static constexpr int WakeBatch = 128;

  void Run() {
    std::vector<TListedEntry> Entries;
    for (;;) {
      TOrderKey JobKey;
      TJob Job;
      {
        std::unique_lock<std::mutex> L(fLock);
        for (;;) {
          if (fStop || TScanEngine::IsScanCancelled()) return;
          if (!fQueue.empty() && fReady < MaxReady) {
            // The folder the walk comes to first (the order keys sort as the walk goes).
            auto First = fQueue.begin();
            JobKey = First->first;
            Job = std::move(First->second);
            fQueue.erase(First);
            auto It = fSlots.find(Job.first);
            if (It == fSlots.end() || It->State != ssQueued) continue;  // taken over by the walk
            It->State = ssReading;
            ++fReady;
            break;
          }
          ++fIdle;
          fWake.wait(L);
          --fIdle;
        }
      }
      int Err = 0;
      const bool Ok = ListFolder(Job.first, Entries, Err);
      if (Ok) Offer(Job.first, Job.second, Entries, JobKey);
      {
        std::lock_guard<std::mutex> L(fLock);
        auto It = fSlots.find(Job.first);
        if (It == fSlots.end()) continue;  // the walk will not come here (see Forget)
        It->State = ssDone;
        It->Ok = Ok;
        It->Entries = std::move(Entries);
        if (fWalkWaiting > 0) fDone.notify_all();
      }
      Entries.clear();
    }
  }

  const bool fTakeHidden;
  std::mutex fLock;
  std::condition_variable fWake, fDone;
  QHash<QByteArray, TSlot> fSlots;
  std::map<TOrderKey, TJob> fQueue;
  std::unordered_set<TKey, TKeyHash> fSeen;
  int fReady = 0;  // slots being read or read and not yet taken
  int fIdle = 0;         // readers waiting for work
  int fWalkWaiting = 0;  // the walk waits for a listing
  bool fStop = false;
  std::vector<std::thread> fThreads;
};

}  // namespace

struct TScanEngine::TWalkState {
  std::unordered_set<TDevIno, TDevInoHash> Visited;
  std::vector<TCompiledMask> IncludeMasks, ExcludeMasks;
  QStringList ExcludePlain;  // normalised folders
  QStringList ExcludeWild;   // upper-cased, with trailing "/" and "*"
  QStringList Masters;       // normalised folders
  QStringList TempDirs;
  TZuqScanOptions Opts;
  bool LogFileFound = false, LogFileSkipped = false, LogFolderScanned = false, LogFolderSkipped = false;
  bool MasterMode = false;
  bool MusicMode = false;
  std::unique_ptr<TFolderLister> Lister;  // started by the first recursive walk
  TOrderKey Place;                        // of the folder being walked, for the lister
  std::uint32_t Roots = 0;                // include folders walked so far
  int OpenFolders = 0;                    // folders held open along the way down
  QString RootDisplay, RootResolved;      // the include folder being walked, as named and as it really is
};

void TScanEngine::PrepareWalk() {
  delete fWalk;
  fWalk = new TWalkState;
  TWalkState& S = *fWalk;
  S.Opts = fScanOptions;
  for (const QString& M : fIncludeFileMasks) S.IncludeMasks.push_back(CompileMask(M));
  for (const QString& M : fExcludeFileMasks) S.ExcludeMasks.push_back(CompileMask(M));
  for (const QString& E : fExcludeFilePaths) {
    const QString T = RemoveLongPathPrefix(E.trimmed());
    if (T.isEmpty()) continue;
    if (T.contains(QLatin1Char('*')) || T.contains(QLatin1Char('?')))
      S.ExcludeWild.append(plat::WithSlash(T).toUpper() + QLatin1Char('*'));
    else
      S.ExcludePlain.append(plat::NormaliseFolder(T));
  }
  for (const QString& M : fMasterFilePaths) {
    const QString T = plat::NormaliseFolder(M);
    if (!T.isEmpty()) S.Masters.append(T);
  }
  for (const QString& T : TZuqSpecialFolders::GetTempDirectories()) {
    const QString N = plat::NormaliseFolder(T);
    if (!N.isEmpty()) S.TempDirs.append(N);
  }
  S.LogFileFound = Settings.LogEvents.Contains(leFileFound);
  S.LogFileSkipped = Settings.LogEvents.Contains(leFileSkipped);
  S.LogFolderScanned = Settings.LogEvents.Contains(leFolderScanned);
  S.LogFolderSkipped = Settings.LogEvents.Contains(leFolderSkipped);
  S.MasterMode = Settings.IsMasterSelectMode();
  S.MusicMode = dynamic_cast<TFileComparerTags*>(fFileComparer.get()) != nullptr;
}

void TScanEngine::FinishWalk() {
  const bool Listed = fWalk && fWalk->Lister;
  delete fWalk;
  fWalk = nullptr;
  // The listings read ahead were freed on the lister's threads; hand their memory back before the
  // comparison needs its own.
  if (Listed) ::malloc_trim(0);
}

// A folder the walk is about to enter: its name relative to the open parent folder (ParentFd), or its whole
// path when the parent is not held open (ParentFd -1: an include folder, or a folder very deep down).
struct TScanEngine::TWalkFolder {
  int ParentFd = -1;
  QByteArray Name;
  QByteArray Dir;     // the whole path as walked
  int LinkHint = -1;  // 1 a followed link, 0 a real folder, -1 not known
  std::uint64_t ParentDev = 0;
  // The folder the parent really is, when the walk reached it through a link (else null: the walked path is
  // the real one).
  QString ParentResolved;
};

namespace {

// Folders held open along the walk's way down; below that depth a folder is opened by its path instead, so a
// very deep tree cannot run the process out of descriptors.
constexpr int MaxOpenFolders = 128;

// The path of an open folder as the system resolves it (links followed): what the descriptor was opened as,
// else the path resolved anew; null when neither can be told.
QString ResolvedFolder(int Fd, const QByteArray& Dir) {
  char Link[32];
  std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
  QByteArray Buf(4096, Qt::Uninitialized);
  ssize_t N = -1;
  for (;;) {
    N = ::readlink(Link, Buf.data(), static_cast<std::size_t>(Buf.size()));
    if (N < 0 || N < Buf.size() || Buf.size() >= (1 << 20)) break;
    Buf.resize(Buf.size() * 2);
  }
  if (N > 0 && N < Buf.size() && Buf.startsWith('/')) {
    Buf.truncate(N);
  } else if (Dir.size() < PATH_MAX) {
    char Real[PATH_MAX];
    if (!::realpath(Dir.constData(), Real)) return QString();
    Buf = QByteArray(Real);
  } else {
    return QString();
  }
  bool Valid = true;
  return DecodeNative(Buf, Valid);
}

}  // namespace

void TScanEngine::ScanDirectory(const QString& Path, bool Recursive, bool ExcludeContainer) {
  const bool OwnState = fWalk == nullptr;
  if (OwnState) PrepareWalk();
  QString P = RemoveLongPathPrefix(Path);
  while (P.size() > 1 && P.endsWith(QLatin1Char('/'))) P.chop(1);
  // Each include folder starts its own part of the walk's order.
  fWalk->Place.assign(1, fWalk->Roots++);
  TWalkFolder Root;
  Root.Dir = QFile::encodeName(P);
  ScanDirectoryNative(Root, *fWalk, Recursive, ExcludeContainer);
  if (OwnState) FinishWalk();
}

bool TScanEngine::FolderRejected(const QString& Display, const QByteArray& NativeDir, int LinkHint,
                                 QString& Reason, const QString& Resolved) {
  TWalkState& S = *fWalk;
  // Exclude folders: plain entries by containment, wildcard entries by pattern.
  const auto Excluded = [&S](const QString& F) {
    for (const QString& E : S.ExcludePlain)
      if (plat::NormalisedPathIsInside(F, E)) return true;
    if (!S.ExcludeWild.isEmpty()) {
      const QString U = plat::WithSlash(F).toUpper();
      for (const QString& E : S.ExcludeWild)
        if (MatchWildcard(E, U, true)) return true;
    }
    return false;
  };
  if (Excluded(Display) || !Settings.CheckExclusionFolder(Display, true)) {
    Reason = QStringLiteral("Exclude paths check");
    return true;
  }
  qint16 Code = 0;
  if (TZuqSpecialFolders::CheckSpecialPathName(Display, Code)) {
    Reason = Code == TZuqSpecialFolders::ReasonHiddenFolder ? QStringLiteral("Include Hidden objects check")
                                                            : QStringLiteral("Protect System and Application folders check");
    return true;
  }
  // A folder reached through a link is what the link leads to: the exclusions and the system folders hold for
  // it too, whatever name the walk reached it by.
  if (!Resolved.isNull() && Resolved != Display) {
    if (Excluded(Resolved) || !Settings.CheckExclusionFolder(Resolved, true)) {
      Reason = QStringLiteral("Exclude paths check");
      return true;
    }
    Code = 0;
    if (TZuqSpecialFolders::CheckSpecialPathName(Resolved, Code) && Code == TZuqSpecialFolders::ReasonSystemOrAppFolder) {
      Reason = QStringLiteral("Protect System and Application folders check");
      return true;
    }
  }
  if (S.Opts.Contains(soSkipNtfsJunction)) {
    const bool IsLink = LinkHint >= 0 ? LinkHint == 1 : IsDirectoryJunction(NativeDir);
    if (IsLink) {
      Reason = QStringLiteral("Skip NTFS junction check");
      return true;
    }
  }
  if (S.Opts.Contains(soSkipTemp))
    for (const QString& T : S.TempDirs)
      if (plat::NormalisedPathIsInside(Display, T)) {
        Reason = QStringLiteral("Skip temporary files check");
        return true;
      }
  if (S.Opts.Contains(soSkipRecycler) && IsPathInTrash(Display)) {
    Reason = QStringLiteral("Do NOT scan Recycle Bin check");
    return true;
  }
  if (!S.Opts.Contains(soIncludeHidden)) {
    const int Slash = NativeDir.lastIndexOf('/');
    const char* Base = NativeDir.constData() + Slash + 1;
    if (Base[0] == '.' && Base[1] != 0 && !(Base[1] == '.' && Base[2] == 0)) {
      Reason = QStringLiteral("Include Hidden objects check");
      return true;
    }
  }
  return false;
}

void TScanEngine::ScanDirectoryNative(const TWalkFolder& F, TWalkState& S, bool Recursive, bool ExcludeContainer) {
  if (IsScanCancelled()) return;
  const QByteArray& Dir = F.Dir;
  if (Dir.isEmpty()) return;
  // The folder is opened relative to its parent, so no path length limit applies and the folder listed is the
  // one the parent holds under that name.
  constexpr int OpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  plat::TUniqueFd Fd(F.ParentFd >= 0 ? ::openat(F.ParentFd, F.Name.constData(), OpenFlags) : plat::OpenPath(Dir, OpenFlags));
  int ListErr = 0;
  if (Fd.Get() < 0) {
    // Not an existing folder: nothing to say. A folder that may not be read is still tested and then logged.
    ListErr = errno;
    if (ListErr == ENOENT || ListErr == ENOTDIR || ListErr == ELOOP) return;
    constexpr int PathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    Fd.Reset(F.ParentFd >= 0 ? ::openat(F.ParentFd, F.Name.constData(), PathFlags) : plat::OpenPath(Dir, PathFlags));
    if (Fd.Get() < 0) return;
  }
  struct stat St {};
  if (::fstat(Fd.Get(), &St) != 0 || !S_ISDIR(St.st_mode)) return;

  bool Valid = true;
  const QString Display = DecodeNative(Dir, Valid);
  const QString DisplaySlash = plat::WithSlash(Display);
  const auto LogFolderSkip = [&](const QString& EventData) {
    if (S.LogFolderSkipped) GetLogger().LogEvent(leFolderSkipped, DisplaySlash, QString(), EventData);
  };

  // Where a followed link really leads, for the folder tests. The include folder is taken as named; inside it,
  // a link target within the include folder's own real folder is named through the include folder (a home
  // folder behind a linked "/home" stays in the home folder), any other by its real path. Folders below a link
  // target follow on from it.
  QString Resolved;
  if (F.ParentFd < 0 && F.LinkHint < 0) {
    S.RootDisplay = Display;
    S.RootResolved = ResolvedFolder(Fd.Get(), Dir);
  } else if (F.LinkHint == 1) {
    Resolved = ResolvedFolder(Fd.Get(), Dir);
    if (!S.RootResolved.isNull() && plat::NormalisedPathIsInside(Resolved, S.RootResolved)) {
      const QString Rest = S.RootResolved == QLatin1String("/") ? Resolved : Resolved.mid(S.RootResolved.size());
      Resolved = (S.RootDisplay == QLatin1String("/") ? QString() : S.RootDisplay) + Rest;
      if (Resolved.isEmpty()) Resolved = QStringLiteral("/");
    }
  } else if (!F.ParentResolved.isNull()) {
    const int Slash = Display.lastIndexOf(QLatin1Char('/'));
    Resolved = plat::WithSlash(F.ParentResolved) + Display.mid(Slash + 1);
  }
  if (Resolved == Display) Resolved = QString();

  const auto Skip = [&]() {
    if (S.Lister) S.Lister->Forget(Dir);
  };
  QString Reason;
  if (FolderRejected(Display, Dir, F.LinkHint, Reason, Resolved)) {
    LogFolderSkip(Bracketed(Reason));
    Skip();
    return;
  }
  // Pseudo file systems (proc, sys, device nodes) hold no user files; test only where a mount is crossed.
  const std::uint64_t Dev = static_cast<std::uint64_t>(St.st_dev);
  const bool Pseudo = (F.ParentDev == 0 || Dev != F.ParentDev) && IsPseudoFileSystem(Fd.Get());
  const auto IsDevFolder = [](const QString& P) {
    return P == QLatin1String("/dev") || P.startsWith(QLatin1String("/dev/"));
  };
  if (Pseudo || IsDevFolder(Display) || (!Resolved.isNull() && IsDevFolder(Resolved)) ||
      !S.Visited.insert(TDevIno{Dev, static_cast<std::uint64_t>(St.st_ino)}).second) {
    Skip();
    return;
  }

  {
    std::lock_guard<std::mutex> Lock(ScanEngineProgressLock);
    ScanEngineProgress.Path = Display;
    ScanEngineProgress.Scanned = fSummaryInfo.TotalFiles;
  }

  // One pass over the folder's entries (read ahead by the lister when the walk is recursive).
  std::vector<TListedEntry> Entries;
  bool Failed = false;
  if (Recursive && !S.Lister) {
    const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
    if (Cores > 1) S.Lister = std::make_unique<TFolderLister>(std::min(Cores, 8u) - 1, S.Opts.Contains(soIncludeHidden));
  }
  if (!(Recursive && S.Lister && S.Lister->Take(Dir, Entries))) {
    if (ListErr == 0 && !ListFolderFd(Fd.Get(), Entries, ListErr)) Entries.clear();
    if (ListErr != 0) {
      LogFolderSkip(QStringLiteral("[") + ZuqTranslate(QStringLiteral("Error:")) + QLatin1Char(' ') +
                    QString::fromLocal8Bit(std::strerror(ListErr)) + QStringLiteral("]"));
      Skip();
      return;
    }
  }
  if (Recursive && S.Lister) S.Lister->Offer(Dir, Dev, Entries, S.Place);

  if (Recursive) {
    // The subfolders are opened relative to this folder while it is held open.
    const bool Hold = S.OpenFolders < MaxOpenFolders;
    if (!Hold) Fd.Reset();
    ++S.OpenFolders;
    TWalkFolder Sub;
    Sub.ParentFd = Hold ? Fd.Get() : -1;
    Sub.ParentDev = Dev;
    Sub.ParentResolved = Resolved;
    for (const TListedEntry& L : Entries) {
      if (!L.IsDir) continue;
      if (IsScanCancelled()) break;
      S.Place.push_back(static_cast<std::uint32_t>(&L - Entries.data()));
      Sub.Name = L.Name;
      Sub.Dir = SubFolder(Dir, L.Name);
      Sub.LinkHint = L.IsLink ? 1 : 0;
      ScanDirectoryNative(Sub, S, true, false);
      S.Place.pop_back();
    }
    --S.OpenFolders;
  }
  Fd.Reset();

  fScanningMaster = false;
  if (S.MasterMode)
    for (const QString& M : S.Masters)
      if (plat::NormalisedPathIsInside(Display, M)) {
        fScanningMaster = true;
        break;
      }

  if (ExcludeContainer) {
    GetLogger().LogEvent(leInfo, DisplaySlash, QStringLiteral("*.*"),
                         Bracketed(QStringLiteral("Container folder check")));
  } else {
    // Items of one folder share its path strings.
    QString ItemPath = Display;
    if (ItemPath == QLatin1String("/")) ItemPath.clear();
    QByteArray ItemNativePath;
    if (!Valid) {
      ItemNativePath = Dir;
      if (ItemNativePath == "/") ItemNativePath = QByteArray("");
    }
    for (const TListedEntry& L : Entries) {
      if (L.IsDir) continue;
      TWalkEntry W;
      bool NameValid = true;
      W.Name = DecodeNative(L.Name, NameValid);
      if (!NameValid) W.NativeName = L.Name;
      W.Size = L.Size;
      W.Modified = DateTimeFromUnix(L.MSec, L.MNsec);
      W.Mode = L.Mode;
      W.NLink = L.NLink;
      W.Identity = L.Identity;
      AddFile(ItemPath, ItemNativePath, W);
    }
  }
  if (!Failed && S.LogFolderScanned) GetLogger().LogEvent(leFolderScanned, DisplaySlash, QString(), QString());
  if (Hooks.FolderWalked) Hooks.FolderWalked(*this, Display);
}

bool TScanEngine::MaskMatchesName(const std::vector<TCompiledMask>& Masks, const QString& Name) const {
  QString Folded;
  for (const TCompiledMask& M : Masks)
    if (MaskMatches(M, Name, Folded)) return true;
  return false;
}

bool TScanEngine::AddFile(const QString& Path, const QByteArray& NativePath, const TWalkEntry& SearchRec) {
  const bool OwnState = fWalk == nullptr;
  if (OwnState) PrepareWalk();
  TWalkState& S = *fWalk;
  ++fSummaryInfo.TotalFiles;
  const QString& Name = SearchRec.Name;
  // The folder with its delimiter, as the log and the tag reader want it; built only for them.
  const auto Folder = [&Path]() { return Path + QLatin1Char('/'); };
  QString Reason;
  bool Critical = false;
  const auto Result = [&]() -> bool {
    if (IsScanCancelled()) return false;
    if (!MaskMatchesName(S.IncludeMasks, Name)) {
      Reason = QStringLiteral("Include masks check");
      return false;
    }
    if (MaskMatchesName(S.ExcludeMasks, Name)) {
      Reason = QStringLiteral("Exclude masks check");
      return false;
    }
    if (S.Opts.Contains(soSkipZero) && SearchRec.Size == 0) {
      Reason = QStringLiteral("Skip Zero-sized files check");
      return false;
    }
    if (FileSizeMin > 0 && SearchRec.Size < FileSizeMin) {
      Reason = QStringLiteral("Min. file size check");
      return false;
    }
    if (FileSizeMax > 0 && SearchRec.Size > FileSizeMax) {
      Reason = QStringLiteral("Max. file size check");
      return false;
    }
    if (S.Opts.Contains(soSkipNtfsHardLinks) && S_ISREG(SearchRec.Mode) && SearchRec.NLink > 1) {
      Reason = QStringLiteral("Skip NTFS hard link check");
      return false;
    }
    if (S.Opts.Contains(soProtectSystem))
      for (const char* Ext : SystemMasks)
        if (Name.endsWith(QLatin1String(Ext), Qt::CaseInsensitive)) {
          Reason = QStringLiteral("Protect system files check");
          return false;
        }
    // No critical name is longer than 12 characters (a name of another length never equals one).
    if (Name.size() <= 12)
      for (const char* C : CriticalNames)
        if (Name.compare(QLatin1String(C), Qt::CaseInsensitive) == 0) {
          Critical = true;
          return false;
        }
    if (S.Opts.Contains(soSkipTemp) &&
        (Name.endsWith(QLatin1String(".tmp"), Qt::CaseInsensitive) || Name.contains(QLatin1String(".~")))) {
      Reason = QStringLiteral("Skip temporary files check");
      return false;
    }
    if (!S.Opts.Contains(soIncludeHidden) && Name.startsWith(QLatin1Char('.'))) {
      Reason = QStringLiteral("Include Hidden objects check");
      return false;
    }
    if (S_ISLNK(SearchRec.Mode)) {
      Reason = QStringLiteral("Symbolic link check");
      return false;
    }
    if (!S_ISREG(SearchRec.Mode) && SearchRec.Mode != 0) return false;
    return true;
  };

  bool Ok = Result();
  QString Key;
  QStringList Tags;
  if (Ok && S.MusicMode) {
    QString FullName = Folder() + Name;
    // The tag readers open the file by its bytes on disk, so names that are not UTF-8 are read too.
    const TMusicTagNativeName NativeTagName(
        FullName, (NativePath.isNull() ? QFile::encodeName(Path) : NativePath) + '/' +
                      (SearchRec.NativeName.isNull() ? QFile::encodeName(Name) : SearchRec.NativeName));
    {
      try {
        MusicTagKey(FullName, Tags, true, Key);
        if (Key.isEmpty()) {
          if (Settings.MusicTagsOptions.Contains(mtCombined)) {
            QString Dropped;
            Tags.clear();
            MusicTagKey(FullName, Tags, false, Dropped);
          } else {
            Reason = QStringLiteral("AudioTags empty check");
            Ok = false;
          }
        }
      } catch (const std::exception& E) {
        Reason.clear();
        Ok = false;
        if (S.LogFileSkipped)
          GetLogger().LogEvent(leFileSkipped, Folder(), Name,
                               QStringLiteral("[") + ZuqTranslate(QStringLiteral("Error:")) + QLatin1Char(' ') +
                                   QString::fromUtf8(E.what()) + QStringLiteral("]"));
        if (OwnState) FinishWalk();
        return false;
      }
    }
  }
  if (!Ok) {
    if (S.LogFileSkipped) {
      if (Critical)
        GetLogger().LogEvent(leFileSkipped, Folder(), Name, QStringLiteral("[System Critical]"));
      else if (!Reason.isEmpty())
        GetLogger().LogEvent(leFileSkipped, Folder(), Name, Bracketed(Reason));
    }
    if (OwnState) FinishWalk();
    return false;
  }

  auto* Item = new TFileItem;
  Item->Name = Name;
  Item->Path = Path;
  Item->NativeName = SearchRec.NativeName;
  Item->NativePath = NativePath;
  Item->AudioTagValues = Key;
  Item->Size = SearchRec.Size;
  Item->Modified = SearchRec.Modified;
  Item->Identity = SearchRec.Identity;
  Item->Master = fScanningMaster;
  Item->Category = DetectCategory(Name);
  if (S.MusicMode) {
    Item->MusicTags = MusicTagsFromList(Tags);
  }
  fFiles.Add(Item);
  if (S.LogFileFound) GetLogger().LogEvent(leFileFound, Folder(), Name, QString());
  if (OwnState) FinishWalk();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Plug-in folders

void TScanEngine::ScanVirtualDirectory(const std::shared_ptr<IVirtualFolder>& Folder, bool Recursive,
                                       bool ExcludeContainer) {
  IScannerPluginPtr Plugin = GetActiveScannerPlugin();
  if (!Plugin || !Folder) return;
  const bool OwnState = fWalk == nullptr;
  if (OwnState) PrepareWalk();
  TWalkState& S = *fWalk;
  try {
    if (!Plugin->FolderExists(Folder)) {
      if (OwnState) FinishWalk();
      return;
    }
    QString RealPath = RemoveLongPathPrefix(Plugin->GetFolderPath(Folder));
    if (!RealPath.isEmpty() && !QFileInfo(RealPath).isDir()) RealPath.clear();
    while (RealPath.size() > 1 && RealPath.endsWith(QLatin1Char('/'))) RealPath.chop(1);
    const QString DisplaySlash = RealPath.isEmpty() ? Folder->DisplayPath() : plat::WithSlash(RealPath);
    const auto LogFolderSkip = [&](const QString& EventData) {
      if (S.LogFolderSkipped) GetLogger().LogEvent(leFolderSkipped, DisplaySlash, QString(), EventData);
    };
    QString Reason;
    bool Rejected = false;
    if (!DisplaySlash.isEmpty()) {
      QString D = DisplaySlash;
      while (D.size() > 1 && D.endsWith(QLatin1Char('/'))) D.chop(1);
      for (const QString& E : S.ExcludePlain)
        if (plat::NormalisedPathIsInside(D, E)) Rejected = true;
      if (!Rejected && !S.ExcludeWild.isEmpty()) {
        const QString F = plat::WithSlash(D).toUpper();
        for (const QString& E : S.ExcludeWild)
          if (MatchWildcard(E, F, true)) Rejected = true;
      }
      if (Rejected) Reason = QStringLiteral("Exclude paths check");
    }
    if (!Rejected && !RealPath.isEmpty()) {
      // The remaining folder tests look at the real folder; drop the exclude lists for this call.
      const QStringList SavedPlain = S.ExcludePlain, SavedWild = S.ExcludeWild;
      S.ExcludePlain.clear();
      S.ExcludeWild.clear();
      Rejected = FolderRejected(RealPath, QFile::encodeName(RealPath), -1, Reason, QString());
      S.ExcludePlain = SavedPlain;
      S.ExcludeWild = SavedWild;
    }
    if (!Rejected && S.Opts.Contains(soSkipRecycler) && Plugin->IsFolderInTrash(Folder)) {
      Rejected = true;
      Reason = QStringLiteral("Do NOT scan Recycle Bin check");
    }
    if (Rejected) {
      LogFolderSkip(Bracketed(Reason));
      if (OwnState) FinishWalk();
      return;
    }
    {
      std::lock_guard<std::mutex> Lock(ScanEngineProgressLock);
      ScanEngineProgress.Path = RealPath.isEmpty() ? Folder->DisplayPath() : RealPath;
      ScanEngineProgress.Scanned = fSummaryInfo.TotalFiles;
    }
    if (Recursive) {
      try {
        for (const IVirtualFolderPtr& Sub : Plugin->GetSubFolders(Folder)) ScanVirtualDirectory(Sub, true, false);
      } catch (const std::exception& E) {
        LogFolderSkip(QStringLiteral("[") + ZuqTranslate(QStringLiteral("Error:")) + QLatin1Char(' ') +
                      QString::fromUtf8(E.what()) + QStringLiteral("]"));
      }
    }
    fScanningMaster = false;
    if (S.MasterMode && !RealPath.isEmpty())
      for (const QString& M : S.Masters)
        if (plat::NormalisedPathIsInside(RealPath, M)) fScanningMaster = true;
    bool Failed = false;
    if (ExcludeContainer) {
      GetLogger().LogEvent(leInfo, DisplaySlash, QStringLiteral("*.*"),
                           Bracketed(QStringLiteral("Container folder check")));
    } else {
      try {
        for (const IVirtualFilePtr& F : Plugin->GetFiles(Folder)) AddVirtualFile(Folder, F);
      } catch (const std::exception& E) {
        Failed = true;
        LogFolderSkip(QStringLiteral("[") + ZuqTranslate(QStringLiteral("Error:")) + QLatin1Char(' ') +
                      QString::fromUtf8(E.what()) + QStringLiteral("]"));
      }
    }
    if (!Failed && S.LogFolderScanned) GetLogger().LogEvent(leFolderScanned, DisplaySlash, QString(), QString());
  } catch (const std::exception& E) {
    if (S.LogFolderSkipped)
      GetLogger().LogEvent(leFolderSkipped, Folder->DisplayPath(), QString(),
                           QStringLiteral("[") + ZuqTranslate(QStringLiteral("Error:")) + QLatin1Char(' ') +
                               QString::fromUtf8(E.what()) + QStringLiteral("]"));
  }
  if (OwnState) FinishWalk();
}

bool TScanEngine::AddVirtualFile(const std::shared_ptr<IVirtualFolder>& Folder,
                                 const std::shared_ptr<IVirtualFile>& AFile) {
  IScannerPluginPtr Plugin = GetActiveScannerPlugin();
  if (IsScanCancelled() || !Plugin || !Folder || !AFile) return false;
  const bool OwnState = fWalk == nullptr;
  if (OwnState) PrepareWalk();
  TWalkState& S = *fWalk;
  bool Taken = false;
  QString LogFolder, LogName;
  try {
    if (!Plugin->FolderExists(Folder) || !Plugin->FileExists(AFile)) {
      if (OwnState) FinishWalk();
      return false;
    }
    const QString Name = Plugin->GetFileName(AFile);
    LogName = Name.isEmpty() ? AFile->DisplayName() : Name;
    const std::int64_t Size = Plugin->GetFileSize(AFile);
    const TDateTime Modified = Plugin->GetFileModifiedDateTime(AFile);
    QString Real = RemoveLongPathPrefix(Plugin->GetFolderPath(Folder));
    if (Real.isEmpty() || !QFileInfo(Real).isDir()) {
      Real = RemoveLongPathPrefix(Plugin->GetFilePath(AFile));
      if (!Real.isEmpty() && !QFileInfo(Real).isDir()) Real.clear();
    }
    while (Real.size() > 1 && Real.endsWith(QLatin1Char('/'))) Real.chop(1);
    LogFolder = Real.isEmpty() ? Folder->DisplayPath() : plat::WithSlash(Real);
    ++fSummaryInfo.TotalFiles;
    const bool PurelyVirtual = ActivePluginSupportsVirtualFiles();
    QString Reason;
    bool Critical = false;
    const auto Check = [&]() -> bool {
      if (!Name.isEmpty()) {
        if (fCompareMode != cmITunes && !MaskMatchesName(S.IncludeMasks, Name)) {
          Reason = QStringLiteral("Include masks check");
          return false;
        }
        if (MaskMatchesName(S.ExcludeMasks, Name)) {
          Reason = QStringLiteral("Exclude masks check");
          return false;
        }
        if (S.Opts.Contains(soSkipZero) && Size == 0) {
          Reason = QStringLiteral("Skip Zero-sized files check");
          return false;
        }
        if (FileSizeMin > 0 && Size < FileSizeMin) {
          Reason = QStringLiteral("Min. file size check");
          return false;
        }
        if (FileSizeMax > 0 && Size > FileSizeMax) {
          Reason = QStringLiteral("Max. file size check");
          return false;
        }
        if (!PurelyVirtual) {
          if (S.Opts.Contains(soSkipNtfsHardLinks) && !Real.isEmpty() &&
              HasMultipleHardLinks(QFile::encodeName(plat::WithSlash(Real) + Name))) {
            Reason = QStringLiteral("Skip NTFS hard link check");
            return false;
          }
          if (S.Opts.Contains(soProtectSystem))
            for (const char* Ext : SystemMasks)
              if (Name.endsWith(QLatin1String(Ext), Qt::CaseInsensitive)) {
                Reason = QStringLiteral("Protect system files check");
                return false;
              }
        }
        for (const char* C : CriticalNames)
          if (Name.compare(QLatin1String(C), Qt::CaseInsensitive) == 0) {
            Critical = true;
            return false;
          }
        if (!PurelyVirtual) {
          if (S.Opts.Contains(soSkipTemp) &&
              (Name.endsWith(QLatin1String(".tmp"), Qt::CaseInsensitive) || Name.contains(QLatin1String(".~")))) {
            Reason = QStringLiteral("Skip temporary files check");
            return false;
          }
          if (!S.Opts.Contains(soIncludeHidden) && Name.startsWith(QLatin1Char('.'))) {
            Reason = QStringLiteral("Include Hidden objects check");
            return false;
          }
        }
      }
      if (!Real.isEmpty() && !PurelyVirtual && !Name.isEmpty() &&
          IsReparsePoint(QFile::encodeName(plat::WithSlash(Real) + Name))) {
        Reason = QStringLiteral("Symbolic link check");
        return false;
      }
      return true;
    };
    if (!Check()) {
      if (S.LogFileSkipped) {
        if (Critical)
          GetLogger().LogEvent(leFileSkipped, LogFolder, LogName, QStringLiteral("[System Critical]"));
        else if (!Reason.isEmpty())
          GetLogger().LogEvent(leFileSkipped, LogFolder, LogName, Bracketed(Reason));
      }
    } else {
      auto* Item = new TFileItem;
      Item->fVirtualFile = AFile;
      Item->Name = Name;
      QString P = PurelyVirtual || Real.isEmpty() ? Folder->DisplayPath() : Real;
      while (P.size() > 1 && (P.endsWith(QLatin1Char('/')) || P.endsWith(QLatin1Char('\\')))) P.chop(1);
      Item->Path = P;
      Item->Size = Size;
      Item->Modified = Modified;
      Item->Master = fScanningMaster;
      Item->Category = DetectCategory(Name);
      if (!Real.isEmpty() && Plugin->SupportsMusicTags() &&
          (Item->Category == fcMusic || Item->Category == fcVideo)) {
        QStringList Tags;
        QString Key;
        const QString Full = plat::WithSlash(Real) + Name;
        MusicTagKey(Full, Tags, true, Key);
        if (Key.isEmpty()) {
          QString Dropped;
          Tags.clear();
          MusicTagKey(Full, Tags, false, Dropped);
        }
        Item->AudioTagValues = Key;
        Item->MusicTags = MusicTagsFromList(Tags);
      }
      fFiles.Add(Item);
      Taken = true;
      if (S.LogFileFound) GetLogger().LogEvent(leFileFound, LogFolder, LogName, QString());
    }
  } catch (const std::exception& E) {
    Taken = false;
    if (S.LogFileSkipped)
      GetLogger().LogEvent(leFileSkipped, LogFolder, LogName,
                           QStringLiteral("[") + ZuqTranslate(QStringLiteral("Error:")) + QLatin1Char(' ') +
                               QString::fromUtf8(E.what()) + QStringLiteral("]"));
  }
  if (OwnState) FinishWalk();
  return Taken;
}

// ---------------------------------------------------------------------------------------------------------

TFilterCategory TScanEngine::DetectCategory(const QString& AFileName) {
  // A list matches when it holds "*" + the upper-cased extension + ";": the extension is one of its entries.
  // The entries go into one table once, the first list's category winning (".MP2" is music).
  static const QHash<QString, TFilterCategory> ByExtension = [] {
    static const char* const Lists[] = {
        "*.7Z;*.ACE;*.ALZ;*.ARC;*.ARJ;*.BZ2;*.BZ2;*.CAB;*.JAR;*.LZH;*.PAK;*.RAR;*.AT3;*.TGZ;*.TAR;*.GZ;*.UHA;*.ZIP;",
        "*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT;*.PPTX;*.DOC;"
        "*.DOCX;*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;",
        "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;*.RA;",
        "*.BMP;*.GIF;*.ICO;*.JNG;*.JPG;*.JPEG;*.JPE;*.JP2;*.JPC;*.J2K;*.PNG;*.TIF;*.TIFF;*.EPS;*.CLP;*.CRW;*.CR2;"
        "*.DCX;*.EXR;*.KDC;*.PCX;*.PSD;*.RAW;*.SFW;*.WMF;*.DNG;",
        "*.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;*.WMV;*.DIVX;"};
    static const TFilterCategory Cats[] = {fcArchives, fcDocuments, fcMusic, fcPictures, fcVideo};
    QHash<QString, TFilterCategory> H;
    for (int I = 0; I < 5; ++I)
      for (const QString& Entry : QString::fromLatin1(Lists[I]).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!H.contains(Entry.mid(1))) H.insert(Entry.mid(1), Cats[I]);
    return H;
  }();
  const int Slash = AFileName.lastIndexOf(QLatin1Char('/'));
  const int Dot = AFileName.lastIndexOf(QLatin1Char('.'));
  if (Dot < 0 || Dot < Slash) return fcOther;
  return ByExtension.value(AFileName.mid(Dot).toUpper(), fcOther);
}
