#pragma once
// The duplicate engine: the scan run on a worker thread, the folder walk that makes the items and the
// comparer that groups them, over the result lists it owns (TScanResults). The item record is in
// zuqFileItem.h, the comparers in zuqComparers.h, the progress record in zuqScanProgress.h.
//
// Threads: the scan runs on the engine's own worker thread. The user-interface thread reads the progress
// record through GetCurrentProgress and leaves the item lists alone while ScanThreadExecuting() is true.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/zuqSettings.h"
#include "core/zuqUtilsDate.h"
#include "engine/zuqFileItem.h"
#include "engine/zuqScanProgress.h"
#include "engine/zuqScanRequest.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanResults.h"
#include "platform/zuqFileSystem.h"

// Declared by the plug-in interfaces, the media-library and the photo-scanner units.
class IVirtualFile;
class IVirtualFolder;
class IScannerPlugin;
class IScanEnginePlugin;
class TScannerPictureBase;
class THeaderClickController;

class TScanEngine;
class TFileComparerClass;
namespace twinlark::engine_detail {
struct TFileVerdict;
}

// What the walk of the last run left out for a reason the user can change (an option, a folder's
// permissions, the masks); each folder counts once, not the files under it.
struct TScanSkipInfo {
  int TempFolders = 0;        // the option to skip temporary folders and files
  int SystemFolders = 0;      // the option to protect system and program folders
  int TrashFolders = 0;       // the option not to scan the Trash
  int UnreadableFolders = 0;  // folders that could not be listed
  int EmptyFiles = 0;         // the option to skip files of 0 bytes
  int TempFiles = 0;          // the option to skip temporary folders and files
  int MaskFiles = 0;          // the include and exclude file masks
  int SystemFiles = 0;        // the option to protect system files, and the names the system needs to start
  int CompressedFiles = 0;    // the option to skip compressed files
  int HiddenFiles = 0;        // hidden objects left out: files whose name begins with "."
  int HiddenFolders = 0;      // ... and folders
  int SymLinks = 0;           // symbolic links to files, and links to folders not followed
  int HardLinkFiles = 0;      // the option to skip files with several hard links
  int SizeLimitFiles = 0;     // below the smallest or above the largest size of the scan
  int SpecialFiles = 0;       // pipes, sockets and devices: never opened
  int NoTagFiles = 0;         // music-tag mode: files without the tags compared
  int NoLocalFiles = 0;       // a library's files that are not on this system (a library from another computer)
  QString NoLocalExample;     // where the first of them would be
  int RefusedLocations = 0;   // a library's files whose location names no single file (one climbing with "..")
  QString RefusedExample;     // the first of those locations, as the library writes it
  // Of the files not on this system, those under a top folder that is missing or empty (a drive not mounted),
  // per such folder in the order first met.
  struct TMissingFolder {
    QString Folder;
    bool Empty = false;  // there, but empty
    int Files = 0;
  };
  std::vector<TMissingFolder> MissingFolders;
  // Of the files not on this system, those whose own folder is there (only the file is missing).
  int MissingFromPresentFolders = 0;
  // The keys of the library's location table, and those no location matched ("ITunesPathFrom2=<folder>").
  int PathKeys = 0;
  QStringList UnusedPathKeys;
  // Items found but never compared because their contents could not be read (a file that vanished or cannot be
  // opened, a download the service refused, a message cut off): the results hold nothing of them.
  int UnreadableFiles = 0;
  // Folders left out because a folder of the same device and inode was walked under another path (a bind mount, a
  // link, or a union that passes its branches' inode numbers through); the first of them and that other path.
  int RepeatedFolders = 0;
  QString RepeatedExample, RepeatedFirst;
  QString UnreadableReason;  // why the first of them could not be read, as the user is told
  // Files a mail source took for mailboxes that hold no mail it can read (a file of another kind beside them):
  // the first of them and its first line.
  int NotMailboxFiles = 0;
  QString NotMailboxExample, NotMailboxLine;
  // The folders of the walk that could not be listed (the first MaxNamedUnreadable of them), each with the system's
  // reason; a name that is not UTF-8 has its other bytes as "\xHH".
  static constexpr int MaxNamedUnreadable = 1000;
  struct TUnreadableFolder {
    QString Folder, Reason;
  };
  std::vector<TUnreadableFolder> UnreadableFolderList;
  // The files of UnreadableFiles named with their own reason, where the comparer names them (the first
  // MaxNamedUnreadable).
  std::vector<TUnreadableFolder> UnreadableFileList;
  // The similar-pictures mode: the pictures read (or taken from the cache) of those found; -1 in other modes.
  std::int64_t PicturesRead = -1, PicturesFound = 0;
  std::uint8_t Mode = 0;     // the run's comparison mode: what its items are called (files, messages, contacts)
  // A source's items that are no files to compare (a service's own documents, its shortcuts), by kind.
  std::vector<TNotScannedKind> SourceKinds;
  bool Any() const {
    int Kinds = 0;
    for (const TNotScannedKind& K : SourceKinds) Kinds += K.Count;
    return TempFolders + SystemFolders + TrashFolders + UnreadableFolders + EmptyFiles + TempFiles + MaskFiles +
               SystemFiles + CompressedFiles + HiddenFiles + HiddenFolders + SymLinks + HardLinkFiles +
               SizeLimitFiles + SpecialFiles + NoTagFiles + NoLocalFiles + RefusedLocations + UnreadableFiles +
               RepeatedFolders + NotMailboxFiles + Kinds >
           0;
  }
};

using TFinishEvent = std::function<void(const TScanEngineSummaryInfo& Info)>;

// ---------------------------------------------------------------------------------------------------------
// Hooks filled by the units that arrive later (result file, music tags, mail and photo bridging). Each does
// nothing, or reports "not available", until set.
struct TScanEngineHooks {
  // Saves the result to FileName (raises on failure): the automatic save at the end of a scan.
  std::function<void(TScanEngine& Engine, const QString& FileName)> AutoSave;
  // Replaces the tag reader's music-tag key (tests): fills Tags (name=value lines) and Key.
  std::function<void(const QString& FileName, QStringList& Tags, bool Strict, QString& Key)> BuildMusicTagKey;
  // Modes 4, 5, 12, 13: obtains the mail or contact scanner; false when none can be obtained.
  std::function<bool(TScanEngine& Engine)> AcquireScannerPlugin;
  // Releases the held mail or contact scanner.
  std::function<void(TScanEngine& Engine)> CleanupScannerPlugin;
  // Modes 6 and 8: creates the photo scanner; false when it cannot be created.
  std::function<bool(TScanEngine& Engine)> AcquirePhotoScanner;
  // Modes 6 and 8: starts the photo scanner's own scan (BuildFileList).
  std::function<void(TScanEngine& Engine)> StartPhotoScan;
  // Modes 4, 5, 12, 13: the worker thread's body for the mail and contact scanners.
  std::function<void(TScanEngine& Engine)> RunScannerPluginScan;
  // Modes 4, 5, 12, 13: drops a row of the held mail or contact scanner.
  std::function<void(TScanEngine& Engine, int Row)> RemoveScannerRow;
  // After the summary, when duplicates are shown with media libraries.
  std::function<void(TScanEngine& Engine)> DetectMediaInfo;
  // On the worker thread between the walk and the comparison (tests change the tree under a running scan).
  std::function<void(TScanEngine& Engine)> WalkDone;
  // On the worker thread after the walk has taken a folder's files (tests hold the worker at a known point of
  // the walk to stop or destroy the run there).
  std::function<void(TScanEngine& Engine, const QString& Folder)> FolderWalked;
};

// One directory entry as the walk hands it to AddFile.
struct TWalkEntry {
  QString Name;
  QByteArray NativeName;  // set only when Name is not valid UTF-8
  std::int64_t Size = 0;
  TDateTime Modified = 0;
  std::uint32_t Mode = 0;   // st_mode
  std::uint32_t NLink = 1;  // st_nlink
  bool Compressed = false;  // the inode's compressed flag
  twinlark::platform::TFileIdentity Identity;
};

// ---------------------------------------------------------------------------------------------------------
class TScanEngine final : public TScanResults {
 public:
  TScanEngine(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions);
  ~TScanEngine() override;
  TScanEngine(const TScanEngine&) = delete;
  TScanEngine& operator=(const TScanEngine&) = delete;

  static TScanEngineHooks Hooks;

  // --- engine object
  void SetCompareMode(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions, QString& ErrorText);
  QString GetFileMasks(int Index) const;
  void SetFileMasks(int Index, const QString& Value);
  QStringList& GetFilePaths(int Index);
  void SetFilePaths(int Index, const QStringList* Value);
  QString IncludeFileMasks() const { return GetFileMasks(0); }
  void SetIncludeFileMasks(const QString& V) { SetFileMasks(0, V); }
  QString ExcludeFileMasks() const { return GetFileMasks(1); }
  void SetExcludeFileMasks(const QString& V) { SetFileMasks(1, V); }
  QStringList& IncludeFilePaths() { return GetFilePaths(2); }
  QStringList& ExcludeFilePaths() { return GetFilePaths(3); }
  QStringList& MasterFilePaths() { return GetFilePaths(4); }
  const QStringList& KeepOrderFolders() const override { return fIncludeFilePaths; }

  const TScanSkipInfo& SkipInfo() const { return fSkipInfo; }
  // Counts one item of the running scan whose contents could not be read, so the scan is not told as complete;
  // Reason (already translated or plain) is kept for the first one. Any thread of the run may call it; the
  // caller logs the item itself.
  // Path, where given, is listed with its own reason (the first MaxNamedUnreadable of them).
  void NoteUnreadableItem(const QString& Reason, const QString& Path = QString());
  // Counts a file a mail source took for a mailbox that holds no mail it can read; the first is named with its
  // first line. Any thread of the run may call it.
  void NoteNotMailboxFile(const QString& File, const QString& FirstLine);
  // Counts Count items of a source that are no items of the mode (a group card among contacts, a meeting request
  // among mails), told among what was not scanned by the texts of one and of several ("%1 group card"). Any
  // thread of the run may call it.
  void NoteNotScannedKind(const char* One, const char* Many, int Count);
  PFileItem SelectedItem() const { return fSelectedItem; }
  TFileComparerClass* FileComparer() const { return fFileComparer.get(); }

  // The progress record of this engine's runs; take its Lock to read or write it.
  TScanEngineProgressInfo& Progress() { return fProgress; }
  void ResetProgress() override;
  void GetCurrentProgress(TScanEngineStatusInfo& ProgressInfo);
  // The step's part of GetCurrentProgress, with the progress record's lock held.
  void PhaseProgress(TScanEngineStatusInfo& ProgressInfo);
  void Stop();
  bool IsScanCancelled() const { return fProgress.Cancelled(); }

  // --- scan run
  // Starts a scan with the engine's set-up: its mode and compare options, the folders, masks and size limits set
  // on it, ScanOptions, and the rest from the settings (ScanRequestFromSettings).
  void BuildFileList(TZuqScanOptions ScanOptions);
  // Starts a scan of Request. A mode or compare options other than the engine's are taken for this run and
  // after it (the settings keep theirs); a mode whose scanner cannot be had raises.
  void BuildFileList(const TScanRequest& Request);
  // The request of the running or last scan.
  const TScanRequest& Request() const { return fRequest; }
  // Waits for the running scan (pumping the event loop of this thread so the end handling can run);
  // false on timeout. For tools and tests; the user interface is told through OnFinishedScan instead.
  bool WaitForScan(int TimeoutMs = -1);
  void Start();
  void ScanThreadTerminated();

  // --- walk and file filter
  void ScanDirectory(const QString& Path, bool Recursive, bool ExcludeContainer);
  void ScanVirtualDirectory(const std::shared_ptr<IVirtualFolder>& Folder, bool Recursive,
                            bool ExcludeContainer);
  bool AddFile(const QString& Path, const QByteArray& NativePath, const TWalkEntry& SearchRec);
  bool AddVirtualFile(const std::shared_ptr<IVirtualFolder>& Folder,
                      const std::shared_ptr<IVirtualFile>& AFile);
  static TFilterCategory DetectCategory(const QString& AFileName);

  // --- File actions and undo (zuqScanEngineXActions.cpp)
  // The item's dates before an action, kept in PFileTimes for undo; restored onto ATarget (never through a
  // symbolic link); released after undo or a failed action.
  void SaveFileTimes(PFileItem AItem);
  void RestoreFileTimes(PFileItem AItem, const QString& ATarget);
  void RestoreFileTimes(PFileItem AItem, const QByteArray& ANativeTarget);
  void ReleaseFileTimes(PFileItem AItem);
  // Counts the processed items of batch ActionNo over the three item lists; ActionType is the last one's
  // (0 and faNone when there is none).
  void GetActionInfo(int ActionNo, int& AffectedCount, TFileItemAction& ActionType) const;
  // Reverses batch ActionNo; false only when the user asked to retry in the error log (zuqUndo.cpp).
  bool UndoAction(int ActionNo, int TotalCount, TDateTime ActionStarted);
  // Reverses one item; a failure adds "place -> reason" to LogSL.
  bool UndoItem(PFileItem Item, QStringList& LogSL, TDateTime ActionStarted);

  // --- fields
  TZuqScanOptions fScanOptions{};
  QStringList fIncludeFileMasks;
  QStringList fExcludeFileMasks;
  QStringList fIncludeFilePaths;
  QStringList fExcludeFilePaths;
  QStringList fMasterFilePaths;
  std::thread fScanThread;
  TScanSkipInfo fSkipInfo;
  std::mutex fSkipLock;  // NoteUnreadableItem from the run's reading threads
  std::unique_ptr<TFileComparerClass> fFileComparer;
  std::shared_ptr<IScanEnginePlugin> fCurrentPlugin;
  std::shared_ptr<TScannerPictureBase> fPhotoScanner_IP;
  std::shared_ptr<TScannerPictureBase> fPhotoScanner_PH;
  int fOutlookTotal = 0;
  std::atomic<bool> fWaitingForOutlookThread{false};
  TZuqCompareOptions fCompareOptions{};
  TScanRequest fRequest;
  bool fScanningMaster = false;
  TDateTime fTimeStarted = 0;
  PFileItem fSelectedItem = nullptr;
  std::int64_t FileSizeMin = 0;
  std::int64_t FileSizeMax = 0;
  TFinishEvent OnFinishedScan;
  THeaderClickController* FHeaderClickController = nullptr;

  // --- Media-library sync and mail/photo bridging (zuqScanEngineXMedia.cpp, zuqScanEngineBridge.cpp)
  // Media-library bits of one item (1 iTunes, 2 iPhoto, 4 Windows Media Player, 8 Photos).
  std::uint8_t DetectMediaInfo(PFileItem AItem);
  // Starts the two library reader threads (after the walk; they run beside the grouping).
  void StartMediaLibReaders();
  // Waits for the readers (at most 60 x 500 ms each, or until cancelled) and sets every visible item's
  // MediaInfo; starts the readers first when the run has not.
  void DetectAllMediaInfo();
  std::shared_ptr<class TMediaLibReaderThread> fITunesThread;
  std::shared_ptr<class TMediaLibReaderThread> fWMPThread;
  // Mail and contact scanner (modes 4, 5, 12, 13; implemented in zuqScanEngineBridge.cpp): the factory tries
  // the scanner classes in order and keeps the first that connects; nullptr when none does.
  void GetScannerPlugin(std::shared_ptr<IScanEnginePlugin>& Plugin);
  std::shared_ptr<IScanEnginePlugin> ScannerPlugin();
  // Releases the held scanner; a failure is logged and passed on (the reference is dropped either way).
  void CleanupScannerPlugin();
  void ApplyScannerOptions();
  void ScannerFolderProgress(IScanEnginePlugin* Sender, const QString& FolderPath, int Index, int Count);
  void ScannerScanComplete(IScanEnginePlugin* Sender);
  // Copies the scanner row of visible item AIndex into the item.
  void UpdateItem(int AIndex);
  // Drops a row of the held scanner; a scanner that fails to drop it is not asked again (the item goes from the
  // results all the same).
  void RemoveScannerRow(int Row) override;
  QStringList HeldBeyondKept(PFileItem Item, PFileItem Kept) const override;
  bool IsOutlookExpressMode();
  // The worker thread's body in the mail and contact modes: start the scanner, wait, take its rows.
  void RunScannerPluginScan();
  // The active file-system plug-in of the current mode.
  void GetUniScannerPlugin(std::shared_ptr<IScannerPlugin>& Plugin);
  // Modes 6 and 8: the photo scanner (created on first use); raises in every other mode.
  TScannerPictureBase* GetPhotoScanner();
  TScannerPictureBase* PhotoScanner() { return GetPhotoScanner(); }
  // Turns the photo scanner's result records into visible items.
  void CopyPhotoRecords();
  // --- end of media-library sync and mail/photo bridging block

 private:
  // Makes the comparer (or obtains the scanner) of Mode; false when the mode's scanner cannot be had.
  bool InstallComparer(std::uint8_t Mode, TZuqCompareOptions CompareOptions);
  struct TWalkState;
  void RunFileModes();
  void ApplyMasterFilter();
  // Master flags by identity after the walk: every name of a master file's inode is a master file.
  void MarkMasterFiles();
  // The include folders in the order the walk takes them, each with whether its own files are left out (the
  // container option): the folders that are or lie in a master folder first, and before them the master folders
  // that lie inside an include folder (Inner).
  struct TWalkRoot {
    QString Folder;
    bool LeaveFiles = false;
    bool Inner = false;
  };
  std::vector<TWalkRoot> WalkRoots(bool Recursive, bool Container) const;
  void RenumberGroups();
  void PrepareWalk();
  void FinishWalk();
  struct TWalkFolder;
  void ScanDirectoryNative(const TWalkFolder& Folder, TWalkState& State, bool Recursive, bool ExcludeContainer);
  // Whether the folder F is in the scan's exclude list or the permanent exclusion list.
  bool PathExcluded(const QString& F) const;
  // Resolved: the folder the walked path leads to, when a link made it another (null: the same).
  bool FolderRejected(const QString& Display, const QByteArray& NativeDir, int LinkHint, QString& Reason,
                      const QString& Resolved);
  // Counts a file the filter was asked about: as scanned unless its name alone turned it away, and in the skip
  // counts by the rule that did.
  void CountFile(const twinlark::engine_detail::TFileVerdict& V);
  // Closes the folders the walk kept open for the comparison's reads (see TItemFolder::Handle).
  void ReleaseFolderHandles();
  // How many folders a run may keep open, from the process's limit of open files.
  static std::size_t FolderHandleBudget();
  TWalkState* fWalk = nullptr;
  std::vector<TItemFolder> fHeldFolders;  // folder records whose descriptor the run holds
  std::size_t fFolderHandleBudget = 0;    // how many more it may hold
  TComparisonCounters fCounters;  // of the run's comparison
  TScanEngineProgressInfo fProgress;
  // Lets a queued end-of-run call find out whether the engine still exists.
  std::shared_ptr<std::atomic<TScanEngine*>> fAlive;
};
