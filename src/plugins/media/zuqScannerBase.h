#pragma once
// Framework of the library scanners that do not walk the file system themselves (the picture libraries): a
// scanner builds its own tree of named folders, the user picks scan and exclude folders from it, a worker
// thread walks the chosen folders and groups what it found, and the groups and a summary are handed back on
// the user-interface thread.
//
// Events and the hand-over reach the user-interface thread (the application's main thread) as queued calls.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/zuqUtilsDate.h"

class QObject;
class TScannerBase;
class TScanThreadBase;

// Runs calls on the user-interface thread, queued, for as long as its owner lives: calls still pending when
// the owner goes are dropped. Post may be called from any thread. The owner is destroyed on the user-interface
// thread, or at least never while one of its calls runs there.
class TUiThreadPoster {
 public:
  TUiThreadPoster();
  ~TUiThreadPoster();
  TUiThreadPoster(const TUiThreadPoster&) = delete;
  TUiThreadPoster& operator=(const TUiThreadPoster&) = delete;
  void Post(std::function<void()> ACall);

 private:
  struct TState {
    std::atomic<bool> Alive{true};
  };
  std::shared_ptr<TState> fState;
  QObject* fContext;  // lives on the user-interface thread
};

enum TScanStatus : std::uint8_t { ssNone, ssScanning, ssProcessing, ssBuildingList, ssStopping };

struct TScanInfo {
  QString ScanPath;
  int PercentComplete = 0;
  int ItemsScanned = 0;
  TScanStatus Status = ssNone;
  void Clear() {
    ScanPath.clear();
    PercentComplete = 0;
    ItemsScanned = 0;
    Status = ssNone;
  }
};

struct TSummaryInfo {
  int TotalItemsCount = 0;
  int OriginalItemsCount = 0;
  std::int64_t OriginalItemsSize = 0;
  int DuplicateItemsCount = 0;
  std::int64_t DuplicateItemsSize = 0;
  std::int64_t SpaceGivenBack = 0;  // by hard links and shared storage (file modes)
  void Clear() { *this = TSummaryInfo{}; }
};

// Progress of a library scan (Sender: the scanner).
using TScanProgress = std::function<void(TScannerBase* Sender, const TScanInfo& AScanInfo)>;
using TScannerNotifyEvent = std::function<void(TScannerBase* Sender)>;

// One node of a scanner's folder tree. A folder owns its children; the root's name is never part of a path.
class TFolderBase {
 public:
  explicit TFolderBase(const QString& AName = {}, const QString& AId = {});
  virtual ~TFolderBase();
  TFolderBase(const TFolderBase&) = delete;
  TFolderBase& operator=(const TFolderBase&) = delete;

  QString FId;    // unique within the tree
  QString FName;  // shown to the user and used in folder paths
  QByteArray FIcon;  // 16 x 16 picture, encoded (PNG, SVG, ...); empty: none
  bool FIsCanStoreItem = true;

  // Appends a child (owned by this folder) and returns it.
  TFolderBase* AddChild(std::unique_ptr<TFolderBase> AChild);
  template <class T = TFolderBase, class... Args>
  T* AddNew(Args&&... AArgs) {
    return static_cast<T*>(AddChild(std::make_unique<T>(std::forward<Args>(AArgs)...)));
  }
  TFolderBase* GetParent() const { return FParent; }
  TFolderBase* GetChild(int AIndex) const;
  int ChildCount() const { return static_cast<int>(FChilds.size()); }

  // The names from the outermost folder below the root down to this one, each followed by "\"; empty for the
  // root.
  virtual QString GetFolderPath() const;

 protected:
  TFolderBase* FParent = nullptr;
  std::vector<std::unique_ptr<TFolderBase>> FChilds;
};

class TFolderRoot : public TFolderBase {
 public:
  TFolderRoot() = default;
};

// A list of folders of the tree that does not own them; Add ignores a folder already listed.
class TFolders {
 public:
  void Add(TFolderBase* AFolder);
  void Remove(TFolderBase* AFolder);
  bool Contains(TFolderBase* AFolder) const;
  void Clear() { fList.clear(); }
  int Count() const { return static_cast<int>(fList.size()); }
  TFolderBase* operator[](int AIndex) const { return fList[static_cast<std::size_t>(AIndex)]; }
  auto begin() const { return fList.begin(); }
  auto end() const { return fList.end(); }

 private:
  std::vector<TFolderBase*> fList;
};

// One found item.
class TItemBase {
 public:
  TItemBase() = default;
  virtual ~TItemBase() = default;

  QString FItemId;                  // identity within one scan
  TFolderBase* FFolder = nullptr;   // not owned
  bool FIsDeleted = false;
  bool FIsChecked = false;
  int FDuplicateGroup = 0;          // 0 until grouped, then from 1
  std::int32_t FSize = 0;           // bytes; -1 for a file that could not be found
  TDateTime FDate = 0.0;            // modification time
};

using TItemBasePtr = std::shared_ptr<TItemBase>;

// The items of a scan (shared, so an engine record that keeps an item stays valid after the next scan).
class TItems {
 public:
  // Adds the item unless one with the same FItemId is listed; False then.
  bool AddIfUnique(const TItemBasePtr& AItem);
  void Add(const TItemBasePtr& AItem) { fList.push_back(AItem); }
  void Clear() {
    fList.clear();
    fIds.clear();
    fIndexed = 0;
  }
  int Count() const { return static_cast<int>(fList.size()); }
  const TItemBasePtr& operator[](int AIndex) const { return fList[static_cast<std::size_t>(AIndex)]; }
  std::vector<TItemBasePtr>& List() { return fList; }
  auto begin() const { return fList.begin(); }
  auto end() const { return fList.end(); }

 private:
  std::vector<TItemBasePtr> fList;
  QSet<QString> fIds;         // the FItemId of fList's first fIndexed items
  std::size_t fIndexed = 0;
};

class TScanOptionsBase {
 public:
  TScanOptionsBase() = default;
  virtual ~TScanOptionsBase() = default;
  bool FScanInSubFolders = false;
  bool FCaseSensitive = false;
  virtual void Assign(const TScanOptionsBase& ASource);
  virtual std::unique_ptr<TScanOptionsBase> Clone() const;
};

// The stop flag shared by all library scanners: set by TerminateScan/CancelScan, cleared when a scan starts.
extern std::atomic<bool> ScanStopFlag;

// The worker of one scan. The base walks the folder set, calling ScanFolder for each, and groups the items
// with CompareItems; a scanner that finds nothing leaves ScanFolder as it is.
class TScanThreadBase {
 public:
  explicit TScanThreadBase(TScannerBase* AScanner);
  virtual ~TScanThreadBase();
  TScanThreadBase(const TScanThreadBase&) = delete;
  TScanThreadBase& operator=(const TScanThreadBase&) = delete;

  TFolders FScanFolders;  // the folder set of this scan
  TItems FItems;
  TScanInfo FScanInfo;
  TSummaryInfo FSummaryInfo;
  TScannerBase* FScanner;
  std::unique_ptr<TScanOptionsBase> FScanOptions;
  // Set by the scanner; called on the worker thread.
  std::function<void(const TScanInfo&)> FOnScanProgress;

  // The whole scan, on the worker thread.
  void Execute();

 protected:
  virtual void Initialize() {}
  virtual void Finalize() {}
  // Adds the folder's items to FItems. The base finds nothing.
  virtual void ScanFolder(TFolderBase* AFolder);
  // Duplicate order; 0 means "duplicates". The base compares sizes.
  virtual int CompareItems(const TItemBase& Left, const TItemBase& Right);
  void DoScanProgress();
  void SortItems();

 private:
  void BuildFolderSet();
};

// A library scanner. Created by the engine for its picture mode; one scan at a time.
class TScannerBase {
 public:
  explicit TScannerBase(std::unique_ptr<TScanOptionsBase> AOptions);
  virtual ~TScannerBase();
  TScannerBase(const TScannerBase&) = delete;
  TScannerBase& operator=(const TScannerBase&) = delete;

  // Makes a scanner ready for use: constructs it, then runs AfterCreate and BuildFoldersTree on the finished
  // object (a constructor cannot reach an override). A failing BuildFoldersTree fails the creation. The
  // pointer's deleter is Destroy, so BeforeDestroy runs however the last owner lets go.
  template <class T, class... Args>
  static std::shared_ptr<T> Create(Args&&... AArgs) {
    std::shared_ptr<T> Scanner(new T(std::forward<Args>(AArgs)...), [](T* P) { Destroy(P); });
    TScannerBase* Base = Scanner.get();
    Base->AfterCreate();
    Base->BuildFoldersTree();
    return Scanner;
  }
  // Stops a running scan, frees the options, the folder lists, the tree and the items, calls BeforeDestroy,
  // then deletes the scanner.
  static void Destroy(TScannerBase* AScanner);

  TScanInfo FScanInfo;        // progress as last relayed from the scan thread
  TSummaryInfo FSummaryInfo;  // summary of the last finished scan
  std::unique_ptr<TScanOptionsBase> FScanOptions;
  TFolders FScanFolders;
  TFolders FExcludeFolders;
  std::unique_ptr<TFolderRoot> FRootFolder;
  TScanProgress FOnScanProgress;
  TScannerNotifyEvent FOnScanComplete;
  TItems FItems;

  // Pickers of the library folder tree; set by the user interface. Null when the user cancels.
  using TFolderPicker = std::function<TFolderBase*(TScannerBase* AScanner)>;
  static void SetFolderPicker(TFolderPicker APicker);

  void StartScan();
  void TerminateScan();
  void CancelScan();
  // True while a scan thread runs or its hand-over is pending.
  bool IsScanning() const { return fScanning; }

  virtual TFolderBase* AddScanFolderFromDialog();
  virtual TFolderBase* AddExcludeFolderFromDialog();
  virtual void SetScanFolderPaths(const QStringList& APaths);
  void SetExcludeFolderPaths(const QStringList& APaths);
  void GetScanFolderPaths(QStringList& APaths) const;
  void GetExcludeFolderPaths(QStringList& APaths) const;

  virtual bool DeleteItem(TItemBase* AItem);
  virtual void MoveItem(TItemBase* AItem, TFolderBase* ADestFolder);
  virtual bool CanDisplayItems() { return false; }
  virtual void DisplayItem(TItemBase*) {}
  virtual bool CanDisplayFolders() { return false; }
  virtual void DisplayFolder(TFolderBase*) {}
  virtual bool CanDisplayTrash() { return false; }
  virtual void DisplayTrash() {}
  virtual bool CanPreviewFile() { return false; }
  virtual QString GetPreviewFilePath(TItemBase*) { return {}; }

  // Builds the folder tree anew and keeps the selection: the scan and exclude paths, and every item's folder
  // (by the folder's id). Items whose folder is gone are dropped and the summary is counted again.
  void RefreshFoldersTree();

  TFolderBase* FindFolderById(const QString& AId) const;
  TFolderBase* FindFolderByPath(const QString& APath) const;

 protected:
  // Hooks of the scanner's life for descendants: AfterCreate runs once the object is whole, before its tree is
  // built; BeforeDestroy runs after the scanner's own objects are gone, while the descendant still exists.
  virtual void AfterCreate() {}
  virtual void BeforeDestroy() {}
  // Fills FRootFolder; called by Create after AfterCreate, and by RefreshFoldersTree.
  virtual void BuildFoldersTree() = 0;
  virtual std::unique_ptr<TScanThreadBase> CreateScanThread();

 private:
  void DoScanProgress(const TScanInfo& AInfo);
  void DoScanThreadTerminate();
  void JoinThread();
  void StopWorker();

  std::unique_ptr<TUiThreadPoster> fPoster;
  std::unique_ptr<TScanThreadBase> FScanThread;
  std::thread fWorker;
  bool fScanning = false;
};
