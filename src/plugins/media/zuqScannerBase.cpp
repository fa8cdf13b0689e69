#include "plugins/media/zuqScannerBase.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>

std::atomic<bool> ScanStopFlag{false};

TUiThreadPoster::TUiThreadPoster() : fState(std::make_shared<TState>()), fContext(new QObject) {
  if (QCoreApplication* App = QCoreApplication::instance()) fContext->moveToThread(App->thread());
}

TUiThreadPoster::~TUiThreadPoster() {
  fState->Alive = false;
  // A QObject may only be deleted directly on its own thread; elsewhere its event loop deletes it, and the
  // calls still queued for it find the owner gone.
  if (fContext->thread() == QThread::currentThread())
    delete fContext;
  else
    fContext->deleteLater();
}

void TUiThreadPoster::Post(std::function<void()> ACall) {
  QMetaObject::invokeMethod(
      fContext,
      [State = fState, Call = std::move(ACall)]() {
        if (State->Alive) Call();
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------------------------
// Folders

TFolderBase::TFolderBase(const QString& AName, const QString& AId) : FId(AId), FName(AName) {}

TFolderBase::~TFolderBase() = default;

TFolderBase* TFolderBase::AddChild(std::unique_ptr<TFolderBase> AChild) {
  if (!AChild) return nullptr;
  AChild->FParent = this;
  FChilds.push_back(std::move(AChild));
  return FChilds.back().get();
}

TFolderBase* TFolderBase::GetChild(int AIndex) const {
  if (AIndex < 0 || AIndex >= ChildCount()) return nullptr;
  return FChilds[static_cast<std::size_t>(AIndex)].get();
}

QString TFolderBase::GetFolderPath() const {
  QString Path;
  for (const TFolderBase* F = this; F && F->FParent; F = F->FParent) Path.prepend(F->FName + QLatin1Char('\\'));
  return Path;
}

void TFolders::Add(TFolderBase* AFolder) {
  if (AFolder && !Contains(AFolder)) fList.push_back(AFolder);
}

void TFolders::Remove(TFolderBase* AFolder) { fList.erase(std::remove(fList.begin(), fList.end(), AFolder), fList.end()); }

bool TFolders::Contains(TFolderBase* AFolder) const {
  return std::find(fList.begin(), fList.end(), AFolder) != fList.end();
}

bool TItems::AddIfUnique(const TItemBasePtr& AItem) {
  if (!AItem) return false;
  // The ids are kept in a set beside the list, so a library of many pictures is read in linear time. Items
  // appended through Add or List are indexed here; a list that got shorter is indexed anew.
  if (fIndexed > fList.size()) {
    fIds.clear();
    fIndexed = 0;
  }
  for (; fIndexed < fList.size(); ++fIndexed) fIds.insert(fList[fIndexed]->FItemId);
  if (fIds.contains(AItem->FItemId)) return false;
  fIds.insert(AItem->FItemId);
  fList.push_back(AItem);
  ++fIndexed;
  return true;
}

void TScanOptionsBase::Assign(const TScanOptionsBase& ASource) {
  FScanInSubFolders = ASource.FScanInSubFolders;
  FCaseSensitive = ASource.FCaseSensitive;
}

std::unique_ptr<TScanOptionsBase> TScanOptionsBase::Clone() const {
  auto Copy = std::make_unique<TScanOptionsBase>();
  Copy->Assign(*this);
  return Copy;
}

// ---------------------------------------------------------------------------------------------------------------
// Scan thread

TScanThreadBase::TScanThreadBase(TScannerBase* AScanner)
    : FScanner(AScanner), FScanOptions(AScanner->FScanOptions ? AScanner->FScanOptions->Clone() : nullptr) {
  if (!FScanOptions) FScanOptions = std::make_unique<TScanOptionsBase>();
  BuildFolderSet();
}

TScanThreadBase::~TScanThreadBase() = default;

namespace {
void AddWithDescendants(TFolders& ASet, TFolderBase* AFolder) {
  for (int I = 0; I < AFolder->ChildCount(); ++I) {
    TFolderBase* Child = AFolder->GetChild(I);
    ASet.Add(Child);
    AddWithDescendants(ASet, Child);
  }
}
void RemoveWithDescendants(TFolders& ASet, TFolderBase* AFolder) {
  for (int I = 0; I < AFolder->ChildCount(); ++I) {
    TFolderBase* Child = AFolder->GetChild(I);
    ASet.Remove(Child);
    RemoveWithDescendants(ASet, Child);
  }
}
}  // namespace

// Runs on the creating thread, so the worker never reads the scanner's lists.
void TScanThreadBase::BuildFolderSet() {
  const bool Sub = FScanOptions->FScanInSubFolders;
  for (TFolderBase* F : FScanner->FScanFolders) {
    FScanFolders.Add(F);
    if (Sub) AddWithDescendants(FScanFolders, F);
  }
  for (TFolderBase* F : FScanner->FExcludeFolders) {
    FScanFolders.Remove(F);
    if (Sub) RemoveWithDescendants(FScanFolders, F);
  }
}

void TScanThreadBase::ScanFolder(TFolderBase*) {}

int TScanThreadBase::CompareItems(const TItemBase& Left, const TItemBase& Right) {
  return Left.FSize < Right.FSize ? -1 : (Left.FSize > Right.FSize ? 1 : 0);
}

void TScanThreadBase::DoScanProgress() {
  if (FOnScanProgress) FOnScanProgress(FScanInfo);
}

void TScanThreadBase::SortItems() {
  auto& L = FItems.List();
  FSummaryInfo.TotalItemsCount = static_cast<int>(L.size());
  std::stable_sort(L.begin(), L.end(),
                   [this](const TItemBasePtr& A, const TItemBasePtr& B) { return CompareItems(*A, *B) < 0; });
  std::vector<TItemBasePtr> Kept;
  int Group = 0;
  std::size_t RunStart = 0;
  for (std::size_t I = 1; I <= L.size(); ++I) {
    if (I < L.size() && CompareItems(*L[I - 1], *L[I]) == 0) continue;
    const std::size_t RunLen = I - RunStart;
    if (RunLen > 1) {
      ++Group;
      FSummaryInfo.OriginalItemsCount += 1;
      FSummaryInfo.DuplicateItemsCount += static_cast<int>(RunLen - 1);
      for (std::size_t K = RunStart; K < I; ++K) {
        L[K]->FDuplicateGroup = Group;
        if (K == RunStart)
          FSummaryInfo.OriginalItemsSize += L[K]->FSize;
        else
          FSummaryInfo.DuplicateItemsSize += L[K]->FSize;
        Kept.push_back(L[K]);
      }
    }
    RunStart = I;
  }
  auto FolderPath = [](const TItemBase& I) { return I.FFolder ? I.FFolder->GetFolderPath() : QString(); };
  std::stable_sort(Kept.begin(), Kept.end(), [&](const TItemBasePtr& A, const TItemBasePtr& B) {
    if (A->FDuplicateGroup != B->FDuplicateGroup) return A->FDuplicateGroup < B->FDuplicateGroup;
    const int C = FolderPath(*A).compare(FolderPath(*B), Qt::CaseInsensitive);
    if (C != 0) return C < 0;
    // Newest first; times within one millisecond count as equal.
    const double Ms = 1.0 / 86400000.0;
    if (std::fabs(A->FDate - B->FDate) < Ms) return false;
    return A->FDate > B->FDate;
  });
  L.swap(Kept);
}

void TScanThreadBase::Execute() {
  // The stop flag was cleared by StartScan: a stop asked for before this thread got going still counts.
  FScanInfo.Status = ssScanning;
  try {
    Initialize();
    for (TFolderBase* F : FScanFolders) {
      if (ScanStopFlag) break;
      FScanInfo.ScanPath = F->GetFolderPath();
      ScanFolder(F);
    }
    FScanInfo.Status = ssProcessing;
    SortItems();
  } catch (...) {
    // A failing library or grouping ends the scan with nothing found; the end is still reported.
    FSummaryInfo.Clear();
    FItems.Clear();
  }
  try {
    Finalize();
  } catch (...) {
  }
  FScanInfo.Status = ssBuildingList;
}

// ---------------------------------------------------------------------------------------------------------------
// Scanner

namespace {
std::mutex PickerLock;
TScannerBase::TFolderPicker& Picker() {
  static TScannerBase::TFolderPicker P;
  return P;
}
}  // namespace

void TScannerBase::SetFolderPicker(TFolderPicker APicker) {
  std::lock_guard<std::mutex> Guard(PickerLock);
  Picker() = std::move(APicker);
}

TScannerBase::TScannerBase(std::unique_ptr<TScanOptionsBase> AOptions)
    : FScanOptions(AOptions ? std::move(AOptions) : std::make_unique<TScanOptionsBase>()),
      FRootFolder(std::make_unique<TFolderRoot>()),
      fPoster(std::make_unique<TUiThreadPoster>()) {}

TScannerBase::~TScannerBase() {
  StopWorker();
  // Pending events die with the poster, before the folders and items they would touch.
  fPoster.reset();
}

void TScannerBase::StopWorker() {
  if (fWorker.joinable()) {
    ScanStopFlag = true;
    fWorker.join();
  }
}

void TScannerBase::Destroy(TScannerBase* AScanner) {
  if (!AScanner) return;
  // The worker reads the tree and the options: it ends before they go.
  AScanner->StopWorker();
  AScanner->FScanOptions.reset();
  AScanner->FScanFolders.Clear();
  AScanner->FExcludeFolders.Clear();
  AScanner->FRootFolder.reset();
  try {
    AScanner->FItems.Clear();
  } catch (...) {
  }
  AScanner->BeforeDestroy();
  delete AScanner;
}

void TScannerBase::JoinThread() {
  if (fWorker.joinable()) fWorker.join();
}

std::unique_ptr<TScanThreadBase> TScannerBase::CreateScanThread() { return std::make_unique<TScanThreadBase>(this); }

void TScannerBase::StartScan() {
  // A previous scan's thread has ended before its hand-over ran; make sure it is gone.
  JoinThread();
  ScanStopFlag = false;
  FScanInfo.Clear();
  FScanInfo.Status = ssScanning;
  FSummaryInfo.Clear();
  FScanThread = CreateScanThread();
  TUiThreadPoster* Poster = fPoster.get();
  FScanThread->FOnScanProgress = [this, Poster](const TScanInfo& AInfo) {
    Poster->Post([this, AInfo]() { DoScanProgress(AInfo); });
  };
  fScanning = true;
  TScanThreadBase* Thread = FScanThread.get();
  fWorker = std::thread([this, Thread, Poster]() {
    Thread->Execute();
    Poster->Post([this]() { DoScanThreadTerminate(); });
  });
}

void TScannerBase::TerminateScan() { ScanStopFlag = true; }

void TScannerBase::CancelScan() { ScanStopFlag = true; }

void TScannerBase::DoScanProgress(const TScanInfo& AInfo) {
  FScanInfo = AInfo;
  if (FOnScanProgress) FOnScanProgress(this, FScanInfo);
}

void TScannerBase::DoScanThreadTerminate() {
  JoinThread();
  FItems.Clear();
  if (FScanThread) {
    for (const auto& Item : FScanThread->FItems) FItems.Add(Item);
    FSummaryInfo = FScanThread->FSummaryInfo;
    FScanThread.reset();
  }
  fScanning = false;
  if (FOnScanComplete) FOnScanComplete(this);
}

TFolderBase* TScannerBase::AddScanFolderFromDialog() {
  TFolderPicker P;
  {
    std::lock_guard<std::mutex> Guard(PickerLock);
    P = Picker();
  }
  TFolderBase* F = P ? P(this) : nullptr;
  if (!F || FScanFolders.Contains(F)) return nullptr;
  FScanFolders.Add(F);
  return F;
}

TFolderBase* TScannerBase::AddExcludeFolderFromDialog() {
  TFolderPicker P;
  {
    std::lock_guard<std::mutex> Guard(PickerLock);
    P = Picker();
  }
  TFolderBase* F = P ? P(this) : nullptr;
  if (!F || FExcludeFolders.Contains(F)) return nullptr;
  FExcludeFolders.Add(F);
  return F;
}

void TScannerBase::SetScanFolderPaths(const QStringList& APaths) {
  for (const QString& P : APaths) FScanFolders.Add(FindFolderByPath(P));
}

void TScannerBase::SetExcludeFolderPaths(const QStringList& APaths) {
  for (const QString& P : APaths) FExcludeFolders.Add(FindFolderByPath(P));
}

void TScannerBase::GetScanFolderPaths(QStringList& APaths) const {
  APaths.clear();
  for (TFolderBase* F : FScanFolders) APaths.append(F->GetFolderPath());
}

void TScannerBase::GetExcludeFolderPaths(QStringList& APaths) const {
  APaths.clear();
  for (TFolderBase* F : FExcludeFolders) APaths.append(F->GetFolderPath());
}

bool TScannerBase::DeleteItem(TItemBase* AItem) {
  if (!AItem) return false;
  AItem->FIsDeleted = true;
  AItem->FIsChecked = false;
  return true;
}

void TScannerBase::MoveItem(TItemBase* AItem, TFolderBase* ADestFolder) {
  if (!AItem) return;
  AItem->FIsDeleted = true;
  AItem->FIsChecked = false;
  AItem->FFolder = ADestFolder;
}

void TScannerBase::RefreshFoldersTree() {
  QStringList Scan, Exclude;
  GetScanFolderPaths(Scan);
  GetExcludeFolderPaths(Exclude);
  FScanFolders.Clear();
  FExcludeFolders.Clear();
  std::vector<QString> FolderIds;
  for (const auto& Item : FItems) FolderIds.push_back(Item->FFolder ? Item->FFolder->FId : QString());
  FRootFolder = std::make_unique<TFolderRoot>();
  BuildFoldersTree();
  auto& L = FItems.List();
  int Dropped = 0;
  for (int I = static_cast<int>(L.size()) - 1; I >= 0; --I) {
    TFolderBase* F = FindFolderById(FolderIds[static_cast<std::size_t>(I)]);
    if (F && F != FRootFolder.get()) {
      L[static_cast<std::size_t>(I)]->FFolder = F;
    } else {
      L.erase(L.begin() + I);
      ++Dropped;
    }
  }
  // The counts follow the items that are left: the first item of each group is its original.
  const int Total = FSummaryInfo.TotalItemsCount - Dropped;
  FSummaryInfo.Clear();
  FSummaryInfo.TotalItemsCount = std::max(Total, 0);
  int LastGroup = 0;
  for (const auto& Item : L) {
    if (Item->FDuplicateGroup != LastGroup) {
      ++FSummaryInfo.OriginalItemsCount;
      FSummaryInfo.OriginalItemsSize += Item->FSize;
      LastGroup = Item->FDuplicateGroup;
    } else {
      ++FSummaryInfo.DuplicateItemsCount;
      FSummaryInfo.DuplicateItemsSize += Item->FSize;
    }
  }
  SetScanFolderPaths(Scan);
  SetExcludeFolderPaths(Exclude);
}

namespace {
TFolderBase* FindById(TFolderBase* AFolder, const QString& AId) {
  if (AFolder->FId == AId) return AFolder;
  for (int I = 0; I < AFolder->ChildCount(); ++I)
    if (TFolderBase* F = FindById(AFolder->GetChild(I), AId)) return F;
  return nullptr;
}
}  // namespace

TFolderBase* TScannerBase::FindFolderById(const QString& AId) const { return FindById(FRootFolder.get(), AId); }

TFolderBase* TScannerBase::FindFolderByPath(const QString& APath) const {
  TFolderBase* Current = FRootFolder.get();
  const QStringList Parts = APath.split(QLatin1Char('\\'));
  for (int I = 0; I < Parts.size(); ++I) {
    if (I == Parts.size() - 1 && Parts[I].isEmpty()) break;  // a trailing "\" gives no empty last part
    TFolderBase* Next = nullptr;
    for (int C = 0; C < Current->ChildCount(); ++C)
      if (Current->GetChild(C)->FName == Parts[I]) {
        Next = Current->GetChild(C);
        break;
      }
    if (!Next) return nullptr;
    Current = Next;
  }
  return Current;
}
