#pragma once
// The contract between the scan engine and a file-system plug-in: a source that is not a plain folder tree
// (a media library, a cloud account) shown to the engine as a tree of virtual folders and virtual files.
//
// A plug-in is one object that derives from TScannerPlugin and additionally implements whichever capability
// interfaces it supports (enumerating the tree, mapping to real files, its own trash, content fingerprints,
// file operations, a folder picker). TScannerPlugin answers every IScannerPlugin operation through those
// capabilities; a plug-in changes an answer by overriding the virtual of the same name.
//
// The process-wide registry keeps every registered plug-in for the life of the program and picks the one
// that serves the current comparison mode.
//
// Everything here is QtCore only; pictures cross this interface as encoded image bytes (PNG, JPEG, ...), which
// the user interface decodes.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/zuqSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/zuqUtilsDate.h"

class IVirtualFolder;
class IVirtualFile;
class IScannerPlugin;
struct TVirtualFileCache;

using IVirtualFolderPtr = std::shared_ptr<IVirtualFolder>;
using IVirtualFilePtr = std::shared_ptr<IVirtualFile>;
using IScannerPluginPtr = std::shared_ptr<IScannerPlugin>;
using TVirtualFolderList = std::vector<IVirtualFolderPtr>;
using TVirtualFileList = std::vector<IVirtualFilePtr>;

// Raised by plug-in operations that fail ("Folder not found", a missing real file, ...). The folder walk
// catches it, logs the folder as skipped and goes on.
class EScannerPluginError : public std::runtime_error {
 public:
  explicit EScannerPluginError(const QString& aMessage);
  QString Message() const { return QString::fromUtf8(what()); }
};

// A folder of a virtual file system.
class IVirtualFolder {
 public:
  virtual ~IVirtualFolder() = default;
  // The folder's path as shown to the user; also its path when it has no real one.
  virtual QString DisplayPath() const = 0;
  // The folder's own name.
  virtual QString DisplayName() const = 0;
};

// Per-file record of values read once and then reused: the comparers ask the size and the date of a file
// many times, and for a real file each answer would otherwise touch the disk. Zero-filled when created;
// attached to the file with IVirtualFile::SetData the first time a size or a date is asked, and shared with
// the plug-ins' own overrides of those operations. It lives as long as the file object holds it.
struct TVirtualFileCache {
  static constexpr std::uint8_t cfDateValid = 0x01;  // bit 0: ModifiedDateTime holds the answer
  static constexpr std::uint8_t cfSizeValid = 0x02;  // bit 1: Size holds the answer

  std::uint8_t Flags = 0;
  TDateTime ModifiedDateTime = 0.0;
  std::int64_t Size = 0;
  std::uint64_t Reserved = 0;  // rest of the 32-byte record; stays zero

  bool DateValid() const { return (Flags & cfDateValid) != 0; }
  bool SizeValid() const { return (Flags & cfSizeValid) != 0; }
  void SetDate(TDateTime aValue) {
    ModifiedDateTime = aValue;
    Flags |= cfDateValid;
  }
  void SetSize(std::int64_t aValue) {
    Size = aValue;
    Flags |= cfSizeValid;
  }
};
static_assert(sizeof(TVirtualFileCache) == 32, "the per-file record is 32 bytes");

using TVirtualFileCachePtr = std::shared_ptr<TVirtualFileCache>;

// A file of a virtual file system. The file object stores the cache record it is given and hands it back;
// holding it by shared pointer makes the record live exactly as long as the file (or a caller still using it).
class IVirtualFile {
 public:
  virtual ~IVirtualFile() = default;
  virtual void SetData(TVirtualFileCachePtr aData) = 0;
  // Null until set.
  virtual TVirtualFileCachePtr GetData() const = 0;
  // Null when the file has no folder.
  virtual IVirtualFolderPtr ParentFolder() const = 0;
  // The file name as shown; the engine uses it when GetFileName answers empty.
  virtual QString DisplayName() const = 0;
};

// Walking the tree. The returned lists belong to the caller.
class IVirtualFSEnumerator {
 public:
  virtual ~IVirtualFSEnumerator() = default;
  virtual bool VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) = 0;
  virtual bool VirtualFileExists(const IVirtualFilePtr& aVirtualFile) = 0;
  virtual TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) = 0;
  virtual TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) = 0;
  // Null when no folder has that path.
  virtual IVirtualFolderPtr VirtualFolderFromPath(const QString& aPath) = 0;
};

// Mapping of virtual folders and files to real ones on disk.
class IVirtual2RealFSBridge {
 public:
  virtual ~IVirtual2RealFSBridge() = default;
  // The real folder path; empty when there is none.
  virtual QString GetRealPath(const IVirtualFolderPtr& aVirtualFolder) = 0;
  // The real file name with its path.
  virtual QString GetRealPath(const IVirtualFilePtr& aVirtualFile) = 0;
};

// The source's own trash.
class IVirtualTrash {
 public:
  virtual ~IVirtualTrash() = default;
  virtual bool IsVirtualFolderInTrash(const IVirtualFolderPtr& aVirtualFolder) = 0;
  virtual bool IsVirtualFileInTrash(const IVirtualFilePtr& aVirtualFile) = 0;
  virtual bool MoveToTrash(const IVirtualFilePtr& aVirtualFile) = 0;
  virtual bool MoveToTrash(const IVirtualFolderPtr& aVirtualFolder) = 0;
  virtual bool RestoreFromTrash(const IVirtualFilePtr& aVirtualFile) = 0;
  virtual bool RestoreFromTrash(const IVirtualFolderPtr& aVirtualFolder) = 0;
};

// A 32-bit content fingerprint: files with equal content have equal fingerprints; 0 means none.
class IVirtualFileUID {
 public:
  virtual ~IVirtualFileUID() = default;
  virtual std::uint32_t GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) = 0;
};

// Extra columns a plug-in can describe for its files.
class IVirtualFileProperty {
 public:
  virtual ~IVirtualFileProperty() = default;
  virtual int GetColumnCount() = 0;
  virtual QString GetColumnName(int aColIndex) = 0;
  virtual QString GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) = 0;
  virtual QVariant GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) = 0;
};

// The plug-in's own folder picker.
class IVirtualFolderSelectDialog {
 public:
  virtual ~IVirtualFolderSelectDialog() = default;
  // True with aUserDir set when the user picked a folder.
  virtual bool SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                   const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) = 0;
};

// File operations a plug-in can perform in its source (bit numbers 0 to 4 in the set).
enum TVirtualFileOperation : std::uint8_t { vfoDelete = 0, vfoRename = 1, vfoMove = 2, vfoCopy = 3, vfoSymLink = 4 };

using TVirtualFileOperations = TZuqSet<TVirtualFileOperation, std::uint8_t>;

class IVirtualFileOperation {
 public:
  virtual ~IVirtualFileOperation() = default;
  virtual TVirtualFileOperations GetSupportedOperations() = 0;
  // On failure False, with the plug-in's message in aError.
  virtual bool PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                                const IVirtualFilePtr& aDestination, QString& aError) = 0;
  virtual bool PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                                const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
                                QString& aError) = 0;
};

// The contract of a file-system plug-in, as the engine, the comparers and the main window use it.
class IScannerPlugin {
 public:
  virtual ~IScannerPlugin() = default;
  // The comparison mode the plug-in serves; fixed for the object's life and unique in the registry.
  virtual std::uint8_t ScannerType() = 0;
  virtual bool FolderExists(const IVirtualFolderPtr& aFolder) = 0;
  virtual bool FileExists(const IVirtualFilePtr& aFile) = 0;
  virtual QString GetFileName(const IVirtualFilePtr& aFile) = 0;
  virtual QString GetFilePath(const IVirtualFilePtr& aFile) = 0;
  virtual std::int64_t GetFileSize(const IVirtualFilePtr& aFile) = 0;
  virtual std::uint32_t GetFileUID(const IVirtualFilePtr& aFile) = 0;
  virtual bool SupportsMusicTags() = 0;
  virtual bool SupportsVirtualFiles() = 0;
  virtual bool IsFolderInTrash(const IVirtualFolderPtr& aFolder) = 0;
  // Media-library bits: 1 iTunes library, 2 iPhoto library, 4 Windows Media Player library.
  virtual std::uint8_t GetMediaInfo(const IVirtualFilePtr& aFile) = 0;
  virtual TDateTime GetFileModifiedDateTime(const IVirtualFilePtr& aFile) = 0;
  virtual QString GetFolderPath(const IVirtualFolderPtr& aFolder) = 0;
  virtual TVirtualFolderList GetSubFolders(const IVirtualFolderPtr& aFolder) = 0;
  virtual TVirtualFileList GetFiles(const IVirtualFolderPtr& aFolder) = 0;
  virtual IVirtualFolderPtr FolderFromPath(const QString& aPath) = 0;
  virtual bool SelectFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                            const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) = 0;
  virtual bool UndoAction(const IVirtualFilePtr& aFile, QStringList& LogSL, TDateTime ActionStarted) = 0;
  virtual bool SupportsMoveFiles() = 0;
  virtual bool SupportsReplaceFiles() = 0;
  virtual bool SupportsRenameFiles() = 0;
  virtual bool SupportsDeleteFiles() = 0;
  virtual bool MoveFileToTrash(const IVirtualFilePtr& aFile) = 0;
  virtual bool RestoreFileFromTrash(const IVirtualFilePtr& aFile) = 0;
  virtual bool DeleteFile(const IVirtualFilePtr& aFile, QString& aError) = 0;
  virtual bool RenameFile(const IVirtualFilePtr& aFile, const QString& aNewName, QString& aError) = 0;
  virtual bool MoveFile(const IVirtualFilePtr& aFile, const IVirtualFolderPtr& aDestFolder, const QString& aNewPath,
                        QString& aError) = 0;
  virtual void Cleanup() = 0;
  // The folder's or file's icon (aIcon True) or thumbnail as encoded image bytes; empty when none.
  virtual QByteArray GetIconOrThumbnail(const IVirtualFolderPtr& aFolder, bool aIcon) = 0;
  virtual QByteArray GetIconOrThumbnail(const IVirtualFilePtr& aFile, bool aIcon) = 0;
};

// Base class of every file-system plug-in. Never created by itself.
// Items of one kind a source leaves out of a scan, with the words for one and for several ("%1 shortcut",
// "%1 shortcuts"; translated where they are shown).
struct TNotScannedKind {
  QString One;
  QString Many;
  int Count = 0;
};

class TScannerPlugin : public IScannerPlugin {
 public:
  TScannerPlugin();
  ~TScannerPlugin() override;
  TScannerPlugin(const TScannerPlugin&) = delete;
  TScannerPlugin& operator=(const TScannerPlugin&) = delete;

  std::uint8_t ScannerType() override;
  bool FolderExists(const IVirtualFolderPtr& aFolder) override;
  bool FileExists(const IVirtualFilePtr& aFile) override;
  QString GetFileName(const IVirtualFilePtr& aFile) override;
  QString GetFilePath(const IVirtualFilePtr& aFile) override;
  std::int64_t GetFileSize(const IVirtualFilePtr& aFile) override;
  // The real file behind aFile with its path; empty without a bridge. Not part of IScannerPlugin.
  virtual QString GetFilePathAndName(const IVirtualFilePtr& aFile);
  // Where the file of aFile would be on this system when there is none (a library's track whose file is
  // elsewhere): the path to tell the user; empty when unknown. Not part of IScannerPlugin.
  virtual QString GetExpectedFilePath(const IVirtualFilePtr&) { return {}; }
  // Why the location of aFile names no single file (a library's location climbing with ".."), in words for the
  // log; empty when it names one. Not part of IScannerPlugin.
  virtual QString GetLocationRefused(const IVirtualFilePtr&) { return {}; }
  // The keys of the source's location table that matched no item ("ITunesPathFrom2=<folder>"), with in AKeys how
  // many keys the table has; none by default. Not part of IScannerPlugin.
  virtual QStringList UnusedPathKeys(int& AKeys) {
    AKeys = 0;
    return {};
  }
  // The items of the source it could not read itself (its whole source when that failed), so that the scan is not
  // told as complete; AFirst gets why the first could not be read. Not part of IScannerPlugin.
  virtual int UnreadItems(QString& AFirst) {
    AFirst.clear();
    return 0;
  }
  // The file's id at its source (a service's own id of the file), the same however many folders list it; empty
  // when the source has none. Two files of one id are one file, never each other's duplicate. Not part of
  // IScannerPlugin.
  virtual QString GetItemKey(const IVirtualFilePtr&) { return {}; }
  // Why the plug-in's last action on a file was refused, in words for the user; empty when it has no reason of
  // its own to give. Not part of IScannerPlugin.
  virtual QString LastActionError() { return {}; }
  // The items the source listed in the scanned folders but handed to the scan as no file, because they have no
  // content to compare (a service's own documents, its shortcuts), by kind, since the last Cleanup. Not part of
  // IScannerPlugin.
  virtual std::vector<TNotScannedKind> NotScannedKinds() { return {}; }
  // The plug-in's last action failed without its source's answer, and what became of the file is not known or
  // not what was asked (LastActionError says which); such a file is told apart from those left as they were.
  // Not part of IScannerPlugin.
  virtual bool LastActionAnswerLost() { return false; }
  // The plug-in's last action failed because its source says the file is not there any more (another client
  // deleted it): told apart from files left as they were. Not part of IScannerPlugin.
  virtual bool LastActionGone() { return false; }
  // Brings back a file the plug-in's own trash or delete took away a moment ago (the service's trash or deleted
  // files), to where it was; false with aWhy when it could not. Not part of IScannerPlugin.
  virtual bool PutBackFile(const IVirtualFilePtr&, QString& aWhy) {
    aWhy.clear();
    return false;
  }
  // True when a permanent delete may go in two steps, to the service's trash first and then out of it
  // (PurgeFileFromTrash), so that the file can still come back between them. Not part of IScannerPlugin.
  virtual bool PurgesFromTrash() { return false; }
  // Removes for good a file that the plug-in's own trash moved to the service's trash. Not part of IScannerPlugin.
  virtual bool PurgeFileFromTrash(const IVirtualFilePtr&, QString& aError) {
    aError.clear();
    return false;
  }
  // Before an action removes or moves aActedOn, a duplicate of aKept: true when aKept, a copy of the group that
  // stays, still holds what the scan compared (read again at its source); aWhy says why not. The base has no
  // source of its own to ask. Not part of IScannerPlugin.
  virtual bool KeptFileHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) {
    (void)aKept;
    (void)aActedOn;
    aWhy.clear();
    return true;
  }
  // After KeptFileHolds answered false: true when the kept copy could not be read again at its source (no
  // answer, a refusal), so whether it still holds is not known. Not part of IScannerPlugin.
  virtual bool KeptFileUnknown() { return false; }
  // The engine's look at a group's kept copy before a file goes: set for one trash or delete and cleared after it.
  // A plug-in that takes it calls it after its own check of the file and right before the request that removes the
  // file, and sends no such request when it answers false; it answers true here. The base does not take it (the
  // engine then looks before it asks the plug-in). Not part of IScannerPlugin.
  using TBeforeRemoval = std::function<bool()>;
  virtual bool SetBeforeRemoval(TBeforeRemoval) { return false; }
  // How many files' fingerprints the comparer may ask for at the same time (a plug-in that downloads them and
  // may be asked from several threads answers more than 1). Not part of IScannerPlugin.
  virtual int ParallelFileUIDs() { return 1; }
  // Why the file's content could not be read for its fingerprint (in words for the user); empty when it was
  // read or the file has no content to read. Not part of IScannerPlugin.
  virtual QString UnreadReason(const IVirtualFilePtr&) { return {}; }
  bool SupportsMusicTags() override;
  bool SupportsVirtualFiles() override;
  bool IsFolderInTrash(const IVirtualFolderPtr& aFolder) override;
  std::uint8_t GetMediaInfo(const IVirtualFilePtr& aFile) override;
  bool SupportsMoveFiles() override;
  bool SupportsReplaceFiles() override;
  bool SupportsRenameFiles() override;
  bool SupportsDeleteFiles() override;
  bool MoveFileToTrash(const IVirtualFilePtr& aFile) override;
  bool RestoreFileFromTrash(const IVirtualFilePtr& aFile) override;
  bool DeleteFile(const IVirtualFilePtr& aFile, QString& aError) override;
  bool RenameFile(const IVirtualFilePtr& aFile, const QString& aNewName, QString& aError) override;
  bool MoveFile(const IVirtualFilePtr& aFile, const IVirtualFolderPtr& aDestFolder, const QString& aNewPath,
                QString& aError) override;
  void Cleanup() override;
  QByteArray GetIconOrThumbnail(const IVirtualFolderPtr& aFolder, bool aIcon) override;
  QByteArray GetIconOrThumbnail(const IVirtualFilePtr& aFile, bool aIcon) override;
  bool UndoAction(const IVirtualFilePtr& aFile, QStringList& LogSL, TDateTime ActionStarted) override;
  TDateTime GetFileModifiedDateTime(const IVirtualFilePtr& aFile) override;
  TVirtualFolderList GetSubFolders(const IVirtualFolderPtr& aFolder) override;
  TVirtualFileList GetFiles(const IVirtualFolderPtr& aFolder) override;
  IVirtualFolderPtr FolderFromPath(const QString& aPath) override;

  // Always answered through IVirtualFileUID, IVirtual2RealFSBridge and IVirtualFolderSelectDialog.
  std::uint32_t GetFileUID(const IVirtualFilePtr& aFile) final;
  QString GetFolderPath(const IVirtualFolderPtr& aFolder) final;
  bool SelectFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                    const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) final;

  // The capability I of this same object, or null when the plug-in does not implement it.
  template <class I>
  I* query() {
    return dynamic_cast<I*>(this);
  }

  // The file's cache record, created zero-filled and attached on first use (shared with overrides).
  static TVirtualFileCachePtr FileCache(const IVirtualFilePtr& aFile);

  // The current local time, and a POSIX time as local time, as TDateTime.
  static TDateTime NowAsDateTime() { return NowDateTime(); }
  static TDateTime UnixTimeToDateTime(std::int64_t aSeconds, std::uint32_t aNanoseconds = 0) {
    return DateTimeFromUnix(aSeconds, aNanoseconds);
  }

 protected:
  // Folder path -> the folder FolderFromPath answered for it. Holds no reference: the plug-in owns its
  // folders until Cleanup, and an entry whose folder has gone counts as not cached.
  QHash<QString, std::weak_ptr<IVirtualFolder>> FFolderPaths;
};

// Media-library membership of a real file (bits as GetMediaInfo answers them), supplied by the media-library
// unit at start-up; without it the base class answers 0.
using TMediaInfoLookup = std::function<std::uint8_t(const QString& aRealFileName)>;
void SetScannerPluginMediaInfoLookup(TMediaInfoLookup aLookup);
TMediaInfoLookup ScannerPluginMediaInfoLookup();

// Whether the running scan was told to stop, for a plug-in that waits on a slow source between its calls. The
// engine installs the question at start-up; without it the answer is false.
void SetScanCancelledQuery(std::function<bool()> aQuery);
bool ScanCancelledByEngine();

// Registry of file-system plug-ins (one per process). Look-ups may come from the user-interface thread and
// from the scan thread; the registry guards its state.

// Appends the plug-in; False and nothing changed when a plug-in of the same ScannerType is registered (or
// Plugin is null).
bool RegisterScannerPlugin(const IScannerPluginPtr& Plugin);
// The first registered plug-in whose ScannerType equals aScannerType; null when none.
void FindScannerPlugin(std::uint8_t aScannerType, IScannerPluginPtr& Plugin);
IScannerPluginPtr FindScannerPlugin(std::uint8_t aScannerType);
// The plug-in of the current comparison mode of the settings; null in every mode no plug-in serves.
void GetActiveScannerPlugin(IScannerPluginPtr& Plugin);
IScannerPluginPtr GetActiveScannerPlugin();
// True when an active plug-in exists and it answers SupportsVirtualFiles True.
bool ActivePluginSupportsVirtualFiles();
// Forgets every plug-in and the cached answer (program end; tests).
void ClearScannerPlugins();

// Start-up registration of the built-in file-system plug-ins, in this order: the iTunes library (type 7),
// Google Drive (type 9), Dropbox (type 11). A plug-in whose source is not available on this system is not
// created and not registered, so its comparison mode has no active plug-in. Returns the number registered.
int RegisterBuiltInPlugins();
// The creator of the built-in plug-in of ScannerType (Google Drive 9, Dropbox 11), installed by the library that
// holds it before RegisterBuiltInPlugins runs; an empty creator removes it.
using TScannerPluginCreator = std::function<IScannerPluginPtr()>;
void SetBuiltInPluginCreator(std::uint8_t ScannerType, TScannerPluginCreator Create);
