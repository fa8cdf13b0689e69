/*
 * Gives scanner plug-ins their shared base behaviour, a process-wide registry, and the table of
 * built-in plug-ins. TScannerPlugin answers each file and folder question by querying optional
 * interfaces (enumerator, real-path bridge, trash, file operations, folder picker, UID) and falls
 * back to a neutral value when one is absent. Per-file size and date are cached on the file
 * object, and path-to-folder look-ups are cached in FFolderPaths until Cleanup. The registry,
 * guarded by its own mutex, holds at most one plug-in per scanner type and caches the plug-in of
 * the current comparison mode. Built-in creators must be installed with SetBuiltInPluginCreator
 * before RegisterBuiltInPlugins can register them.
 */
#include "engine/zuqScanEngineIntf.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqSettings.h"
#include "platform/zuqFd.h"
#include "platform/zuqSystemError.h"

// The message is converted to std::string so that what() carries the same text.
EScannerPluginError::EScannerPluginError(const QString& aMessage) : std::runtime_error(aMessage.toStdString()) {}

namespace {

QString SystemErrorText(int aErrno) {
  // Produces text such as "[2] <system message>", with the number first.
  return QStringLiteral("[%1] %2").arg(aErrno).arg(twinlark::platform::SystemErrorMessage(aErrno));
}

// Size of the real file, opened for reading; 0 when it cannot be opened or is not a regular file (a FIFO or a
// device is never read).
std::int64_t RealFileSize(const QString& aFileName) {
  const QByteArray Native = QFile::encodeName(aFileName);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling terminal. TUniqueFd closes the descriptor on every return.
  twinlark::platform::TUniqueFd Fd(::open(Native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (Fd.Get() < 0) return 0;
  struct statx Sx {};
  // With an empty path and AT_EMPTY_PATH, statx describes the descriptor itself, so type and size
  // belong to the very file that was opened.
  if (::statx(Fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &Sx) != 0) return 0;
  if (!S_ISREG(Sx.stx_mode)) return 0;
  return static_cast<std::int64_t>(Sx.stx_size);
}

// Last-write time of the real file; a missing or unreadable file raises.
TDateTime RealFileModified(const QString& aFileName) {
  const QByteArray Native = QFile::encodeName(aFileName);
  struct statx Sx {};
  // Stats by path, following symbolic links; no descriptor is opened here.
  if (::statx(AT_FDCWD, Native.constData(), AT_STATX_SYNC_AS_STAT, STATX_MTIME, &Sx) != 0) {
    // errno is saved before the message is built, since the string work may overwrite it.
    const int Err = errno;
    throw EScannerPluginError(SystemErrorText(Err) + QStringLiteral(" - ") + aFileName);
  }
  return TScannerPlugin::UnixTimeToDateTime(Sx.stx_mtime.tv_sec, Sx.stx_mtime.tv_nsec);
}

// Index of the last "/" of a real path, -1 when none. Linux names may hold "\" and ":", so only "/" separates.
qsizetype LastSeparator(const QString& aPath) { return aPath.lastIndexOf(QLatin1Char('/')); }

TMediaInfoLookup& MediaInfoLookup() {
  static TMediaInfoLookup Lookup;
  return Lookup;
}

// A single lock guards both the media-info lookup and the scan-cancel query.
std::mutex& MediaInfoLookupLock() {
  static std::mutex Lock;
  return Lock;
}

std::function<bool()>& ScanCancelledQuery() {
  static std::function<bool()> Query;
  return Query;
}

// Registry state. Registration happens at start-up, but look-ups come from the user-interface thread and from
// the scan thread, and a shared pointer must not be read while another thread replaces it.
struct TRegistry {
  std::mutex Lock;
  std::vector<IScannerPluginPtr> Plugins;
  IScannerPluginPtr Active;
  // ActiveMode records which comparison mode Active was found for.
  std::uint8_t ActiveMode = 255;  // 255: nothing cached
};

TRegistry& Registry() {
  static TRegistry R;
  return R;
}

// The caller must hold R.Lock. Because registration refuses duplicate types, at most one plug-in
// can match.
IScannerPluginPtr FindLocked(TRegistry& R, std::uint8_t aScannerType) {
  for (const auto& P : R.Plugins)
    if (P->ScannerType() == aScannerType) return P;
  return nullptr;
}

}  // namespace

void SetScannerPluginMediaInfoLookup(TMediaInfoLookup aLookup) {
  std::lock_guard<std::mutex> Guard(MediaInfoLookupLock());
  MediaInfoLookup() = std::move(aLookup);
}

// Returns a copy, so callers run the lookup without holding the lock.
TMediaInfoLookup ScannerPluginMediaInfoLookup() {
  std::lock_guard<std::mutex> Guard(MediaInfoLookupLock());
  return MediaInfoLookup();
}

void SetScanCancelledQuery(std::function<bool()> aQuery) {
  std::lock_guard<std::mutex> Guard(MediaInfoLookupLock());
  ScanCancelledQuery() = std::move(aQuery);
}

// The query is copied under the lock and called outside it, so a slow query does not block the
// setters. An unset query gives false.
bool ScanCancelledByEngine() {
  std::function<bool()> Query;
  {
    std::lock_guard<std::mutex> Guard(MediaInfoLookupLock());
    Query = ScanCancelledQuery();
  }
  return Query && Query();
}

// ---------------------------------------------------------------------------------------------------------------
// TScannerPlugin

TScannerPlugin::TScannerPlugin() = default;

// FFolderPaths holds only weak pointers, so clearing it frees no folders.
TScannerPlugin::~TScannerPlugin() { FFolderPaths.clear(); }

// The cache is attached to the file through SetData on first use. Later size and date calls for
// the same file object find it through GetData.
TVirtualFileCachePtr TScannerPlugin::FileCache(const IVirtualFilePtr& aFile) {
  TVirtualFileCachePtr Cache = aFile->GetData();
  if (!Cache) {
    Cache = std::make_shared<TVirtualFileCache>();
    aFile->SetData(Cache);
  }
  return Cache;
}

std::uint8_t TScannerPlugin::ScannerType() { return 0; }

bool TScannerPlugin::FolderExists(const IVirtualFolderPtr& aFolder) {
  auto* Enumerator = query<IVirtualFSEnumerator>();
  return Enumerator && Enumerator->VirtualFolderExists(aFolder);
}

bool TScannerPlugin::FileExists(const IVirtualFilePtr& aFile) {
  auto* Enumerator = query<IVirtualFSEnumerator>();
  return Enumerator && Enumerator->VirtualFileExists(aFile);
}

QString TScannerPlugin::GetFilePathAndName(const IVirtualFilePtr& aFile) {
  // Native POSIX paths need no long-path prefix.
  auto* Bridge = query<IVirtual2RealFSBridge>();
  return Bridge ? Bridge->GetRealPath(aFile) : QString();
}

QString TScannerPlugin::GetFileName(const IVirtualFilePtr& aFile) {
  const QString Full = GetFilePathAndName(aFile);
  if (Full.isEmpty()) return {};
  return Full.mid(LastSeparator(Full) + 1);
}

QString TScannerPlugin::GetFilePath(const IVirtualFilePtr& aFile) {
  const QString Full = GetFilePathAndName(aFile);
  if (Full.isEmpty()) return {};
  return Full.left(LastSeparator(Full) + 1);
}

// The first call stats the file and stores the result; later calls return it even if the file
// changes on disk. A file without a real path is cached as size 0.
std::int64_t TScannerPlugin::GetFileSize(const IVirtualFilePtr& aFile) {
  const TVirtualFileCachePtr Cache = FileCache(aFile);
  if (Cache->SizeValid()) return Cache->Size;
  const QString Real = GetFilePathAndName(aFile);
  Cache->SetSize(Real.isEmpty() ? 0 : RealFileSize(Real));
  return Cache->Size;
}

TDateTime TScannerPlugin::GetFileModifiedDateTime(const IVirtualFilePtr& aFile) {
  const TVirtualFileCachePtr Cache = FileCache(aFile);
  if (Cache->DateValid()) return Cache->ModifiedDateTime;
  const QString Real = GetFilePathAndName(aFile);
  // With no real path the current time is cached. If RealFileModified raises, nothing is cached
  // and the next call tries again.
  Cache->SetDate(Real.isEmpty() ? NowAsDateTime() : RealFileModified(Real));
  return Cache->ModifiedDateTime;
}

std::uint32_t TScannerPlugin::GetFileUID(const IVirtualFilePtr& aFile) {
  auto* Uid = query<IVirtualFileUID>();
  // Without a UID interface every file gets 0.
  return Uid ? Uid->GetVirtualFileUID(aFile) : 0;
}

bool TScannerPlugin::SupportsMusicTags() { return false; }

bool TScannerPlugin::SupportsVirtualFiles() { return false; }

bool TScannerPlugin::IsFolderInTrash(const IVirtualFolderPtr& aFolder) {
  auto* Trash = query<IVirtualTrash>();
  return Trash && Trash->IsVirtualFolderInTrash(aFolder);
}

std::uint8_t TScannerPlugin::GetMediaInfo(const IVirtualFilePtr& aFile) {
  const QString Real = GetFilePathAndName(aFile);
  if (Real.isEmpty()) return 0;
  const TMediaInfoLookup Lookup = ScannerPluginMediaInfoLookup();
  // Only the low three bits are kept; a lookup result of 0x0D gives 5. No lookup set gives 0.
  return Lookup ? static_cast<std::uint8_t>(Lookup(Real) & 0x07) : 0;
}

QString TScannerPlugin::GetFolderPath(const IVirtualFolderPtr& aFolder) {
  auto* Enumerator = query<IVirtualFSEnumerator>();
  // An enumerator that denies the folder raises. Without an enumerator the check is skipped and
  // the bridge is asked directly.
  if (Enumerator && !Enumerator->VirtualFolderExists(aFolder))
    throw EScannerPluginError(QStringLiteral("Folder not found"));
  auto* Bridge = query<IVirtual2RealFSBridge>();
  if (!Bridge) return {};
  QString Path = Bridge->GetRealPath(aFolder);
  // Adds a trailing "/" so paths can be joined: "/music" becomes "/music/". An empty path stays
  // empty.
  if (!Path.isEmpty() && !Path.endsWith(QLatin1Char('/'))) Path += QLatin1Char('/');
  return Path;
}

TVirtualFolderList TScannerPlugin::GetSubFolders(const IVirtualFolderPtr& aFolder) {
  auto* Enumerator = query<IVirtualFSEnumerator>();
  return Enumerator ? Enumerator->GetVirtualSubFolders(aFolder) : TVirtualFolderList{};
}

TVirtualFileList TScannerPlugin::GetFiles(const IVirtualFolderPtr& aFolder) {
  auto* Enumerator = query<IVirtualFSEnumerator>();
  return Enumerator ? Enumerator->GetVirtualFiles(aFolder) : TVirtualFileList{};
}

IVirtualFolderPtr TScannerPlugin::FolderFromPath(const QString& aPath) {
  // Exact comparison: the source decides how its own paths match, so the cache never answers for a path the
  // source would not have matched.
  const auto It = FFolderPaths.constFind(aPath);
  if (It != FFolderPaths.constEnd()) {
    // An entry whose folder has expired falls through to a fresh look-up, and insert then replaces
    // the stale entry.
    if (IVirtualFolderPtr Folder = It->lock()) return Folder;
  }
  auto* Enumerator = query<IVirtualFSEnumerator>();
  if (!Enumerator) return nullptr;
  IVirtualFolderPtr Folder = Enumerator->VirtualFolderFromPath(aPath);
  // A path without a folder is not remembered: the folder may appear before the next Cleanup.
  if (Folder) FFolderPaths.insert(aPath, Folder);
  return Folder;
}

bool TScannerPlugin::SelectFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                  const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) {
  // Cleared first, so a false result never leaves the caller's earlier folder in place.
  aUserDir.reset();
  auto* Picker = query<IVirtualFolderSelectDialog>();
  if (!Picker) return false;
  const bool Picked = Picker->SelectVirtualFolder(aTitle, aPrompt, aAllowCreate, aInitialDir, aUserDir);
  if (!Picked) aUserDir.reset();
  // Succeeds only when the picker reports a choice and also returns a folder.
  return Picked && aUserDir != nullptr;
}

// The base cannot undo anything; subclasses that can must override.
bool TScannerPlugin::UndoAction(const IVirtualFilePtr&, QStringList&, TDateTime) { return false; }

namespace {
bool SupportsOperation(TScannerPlugin& aPlugin, TVirtualFileOperation aOp) {
  // With a real-path bridge every operation counts as supported, because the files can be acted on
  // as real files.
  if (aPlugin.query<IVirtual2RealFSBridge>()) return true;
  auto* Ops = aPlugin.query<IVirtualFileOperation>();
  return Ops && Ops->GetSupportedOperations().Contains(aOp);
}
}  // namespace

bool TScannerPlugin::SupportsMoveFiles() { return SupportsOperation(*this, vfoMove); }

bool TScannerPlugin::SupportsRenameFiles() { return SupportsOperation(*this, vfoRename); }

bool TScannerPlugin::SupportsDeleteFiles() { return SupportsOperation(*this, vfoDelete); }

// Replacing needs real files, so only the bridge counts here.
bool TScannerPlugin::SupportsReplaceFiles() { return query<IVirtual2RealFSBridge>() != nullptr; }

bool TScannerPlugin::MoveFileToTrash(const IVirtualFilePtr& aFile) {
  auto* Trash = query<IVirtualTrash>();
  return Trash && Trash->MoveToTrash(aFile);
}

bool TScannerPlugin::RestoreFileFromTrash(const IVirtualFilePtr& aFile) {
  auto* Trash = query<IVirtualTrash>();
  return Trash && Trash->RestoreFromTrash(aFile);
}

// A plug-in with the bridge but no file operations has its files acted on as real files; asked anyway, it
// reports that it cannot do the operation itself rather than claiming success.
bool TScannerPlugin::DeleteFile(const IVirtualFilePtr& aFile, QString& aError) {
  // An unsupported operation returns false before aError is cleared.
  if (!SupportsDeleteFiles()) return false;
  aError.clear();
  auto* Ops = query<IVirtualFileOperation>();
  if (!Ops) {
    aError = QStringLiteral("Operation not supported");
    return false;
  }
  // A delete has no target, so an empty file pointer fills that argument.
  return Ops->PerformOperation(vfoDelete, aFile, IVirtualFilePtr{}, aError);
}

bool TScannerPlugin::RenameFile(const IVirtualFilePtr& aFile, const QString& aNewName, QString& aError) {
  if (!SupportsRenameFiles()) return false;
  aError.clear();
  auto* Ops = query<IVirtualFileOperation>();
  if (!Ops) {
    aError = QStringLiteral("Operation not supported");
    return false;
  }
  // A rename keeps the folder and passes only the new name.
  return Ops->PerformOperation(vfoRename, aFile, IVirtualFolderPtr{}, aNewName, aError);
}

bool TScannerPlugin::MoveFile(const IVirtualFilePtr& aFile, const IVirtualFolderPtr& aDestFolder,
                              const QString& aNewPath, QString& aError) {
  if (!SupportsMoveFiles()) return false;
  aError.clear();
  auto* Ops = query<IVirtualFileOperation>();
  if (!Ops) {
    aError = QStringLiteral("Operation not supported");
    return false;
  }
  // aNewPath is forwarded unchanged alongside the destination folder.
  return Ops->PerformOperation(vfoMove, aFile, aDestFolder, aNewPath, aError);
}

// Dropping the path cache lets folders that appeared since the last look-up be found.
void TScannerPlugin::Cleanup() { FFolderPaths.clear(); }

QByteArray TScannerPlugin::GetIconOrThumbnail(const IVirtualFolderPtr&, bool) { return {}; }

QByteArray TScannerPlugin::GetIconOrThumbnail(const IVirtualFilePtr&, bool) { return {}; }

// ---------------------------------------------------------------------------------------------------------------
// Registry

bool RegisterScannerPlugin(const IScannerPluginPtr& Plugin) {
  if (!Plugin) return false;
  // The type is read before the lock is taken, so the plug-in's own code never runs under the
  // registry lock.
  const std::uint8_t Type = Plugin->ScannerType();
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  // The first plug-in registered for a type wins; a later one for the same type returns false.
  if (FindLocked(R, Type)) return false;
  R.Plugins.push_back(Plugin);
  return true;
}

void FindScannerPlugin(std::uint8_t aScannerType, IScannerPluginPtr& Plugin) {
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  Plugin = FindLocked(R, aScannerType);
}

IScannerPluginPtr FindScannerPlugin(std::uint8_t aScannerType) {
  IScannerPluginPtr Plugin;
  FindScannerPlugin(aScannerType, Plugin);
  return Plugin;
}

void GetActiveScannerPlugin(IScannerPluginPtr& Plugin) {
  const std::uint8_t Mode = Settings.ComparisonMode();
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  // A successful find is kept until the mode changes. A failed find stores 255, so the next call
  // searches again and finds a plug-in registered later.
  if (Mode != R.ActiveMode) {
    R.Active = FindLocked(R, Mode);
    R.ActiveMode = R.Active ? Mode : 255;
  }
  Plugin = R.Active;
}

IScannerPluginPtr GetActiveScannerPlugin() {
  IScannerPluginPtr Plugin;
  GetActiveScannerPlugin(Plugin);
  return Plugin;
}

bool ActivePluginSupportsVirtualFiles() {
  const IScannerPluginPtr Plugin = GetActiveScannerPlugin();
  // Without an active plug-in this is false.
  return Plugin && Plugin->SupportsVirtualFiles();
}

// ---------------------------------------------------------------------------------------------------------------
// Built-in plug-ins

namespace {

struct TBuiltInPlugin {
  std::uint8_t ScannerType;
  const char* Name;
  // The plug-in object when its source can be reached on this system, else null.
  IScannerPluginPtr (*Create)();
};

// The creators of the built-in plug-ins: the engine's bridge installs the iTunes one, and the cloud plug-ins,
// which live in a library of their own (they need the network), install theirs.
std::mutex CreatorsLock;
QHash<std::uint8_t, TScannerPluginCreator>& Creators() {
  static QHash<std::uint8_t, TScannerPluginCreator> C;
  return C;
}
IScannerPluginPtr CreateInstalled(std::uint8_t ScannerType) {
  TScannerPluginCreator Create;
  {
    std::lock_guard<std::mutex> Guard(CreatorsLock);
    // The creator is copied under the lock and called outside it. The mutex is not recursive, so a
    // creator may itself call SetBuiltInPluginCreator without deadlocking.
    Create = Creators().value(ScannerType);
  }
  return Create ? Create() : nullptr;
}

// The iTunes plug-in (plugins/media/zuqScanITunes) is available when a library file exists.
IScannerPluginPtr CreateITunesPlugin() { return CreateInstalled(7); }
IScannerPluginPtr CreateGoogleDrivePlugin() { return CreateInstalled(9); }
IScannerPluginPtr CreateDropboxPlugin() { return CreateInstalled(11); }

// Registration walks this table in order, so types 7, 9 and 11 are tried in that sequence.
constexpr TBuiltInPlugin BuiltInPlugins[] = {
    {7, "iTunes Library", &CreateITunesPlugin},
    {9, "Google Drive", &CreateGoogleDrivePlugin},
    {11, "Dropbox", &CreateDropboxPlugin},
};

}  // namespace

void SetBuiltInPluginCreator(std::uint8_t ScannerType, TScannerPluginCreator Create) {
  std::lock_guard<std::mutex> Guard(CreatorsLock);
  // An empty function removes the creator, after which that type's plug-in reports as not
  // available.
  if (Create)
    Creators().insert(ScannerType, std::move(Create));
  else
    Creators().remove(ScannerType);
}

// Returns how many plug-ins this call added. A creator that throws is logged as an error, a null
// result is logged as information, and a type already registered is not counted; in each case the
// loop goes on with the next entry.
int RegisterBuiltInPlugins() {
  int Registered = 0;
  for (const TBuiltInPlugin& Entry : BuiltInPlugins) {
    IScannerPluginPtr Plugin;
    try {
      Plugin = Entry.Create();
    } catch (const std::exception& E) {
      GetLogger().WriteLog(QStringLiteral("%1 plug-in: %2").arg(QLatin1String(Entry.Name), QString::fromUtf8(E.what())),
                           lsvError);
      continue;
    }
    if (!Plugin) {
      GetLogger().WriteLog(QStringLiteral("%1 plug-in is not available on this system").arg(QLatin1String(Entry.Name)),
                           lsvInfo);
      continue;
    }
    if (RegisterScannerPlugin(Plugin)) ++Registered;
  }
  return Registered;
}

void ClearScannerPlugins() {
  std::vector<IScannerPluginPtr> Dropped;
  IScannerPluginPtr DroppedActive;
  {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    // Swapping empties the registry while the lock is held. Resetting ActiveMode to 255 makes the
    // next active look-up search again.
    Dropped.swap(R.Plugins);
    DroppedActive.swap(R.Active);
    R.ActiveMode = 255;
  }
  // The plug-ins are freed here, outside the lock, in case a destructor looks something up.
}
