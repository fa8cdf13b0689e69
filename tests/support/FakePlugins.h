#pragma once
// Scriptable stand-ins for the sources the engine reaches through plug-ins:
// - FakeFsPlugin / FakeBridgedFsPlugin: file-system plug-ins over an in-memory tree of virtual folders and
//   files; the first behaves like a cloud account (virtual files, fingerprints, own trash, file operations),
//   the second like a media library whose files are real files (real-path bridge).
// - FakeMailScanner / FakeContactScanner: mail and contact scanners whose rows the test gives.
// - FakePhotoScanner: a picture-library scanner whose folder tree and pictures the test gives.
// Every fake records the calls it gets (Calls()), guarded by a lock since the engine calls from its scan thread.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/zuqScanEngineIntf.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "plugins/media/zuqScannerPictureBase.h"

namespace twinlark::test {

// Thread-safe list of the calls a fake received, as "Operation arg1 arg2".
class CallLog {
 public:
  void Add(const QString& Call);
  QStringList Calls() const;
  int Count(const QString& Prefix) const;  // calls that start with Prefix
  void Clear();

 private:
  mutable std::mutex fLock;
  QStringList fCalls;
};

// ------------------------------------------------------------------------------------------------------------
// File-system plug-ins

class FakeVirtualFile;

class FakeVirtualFolder : public IVirtualFolder {
 public:
  QString Path;  // display path: Separator-separated, with leading and trailing separator ("\A\B\")
  QString Name;
  QString RealPath;    // the bridged plug-in's real folder (empty: none)
  bool InTrash = false;  // IsVirtualFolderInTrash answers this
  std::weak_ptr<FakeVirtualFolder> Parent;
  std::vector<std::shared_ptr<FakeVirtualFolder>> SubFolders;
  std::vector<std::shared_ptr<FakeVirtualFile>> Files;

  QString DisplayPath() const override { return Path; }
  QString DisplayName() const override { return Name; }
};

class FakeVirtualFile : public IVirtualFile {
 public:
  QString Name;
  std::weak_ptr<FakeVirtualFolder> Folder;
  std::int64_t Size = 0;
  TDateTime Modified = 0.0;
  std::uint32_t Uid = 0;  // content fingerprint / CRC answered by GetVirtualFileUID
  QString RealPath;       // the bridged plug-in's real file
  bool InTrash = false;
  bool Exists = true;
  int SetDataCalls = 0;

  void SetData(TVirtualFileCachePtr aData) override;
  TVirtualFileCachePtr GetData() const override;
  IVirtualFolderPtr ParentFolder() const override { return Folder.lock(); }
  QString DisplayName() const override { return Name; }

 private:
  mutable std::mutex fLock;
  TVirtualFileCachePtr fData;
};

using FakeFolderPtr = std::shared_ptr<FakeVirtualFolder>;
using FakeFilePtr = std::shared_ptr<FakeVirtualFile>;

// The tree and the behaviour both fakes share: enumeration, a scripted folder picker, two property columns.
class FakeFsPluginBase : public TScannerPlugin,
                         public IVirtualFSEnumerator,
                         public IVirtualFolderSelectDialog,
                         public IVirtualFileProperty {
 public:
  FakeFsPluginBase(std::uint8_t aScannerType, QChar aSeparator);

  // The root folder (display path: the separator alone).
  FakeFolderPtr Root() const { return fRoot; }
  // The folder at RelPath ("A/B", always "/" here), created with its parents when missing.
  FakeFolderPtr AddFolder(const QString& RelPath);
  FakeFilePtr AddFile(const QString& FolderRelPath, const QString& Name, std::int64_t Size = 0,
                      TDateTime Modified = 0.0, std::uint32_t Uid = 0);
  // The folder whose display path is Path, null when none.
  FakeFolderPtr FindFolder(const QString& DisplayPath) const;
  // Every file of the tree (trashed ones too), depth first.
  std::vector<FakeFilePtr> AllFiles() const;

  // Script.
  std::uint8_t Type;
  bool MusicTags = false;
  int MediaInfo = -1;  // -1: the base class's answer
  bool PickerResult = false;
  IVirtualFolderPtr PickerAnswer;
  // Every enumerator call raises EScannerPluginError for this folder (display path).
  QString FailingFolder;

  CallLog Log;
  QStringList Calls() const { return Log.Calls(); }

  std::uint8_t ScannerType() override { return Type; }
  bool SupportsMusicTags() override { return MusicTags; }
  std::uint8_t GetMediaInfo(const IVirtualFilePtr& aFile) override;
  void Cleanup() override;

  bool VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) override;
  bool VirtualFileExists(const IVirtualFilePtr& aVirtualFile) override;
  TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) override;
  TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) override;
  IVirtualFolderPtr VirtualFolderFromPath(const QString& aPath) override;

  bool SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                           const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) override;

  int GetColumnCount() override { return 2; }
  QString GetColumnName(int aColIndex) override;
  QString GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) override;
  QVariant GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) override;

 protected:
  static FakeVirtualFile* AsFake(const IVirtualFilePtr& aFile);
  static FakeVirtualFolder* AsFake(const IVirtualFolderPtr& aFolder);
  void CheckFailing(const IVirtualFolderPtr& aFolder);
  bool Contains(const FakeVirtualFolder* aFolder) const;
  QChar fSep;
  FakeFolderPtr fRoot;
};

// A cloud-like plug-in: virtual files with no real path; names, sizes and dates come from the fake files
// (through the per-file cache record), fingerprints from their Uid; own trash and file operations.
class FakeFsPlugin : public FakeFsPluginBase,
                     public IVirtualFileUID,
                     public IVirtualTrash,
                     public IVirtualFileOperation {
 public:
  explicit FakeFsPlugin(std::uint8_t aScannerType = 9, QChar aSeparator = QLatin1Char('\\'));

  bool VirtualFiles = true;
  TVirtualFileOperations SupportedOperations{vfoDelete, vfoRename, vfoMove};
  // When set, every file operation and trash call fails with this message.
  QString FailMessage;

  bool SupportsVirtualFiles() override { return VirtualFiles; }
  QString GetFileName(const IVirtualFilePtr& aFile) override;
  std::int64_t GetFileSize(const IVirtualFilePtr& aFile) override;
  TDateTime GetFileModifiedDateTime(const IVirtualFilePtr& aFile) override;

  std::uint32_t GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) override;

  bool IsVirtualFolderInTrash(const IVirtualFolderPtr& aVirtualFolder) override;
  bool IsVirtualFileInTrash(const IVirtualFilePtr& aVirtualFile) override;
  bool MoveToTrash(const IVirtualFilePtr& aVirtualFile) override;
  bool MoveToTrash(const IVirtualFolderPtr& aVirtualFolder) override;
  bool RestoreFromTrash(const IVirtualFilePtr& aVirtualFile) override;
  bool RestoreFromTrash(const IVirtualFolderPtr& aVirtualFolder) override;

  TVirtualFileOperations GetSupportedOperations() override { return SupportedOperations; }
  // vfoDelete: the file leaves its folder. vfoRename: aNewSourcePath is the new name. vfoMove: into
  // aDestination, or the folder whose display path is aNewSourcePath.
  bool PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                        const IVirtualFilePtr& aDestination, QString& aError) override;
  bool PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                        const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
                        QString& aError) override;
};

// A library-like plug-in whose files are real files: folders and files carry RealPath, and the base class
// takes names, sizes and dates from disk. SupportsVirtualFiles False; GetVirtualFileUID answers Uid (0 by
// default, as the media library does).
class FakeBridgedFsPlugin : public FakeFsPluginBase, public IVirtual2RealFSBridge, public IVirtualFileUID {
 public:
  explicit FakeBridgedFsPlugin(std::uint8_t aScannerType = 7, QChar aSeparator = QLatin1Char('\\'));

  // A file of the tree that stands for the real file RealFile.
  FakeFilePtr AddRealFile(const QString& FolderRelPath, const QString& RealFile);

  QString GetRealPath(const IVirtualFolderPtr& aVirtualFolder) override;
  QString GetRealPath(const IVirtualFilePtr& aVirtualFile) override;
  std::uint32_t GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) override;
};

// ------------------------------------------------------------------------------------------------------------
// Mail and contact scanners

struct FakeScanRow {
  TExportData Data;
  bool Checked = false;
  bool Deleted = false;
  bool EmailChecked[3] = {false, false, false};
};

// Shared behaviour of the fake mail and contact scanners; Base is TOlMailScannerBase or TOlContactScannerBase.
template <class Base>
class FakeScanEnginePluginT : public Base {
 public:
  FakeScanEnginePluginT();
  ~FakeScanEnginePluginT() override;

  // Script.
  std::vector<FakeScanRow> Rows;  // the result rows a scan delivers
  QString ConnectError;           // Connect raises EScannerNotAvailable with it when not empty
  QString StartError;             // StartScan raises EScannerNotAvailable with it when not empty
  bool AutoDeliver = true;        // StartScan queues the events to the user-interface thread itself
  bool DeleteFails = false;       // DeleteItem raises std::runtime_error
  int MoveAnswer = -1;            // MoveSelected: -1 = the user cancels; else the picked folder is chosen
  QStringList PickerAnswers;      // AddScanFolder/AddExcludeFolder take the next one; none left = cancel

  CallLog Log;
  QStringList Calls() const { return Log.Calls(); }
  QStringList ScanFolders, ExcludeFolders;
  bool Connected = false;

  // Delivers the events of the running scan now, on the calling thread: a progress event per row, then the
  // completion event (unless cancelled).
  void Deliver();
  bool ScanRunning() const { return fRunning; }
  bool Terminated() const { return fTerminated; }

  void Connect() override;
  void StartScan() override;
  void CancelScan() override;
  void TerminateScan() override;
  void Clear() override;
  int GetCount() override;
  int GetDuplicateCount() override;
  int GetSizeOriginals() override;
  int GetSizeDuplicates() override;
  void ExportItem(int ItemIndex, TExportData& ItemData) override;
  void SetItemChecked(int Index, bool AValue) override;
  void SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue) override;
  bool GetItemDeleted(int Index) override;
  void DeleteItem(int Index) override;
  int MoveSelected() override;
  void MergeItem(int Index) override;
  void RemoveItem(int Index) override;
  void DisplayItem(int Index) override;
  void DisplayFolder(int Index) override;
  void DisplayDeletedItemsFolder() override;
  int AddScanFolder() override;
  int AddExcludeFolder() override;
  void ClearScanFolders() override;
  void ClearExcludeFolders() override;
  void RemoveScanFolder(int Index) override;
  void RemoveExcludeFolder(int Index) override;
  void GetScanFolderNames(QStringList& Names) override;
  void GetExcludeFolderNames(QStringList& Names) override;

 protected:
  QString NotAvailableMessage() const override { return QStringLiteral("Fake store not available"); }

 private:
  bool Valid(int Index) const { return fHasResult && Index >= 0 && Index < static_cast<int>(Rows.size()); }
  std::unique_ptr<TUiThreadPoster> fPoster;
  bool fHasResult = false;
  bool fRunning = false;
  bool fCancelled = false;
  bool fTerminated = false;
};

using FakeMailScanner = FakeScanEnginePluginT<TOlMailScannerBase>;
using FakeContactScanner = FakeScanEnginePluginT<TOlContactScannerBase>;

// ------------------------------------------------------------------------------------------------------------
// Picture-library scanner

struct FakePicture {
  QString FolderPath;  // library folder path, "A\B\" form
  QString ItemId;
  QString FilePath;
  std::int32_t Size = 0;
  TDateTime Date = 0.0;
};

// A picture scanner over a scripted library: folders (AddFolder) and pictures (Pictures). Its scan thread
// reports the pictures of each folder of the scan set and groups them by size, as the framework does.
class FakePhotoScanner : public TScannerPictureBase {
 public:
  FakePhotoScanner();

  // The folder at Path ("A\B\"), created with its parents when missing; Id defaults to Path.
  TFolderBase* AddFolder(const QString& Path, const QString& Id = {});

  std::vector<FakePicture> Pictures;
  bool DeleteAnswer = true;
  bool CanDisplay = true;
  TFolderBase* PickerAnswer = nullptr;  // AddScanFolderFromDialog / AddExcludeFolderFromDialog pick it

  CallLog Log;
  QStringList Calls() const { return Log.Calls(); }

  TFolderBase* AddScanFolderFromDialog() override;
  TFolderBase* AddExcludeFolderFromDialog() override;
  bool DeleteItem(TItemBase* AItem) override;
  bool CanDisplayItems() override { return CanDisplay; }
  void DisplayItem(TItemBase* AItem) override;
  bool CanDisplayFolders() override { return CanDisplay; }
  void DisplayFolder(TFolderBase* AFolder) override;
  bool CanDisplayTrash() override { return CanDisplay; }
  void DisplayTrash() override;

 protected:
  void BuildFoldersTree() override {}
  std::unique_ptr<TScanThreadBase> CreateScanThread() override;
};

// Waits (pumping events of this thread) until Done() is true or TimeoutMs passed; the final Done().
bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 5000);

}  // namespace twinlark::test
