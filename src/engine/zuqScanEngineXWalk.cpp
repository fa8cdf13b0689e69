// The folder walk: which folders are entered, in which order, and what is listed there.
//
// Each folder is opened relative to its parent's descriptor (so no path length limit applies) and read in one
// getdents64 pass with statx on each entry; regular files only. A set of (device, inode) pairs
// of the folders walked makes a folder reached twice (a link loop, a bind mount, overlapping include
// folders) count once, so no file appears under two aliased paths. Names are kept as native bytes beside
// the display text when they are not valid UTF-8.
#include "engine/zuqScanEngineXWalk.h"
#include "platform/zuqEntryNames.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsDate.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "core/zuqWildcard.h"
#include "engine/tags/zuqAudioTag.h"
#include "engine/zuqMemoryTrim.h"
#include "engine/zuqScanEngineXPrivate.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqSystemError.h"
#include "platform/zuqPaths.h"

namespace plat = twinlark::platform;

using namespace twinlark::engine_detail;

namespace twinlark::engine_detail {

QString Bracketed(const QString& Reason) { return QStringLiteral("[") + ZuqTranslate(Reason) + QStringLiteral("]"); }

QString ErrorBracket(const QString& What) {
  return QStringLiteral("[") + ZuqTranslate(QStringLiteral("Error:")) + QLatin1Char(' ') + What + QStringLiteral("]");
}

}  // namespace twinlark::engine_detail

namespace {

// A folder left out by an option the user can change is counted, so the window can say so; the exclude list
// is the user's own choice and is not.
void CountSkippedFolder(TScanSkipInfo& Skips, const QString& Reason) {
  if (Reason == QLatin1String("Skip temporary files check"))
    ++Skips.TempFolders;
  else if (Reason == QLatin1String("Protect System and Application folders check"))
    ++Skips.SystemFolders;
  else if (Reason == QLatin1String("Do NOT scan Recycle Bin check"))
    ++Skips.TrashFolders;
  else if (Reason == QLatin1String("Include Hidden objects check"))
    ++Skips.HiddenFolders;
  else if (Reason == QLatin1String("Skip NTFS junction check"))
    ++Skips.SymLinks;
}

}  // namespace

namespace {

// A folder as its disk really spells it, as the include folders are walked (see ScanDirectory): on a disk that
// ignores letter case, an exclude or master entry typed "band" still names the folder listed as "Band".
QString RealFolder(const QString& Folder) {
  if (!Folder.startsWith(QLatin1Char('/'))) return Folder;
  return QFile::decodeName(twinlark::platform::TRealEntries().RealPath(QFile::encodeName(Folder)));
}

}  // namespace

void TScanEngine::PrepareWalk() {
  RefreshIdleRequest(*this);
  delete fWalk;
  fWalk = new TWalkState;
  TWalkState& S = *fWalk;
  S.Opts = fRequest.ScanOptions;
  for (const QString& M : fRequest.IncludeMasks) S.IncludeMasks.push_back(CompileMask(M));
  for (const QString& M : fRequest.ExcludeMasks) S.ExcludeMasks.push_back(CompileMask(M));
  for (const QString& E : fRequest.ExcludeFolders) {
    const QString T = RemoveLongPathPrefix(E.trimmed());
    if (T.isEmpty()) continue;
    // A virtual folder (a library playlist, a cloud folder) is excluded by its display path, which no real
    // folder shares.
    if (T.startsWith(QLatin1Char('\\')) && !T.contains(QLatin1Char('*')) && !T.contains(QLatin1Char('?'))) {
      S.ExcludeVirtual.append(T.endsWith(QLatin1Char('\\')) ? T : T + QLatin1Char('\\'));
      continue;
    }
    if (T.contains(QLatin1Char('*')) || T.contains(QLatin1Char('?')))
      S.ExcludeWild.append(plat::WithSlash(T).toUpper() + QLatin1Char('*'));
    else
      S.ExcludePlain.append(RealFolder(plat::NormaliseFolder(T)));
  }
  for (const QString& M : fRequest.MasterFolders) {
    const QString T = RealFolder(plat::NormaliseFolder(M));
    if (!T.isEmpty()) S.Masters.append(T);
  }
  if (fRequest.MasterSelect && !S.Masters.isEmpty()) {
    // Known by what they are: the run's end hands them on to the file actions' last check.
    S.MasterFolders = std::make_shared<TMasterFolders>(fRequest.MasterFolders);
    for (const QString& R : S.MasterFolders->RealPaths())
      if (!S.Masters.contains(R)) S.Masters.append(R);
  }
  for (const QString& T : TZuqSpecialFolders::GetTempDirectories()) {
    const QString N = plat::NormaliseFolder(T);
    if (!N.isEmpty()) S.TempDirs.append(N);
  }
  S.LogFileFound = fRequest.LogEvents.Contains(leFileFound);
  S.LogFileSkipped = fRequest.LogEvents.Contains(leFileSkipped);
  S.LogFolderScanned = fRequest.LogEvents.Contains(leFolderScanned);
  S.LogFolderSkipped = fRequest.LogEvents.Contains(leFolderSkipped);
  S.MasterMode = fRequest.MasterSelect;
  S.MusicMode = dynamic_cast<TFileComparerTags*>(fFileComparer.get()) != nullptr;
}

std::size_t TScanEngine::FolderHandleBudget() {
  // Half of what the process may open, beyond a reserve for the readers' files (a byte-by-byte reader keeps up
  // to 256 open), the walk's way down and the rest of the program.
  constexpr rlim_t Reserve = 4096, Most = 1 << 16;
  rlimit L{};
  if (::getrlimit(RLIMIT_NOFILE, &L) != 0) return 0;
  const rlim_t Limit = L.rlim_cur == RLIM_INFINITY ? 2 * (Most + Reserve) : L.rlim_cur;
  return Limit <= Reserve ? 0 : static_cast<std::size_t>(std::min((Limit - Reserve) / 2, Most));
}

void TScanEngine::ReleaseFolderHandles() {
  for (TItemFolder& F : fHeldFolders) {
    ::close(F.Handle());
    F.SetHandle(-1);
  }
  fHeldFolders.clear();
  fHeldFolders.shrink_to_fit();
  fFolderHandleBudget = 0;
}

void TScanEngine::FinishWalk() {
  const bool Listed = fWalk && fWalk->Lister;
  delete fWalk;
  fWalk = nullptr;
  // The list grew by doubling and no file is added after the walk: up to half of it would stay unused beside
  // the comparison's own lists.
  fFiles.List().shrink_to_fit();
  // The listings read ahead were freed on the lister's threads; hand their memory back before the
  // comparison needs its own.
  if (Listed) {
    ReleaseListingPages();
    TrimFreedMemory();
  }
}

// A folder the walk is about to enter: its name relative to the open parent folder (ParentFd), or its whole
// path when the parent is not held open (ParentFd -1: an include folder, or a folder very deep down).
QByteArray TScanEngine::TWalkState::VisitedPath(TDevIno Folder) const {
  std::vector<const QByteArray*> Parts;
  for (auto It = Visited.find(Folder); It != Visited.end() && Parts.size() <= Visited.size();) {
    Parts.push_back(&It->second.Name);
    if (It->second.Parent.Ino == 0) break;
    It = Visited.find(It->second.Parent);
  }
  QByteArray Path;
  for (auto P = Parts.rbegin(); P != Parts.rend(); ++P) Path = Path.isEmpty() ? **P : SubFolder(Path, **P);
  return Path;
}

struct TScanEngine::TWalkFolder {
  int ParentFd = -1;
  QByteArray Name;
  QByteArray Dir;     // the whole path as walked
  int LinkHint = -1;  // 1 a followed link, 0 a real folder, -1 not known
  std::uint64_t ParentDev = 0, ParentIno = 0;  // the parent's identity (0: an include folder)
  // The folder the parent really is, when the walk reached it through a link (else null: the walked path is
  // the real one).
  QString ParentResolved;
  bool ParentMaster = false;  // the parent is or lies in a master folder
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
  // The include folder as its disk really spells it: on a disk that ignores letter case, "Band" and "band" are
  // one folder, walked once, whatever inode numbers its driver gives each spelling.
  Root.Dir = twinlark::platform::TRealEntries().RealPath(QFile::encodeName(P));
  ScanDirectoryNative(Root, *fWalk, Recursive, ExcludeContainer);
  if (OwnState) FinishWalk();
}

std::vector<TScanEngine::TWalkRoot> TScanEngine::WalkRoots(bool Recursive, bool Container) const {
  std::vector<TWalkRoot> Roots;
  for (const QString& Entry : fRequest.IncludeFolders) {
    const QString P = plat::NormaliseFolder(Entry);
    if (!P.isEmpty()) Roots.push_back({P, Container, false});
  }
  const TMasterFolders* Masters = fWalk ? fWalk->MasterFolders.get() : nullptr;
  if (!Masters) return Roots;
  // A folder reached twice is walked once, under the path met first, and a folder below a master lies in it
  // whatever path reaches it: so the masters go first. A master folder inside an include folder is walked first on
  // its own (its files are the include folder's, whatever the container option), so a link, a bind mount or a
  // mirror of it met later is the folder already walked.
  std::vector<TWalkRoot> First, Rest;
  if (Recursive) {
    QStringList Real;
    twinlark::platform::TRealEntries Entries;
    for (const TWalkRoot& R : Roots) {
      const QString C = QFileInfo(R.Folder).canonicalFilePath();
      Real << QFile::decodeName(Entries.RealPath(QFile::encodeName(C.isEmpty() ? R.Folder : C)));
    }
    for (const QString& M : Masters->RealPaths())
      if (!Real.contains(M) && std::any_of(Real.cbegin(), Real.cend(), [&M](const QString& R) {
            return plat::NormalisedPathIsInside(M, R);
          }))
        First.push_back({M, false, true});
  }
  for (const TWalkRoot& Root : Roots)
    (Masters->HoldsFolder(QFile::encodeName(Root.Folder)) ? First : Rest).push_back(Root);
  First.insert(First.end(), Rest.begin(), Rest.end());
  return First;
}

bool TScanEngine::PathExcluded(const QString& F) const {
  const TWalkState& S = *fWalk;
  // Exclude folders: plain entries by containment, wildcard entries by pattern; then the permanent list.
  for (const QString& E : S.ExcludePlain)
    if (plat::NormalisedPathIsInside(F, E)) return true;
  if (!S.ExcludeWild.isEmpty()) {
    const QString U = plat::WithSlash(F).toUpper();
    for (const QString& E : S.ExcludeWild)
      if (MatchWildcard(E, U, true)) return true;
  }
  return IsPathInExclusionList(fRequest.PermanentExclusions, F);
}

bool TScanEngine::FolderRejected(const QString& Display, const QByteArray& NativeDir, int LinkHint,
                                 QString& Reason, const QString& Resolved) {
  TWalkState& S = *fWalk;
  if (PathExcluded(Display)) {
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
    if (PathExcluded(Resolved)) {
      Reason = QStringLiteral("Exclude paths check");
      return true;
    }
    Code = 0;
    if (TZuqSpecialFolders::CheckSpecialPathName(Resolved, Code) && Code == TZuqSpecialFolders::ReasonSystemOrAppFolder) {
      Reason = QStringLiteral("Protect System and Application folders check");
      return true;
    }
  }
  // The option governs links met inside the walk. A folder the user named (an include folder, LinkHint -1) is
  // walked though it be a link: the user asked for what it leads to, as find -H takes a link named on its command
  // line.
  if (S.Opts.Contains(soSkipNtfsJunction)) {
    if (LinkHint == 1) {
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
  // A folder the lister read ahead comes with the descriptor it was listed from, so it is opened once.
  TListing Entries;
  plat::TUniqueFd Fd;
  bool Listed = false;
  if (Recursive && S.Lister) {
    int Taken = -1;
    Listed = S.Lister->Take(Dir, Entries, Taken);
    Fd.Reset(Taken);
  }
  // Else the folder is opened relative to its parent, so no path length limit applies and the folder listed is
  // the one the parent holds under that name.
  constexpr int OpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  if (!Fd.Valid())
    Fd.Reset(F.ParentFd >= 0 ? ::openat(F.ParentFd, F.Name.constData(), OpenFlags) : plat::OpenPath(Dir, OpenFlags));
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
  // The log names a folder that is not UTF-8 by its bytes, each one outside UTF-8 as "\xHH".
  const QString LoggedSlash = Valid ? DisplaySlash : plat::WithSlash(EscapeNativeBytes(Dir));
  const auto LogFolderSkip = [&](const QString& EventData) {
    if (S.LogFolderSkipped) GetLogger().LogEvent(leFolderSkipped, LoggedSlash, QString(), EventData);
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
    CountSkippedFolder(fSkipInfo, Reason);
    LogFolderSkip(Bracketed(Reason));
    Skip();
    return;
  }
  // Pseudo file systems (proc, sys, device nodes) hold no user files; test only where a mount is crossed.
  const std::uint64_t Dev = static_cast<std::uint64_t>(St.st_dev);
  const bool Pseudo = (F.ParentDev == 0 || Dev != F.ParentDev) && plat::IsPseudoFileSystem(Fd.Get());
  const auto IsDevFolder = [](const QString& P) {
    return P == QLatin1String("/dev") || P.startsWith(QLatin1String("/dev/"));
  };
  if (Pseudo || IsDevFolder(Display) || (!Resolved.isNull() && IsDevFolder(Resolved))) {
    Skip();
    return;
  }
  const TDevIno Self{Dev, static_cast<std::uint64_t>(St.st_ino)};
  TWalkState::TVisitedFolder Visit;
  if (F.ParentIno != 0) {
    Visit.Parent = {F.ParentDev, F.ParentIno};
    Visit.Name = QByteArray(F.Name.constData(), F.Name.size());  // its own copy, not the listing's bytes
  } else {
    Visit.Name = Dir;
  }
  if (F.ParentIno == 0 && S.InnerMasterRoot) S.QuietRepeats.insert(Self);
  if (const auto [It, New] = S.Visited.emplace(Self, std::move(Visit)); !New) {
    // A master folder the walk took first on its own is met again inside its include folder: no repeat to tell.
    if (S.QuietRepeats.count(Self) != 0 && F.ParentIno != 0) {
      Skip();
      return;
    }
    // Walked already under another path: a bind mount or a link shows that folder again, but a union that passes
    // its branches' inode numbers through shows another folder under the same numbers. Either way the user is told
    // which folder was left out, never silently.
    if (const QByteArray FirstPath = S.VisitedPath(Self); FirstPath != Dir) {
      const QString First = QFile::decodeName(FirstPath);
      {
        std::lock_guard<std::mutex> Lock(fSkipLock);
        if (fSkipInfo.RepeatedFolders++ == 0) {
          fSkipInfo.RepeatedExample = Display;
          fSkipInfo.RepeatedFirst = First;
        }
      }
      GetLogger().WriteLog(QStringLiteral("[Scan]: \"%1\" was not scanned: it has the device and inode of \"%2\", "
                                          "which was scanned")
                               .arg(Valid ? Display : EscapeNativeBytes(Dir), EscapeNativeBytes(FirstPath)),
                           lsvWarning);
      LogFolderSkip(Bracketed(QStringLiteral("Already scanned as ") + First));
    }
    Skip();
    return;
  }

  // A master folder is known by what it is, whatever path reached it: below one, itself one by device and inode
  // (a link or bind mount of it, a second listing), a folder a link leads to or a mirror shows inside one, or by
  // the entry as typed.
  bool Master = false;
  if (S.MasterMode) {
    Master = F.ParentMaster;
    if (!Master && S.MasterFolders) {
      const bool Crossed = F.ParentIno == 0 || F.LinkHint == 1 || Dev != F.ParentDev;
      Master = Crossed ? S.MasterFolders->HoldsFolder(Dir) : S.MasterFolders->IsMasterFolder(Self, Dir);
    }
    for (qsizetype K = 0; !Master && K < S.Masters.size(); ++K)
      Master = plat::NormalisedPathIsInside(Display, S.Masters[K]) ||
               (!Resolved.isNull() && plat::NormalisedPathIsInside(Resolved, S.Masters[K]));
  }

  {
    std::lock_guard<std::mutex> Lock(fProgress.Lock);
    fProgress.Path = Display;
    fProgress.Scanned = fSummaryInfo.TotalFiles;
  }

  // One pass over the folder's entries (read ahead by the lister when the walk is recursive).
  bool Failed = false;
  if (Recursive && !S.Lister) {
    const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
    if (Cores > 1) S.Lister = std::make_unique<TFolderLister>(std::min(Cores, 8u) - 1, S.Opts.Contains(soIncludeHidden),
                                                   fProgress.Cancel);
  }
  if (!Listed) {
    if (ListErr == 0 && !ListFolderFd(Fd.Get(), Entries, ListErr)) Entries.clear();
    if (ListErr != 0) {
      const QString Why = twinlark::platform::SystemErrorMessage(ListErr);
      if (fSkipInfo.UnreadableFolders++ < TScanSkipInfo::MaxNamedUnreadable)
        fSkipInfo.UnreadableFolderList.push_back({EscapeNativeBytes(Dir), Why});
      LogFolderSkip(ErrorBracket(Why));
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
    Sub.ParentIno = static_cast<std::uint64_t>(St.st_ino);
    Sub.ParentResolved = Resolved;
    Sub.ParentMaster = Master;
    for (std::size_t K = 0; K < Entries.size(); ++K) {
      const TListedEntry& L = Entries[K];
      if (!L.IsDir) continue;
      if (IsScanCancelled()) break;
      S.Place.push_back(static_cast<std::uint32_t>(K));
      Sub.Name = Entries.Name(K);
      Sub.Dir = SubFolder(Dir, Sub.Name);
      Sub.LinkHint = L.IsLink ? 1 : 0;
      ScanDirectoryNative(Sub, S, true, false);
      S.Place.pop_back();
    }
    --S.OpenFolders;
  }
  // The folder stays open while its files are added: a folder that has items keeps it for the comparison's
  // reads (see below).
  if (ExcludeContainer) Fd.Reset();
  const int ItemsBefore = fFiles.Count();

  fScanningMaster = Master;

  if (ExcludeContainer) {
    GetLogger().LogEvent(leInfo, LoggedSlash, QStringLiteral("*.*"),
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
    for (std::size_t K = 0; K < Entries.size(); ++K) {
      // The entries taken so far go as the items are made.
      Entries.DropBefore(K);
      const TListedEntry& L = Entries[K];
      if (L.IsDir) continue;
      TWalkEntry W;
      bool NameValid = true;
      const QByteArrayView Name = Entries.NameView(K);
      W.Name = DecodeNative(Name, NameValid);
      if (!NameValid) W.NativeName = Name.toByteArray();
      W.Size = L.Size;
      W.Modified = DateTimeFromUnix(L.MSec, L.MNsec);
      W.Mode = L.Mode;
      W.NLink = L.NLink;
      W.Compressed = L.Compressed;
      W.Identity = L.Identity;
      AddFile(ItemPath, ItemNativePath, W);
    }
  }
  // The items of a folder share its record: it holds the folder's descriptor, so that the comparison opens
  // each file by its name in it instead of looking up its whole path again.
  if (Fd.Valid() && fFiles.Count() > ItemsBefore && fFolderHandleBudget > 0) {
    const TItemFolder& Record = fFiles.Items(fFiles.Count() - 1)->Path;
    if (Record.Handle() < 0) {
      fHeldFolders.push_back(Record);
      fHeldFolders.back().SetHandle(Fd.Release());
      --fFolderHandleBudget;
    }
  }
  Fd.Reset();
  if (!Failed && S.LogFolderScanned) GetLogger().LogEvent(leFolderScanned, LoggedSlash, QString(), QString());
  if (Hooks.FolderWalked) Hooks.FolderWalked(*this, Display);
}
