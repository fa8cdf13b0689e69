/*
 * Provides the fakes that the scanner tests drive: a thread-safe call log, a wait loop that keeps
 * Qt events flowing, an in-memory folder tree behind the file-system plug-in interface, scripted
 * mail and contact scan engines, and a picture scanner fed from a list. Most calls append a line
 * to Log, so tests can check both results and the order of calls. Failures are scripted through
 * fields such as FailingFolder, FailMessage, ConnectError, StartError, DeleteFails and the picker
 * answers, which decide what the next call returns or throws. Scan engines keep their results in
 * Rows and report them only once Deliver has run.
 */
#include "support/FakePlugins.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <stdexcept>

namespace twinlark::test {

// ------------------------------------------------------------------------------------------------------------
// CallLog

void CallLog::Add(const QString& Call) {
  // The mutex lets scan threads and the test thread log at the same time.
  std::lock_guard<std::mutex> Guard(fLock);
  fCalls.append(Call);
}

QStringList CallLog::Calls() const {
  std::lock_guard<std::mutex> Guard(fLock);
  // Returns a copy made under the lock, so the caller can iterate while other threads keep
  // logging.
  return fCalls;
}

int CallLog::Count(const QString& Prefix) const {
  std::lock_guard<std::mutex> Guard(fLock);
  int N = 0;
  for (const QString& C : fCalls)
    if (C.startsWith(Prefix)) ++N;
  return N;
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> Guard(fLock);
  fCalls.clear();
}

bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs) {
  QDeadlineTimer Deadline(TimeoutMs);
  // Each pass processes queued events for up to 10 ms and then sleeps 1 ms, so posted deliveries
  // and queued signals run while the condition is polled.
  while (!Done() && !Deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  // A last processEvents and check let a condition met right at the deadline still count.
  QCoreApplication::processEvents();
  return Done();
}

// ------------------------------------------------------------------------------------------------------------
// Virtual tree

void FakeVirtualFile::SetData(TVirtualFileCachePtr aData) {
  std::lock_guard<std::mutex> Guard(fLock);
  // SetDataCalls counts every store, including one that passes the same cache again.
  ++SetDataCalls;
  fData = std::move(aData);
}

TVirtualFileCachePtr FakeVirtualFile::GetData() const {
  std::lock_guard<std::mutex> Guard(fLock);
  return fData;
}

FakeFsPluginBase::FakeFsPluginBase(std::uint8_t aScannerType, QChar aSeparator)
    : Type(aScannerType), fSep(aSeparator), fRoot(std::make_shared<FakeVirtualFolder>()) {
  // The root's display path is the separator alone, and every folder path below it ends with the
  // separator.
  fRoot->Path = QString(fSep);
}

FakeFolderPtr FakeFsPluginBase::AddFolder(const QString& RelPath) {
  FakeFolderPtr Current = fRoot;
  // Empty parts are skipped, so "" and "/" give the root and "A//B" equals "A/B". With separator
  // '\', "A/B" makes "\A\" and then "\A\B\".
  for (const QString& Part : RelPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    FakeFolderPtr Next;
    for (const auto& Sub : Current->SubFolders)
      if (Sub->Name == Part) Next = Sub;
    if (!Next) {
      Next = std::make_shared<FakeVirtualFolder>();
      Next->Name = Part;
      Next->Path = Current->Path + Part + fSep;
      Next->Parent = Current;
      Current->SubFolders.push_back(Next);
    }
    Current = Next;
  }
  return Current;
}

FakeFilePtr FakeFsPluginBase::AddFile(const QString& FolderRelPath, const QString& Name, std::int64_t Size,
                                      TDateTime Modified, std::uint32_t Uid) {
  // Missing folders on the way are created.
  FakeFolderPtr Folder = AddFolder(FolderRelPath);
  auto File = std::make_shared<FakeVirtualFile>();
  File->Name = Name;
  File->Folder = Folder;
  File->Size = Size;
  File->Modified = Modified;
  File->Uid = Uid;
  Folder->Files.push_back(File);
  return File;
}

namespace {
// Walks pre-order and depth first: a folder comes before its sub-folders, and each list is visited
// in insertion order.
void CollectFolders(const FakeFolderPtr& F, std::vector<FakeFolderPtr>& Out) {
  Out.push_back(F);
  for (const auto& S : F->SubFolders) CollectFolders(S, Out);
}
}  // namespace

FakeFolderPtr FakeFsPluginBase::FindFolder(const QString& DisplayPath) const {
  std::vector<FakeFolderPtr> All;
  CollectFolders(fRoot, All);
  // Returns the first folder in that order with the exact display path, or nullptr when there is
  // none.
  for (const auto& F : All)
    if (F->Path == DisplayPath) return F;
  return nullptr;
}

std::vector<FakeFilePtr> FakeFsPluginBase::AllFiles() const {
  std::vector<FakeFolderPtr> All;
  CollectFolders(fRoot, All);
  std::vector<FakeFilePtr> Files;
  for (const auto& F : All) Files.insert(Files.end(), F->Files.begin(), F->Files.end());
  return Files;
}

// Compares by pointer, so a folder from another tree is not contained even when its path is equal.
bool FakeFsPluginBase::Contains(const FakeVirtualFolder* aFolder) const {
  std::vector<FakeFolderPtr> All;
  CollectFolders(fRoot, All);
  for (const auto& F : All)
    if (F.get() == aFolder) return true;
  return false;
}

FakeVirtualFile* FakeFsPluginBase::AsFake(const IVirtualFilePtr& aFile) {
  return dynamic_cast<FakeVirtualFile*>(aFile.get());
}

FakeVirtualFolder* FakeFsPluginBase::AsFake(const IVirtualFolderPtr& aFolder) {
  return dynamic_cast<FakeVirtualFolder*>(aFolder.get());
}

void FakeFsPluginBase::CheckFailing(const IVirtualFolderPtr& aFolder) {
  // Only the folder with exactly this display path fails. Its sub-folders are listed normally when
  // reached by their own paths.
  if (!FailingFolder.isEmpty() && aFolder && aFolder->DisplayPath() == FailingFolder)
    throw EScannerPluginError(QStringLiteral("Fake failure in ") + FailingFolder);
}

std::uint8_t FakeFsPluginBase::GetMediaInfo(const IVirtualFilePtr& aFile) {
  // A negative MediaInfo defers to the base class. A value from 0 to 255 is returned as given.
  return MediaInfo >= 0 ? static_cast<std::uint8_t>(MediaInfo) : TScannerPlugin::GetMediaInfo(aFile);
}

void FakeFsPluginBase::Cleanup() {
  Log.Add(QStringLiteral("Cleanup"));
  TScannerPlugin::Cleanup();
}

bool FakeFsPluginBase::VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) {
  // The call is logged before CheckFailing, so a failing call still appears in the log.
  Log.Add(QStringLiteral("VirtualFolderExists ") + (aVirtualFolder ? aVirtualFolder->DisplayPath() : QString()));
  CheckFailing(aVirtualFolder);
  const FakeVirtualFolder* F = AsFake(aVirtualFolder);
  return F && Contains(F);
}

bool FakeFsPluginBase::VirtualFileExists(const IVirtualFilePtr& aVirtualFile) {
  const FakeVirtualFile* F = AsFake(aVirtualFile);
  // A file in the trash counts as missing.
  return F && F->Exists && !F->InTrash;
}

TVirtualFolderList FakeFsPluginBase::GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  Log.Add(QStringLiteral("GetVirtualSubFolders ") + (aVirtualFolder ? aVirtualFolder->DisplayPath() : QString()));
  CheckFailing(aVirtualFolder);
  TVirtualFolderList List;
  if (const FakeVirtualFolder* F = AsFake(aVirtualFolder))
    for (const auto& S : F->SubFolders) List.push_back(S);
  return List;
}

TVirtualFileList FakeFsPluginBase::GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) {
  Log.Add(QStringLiteral("GetVirtualFiles ") + (aVirtualFolder ? aVirtualFolder->DisplayPath() : QString()));
  CheckFailing(aVirtualFolder);
  TVirtualFileList List;
  if (const FakeVirtualFolder* F = AsFake(aVirtualFolder))
    for (const auto& File : F->Files)
      if (File->Exists && !File->InTrash) List.push_back(File);
  return List;
}

IVirtualFolderPtr FakeFsPluginBase::VirtualFolderFromPath(const QString& aPath) {
  Log.Add(QStringLiteral("VirtualFolderFromPath ") + aPath);
  // Takes an exact display path, such as "\A\B\" for separator '\'.
  return FindFolder(aPath);
}

bool FakeFsPluginBase::SelectVirtualFolder(const QString& aTitle, const QString&, bool, const IVirtualFolderPtr&,
                                           IVirtualFolderPtr& aUserDir) {
  Log.Add(QStringLiteral("SelectVirtualFolder ") + aTitle);
  // With PickerResult false, aUserDir is cleared.
  aUserDir = PickerResult ? PickerAnswer : nullptr;
  return PickerResult;
}

QString FakeFsPluginBase::GetColumnName(int aColIndex) {
  // Column 0 is the name and column 1 the size; any other index names nothing.
  return aColIndex == 0 ? QStringLiteral("Name") : (aColIndex == 1 ? QStringLiteral("Size") : QString());
}

QString FakeFsPluginBase::GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  return GetColumnValueAsVariant(aVirtualFile, aColIndex).toString();
}

QVariant FakeFsPluginBase::GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  const FakeVirtualFile* F = AsFake(aVirtualFile);
  if (!F) return {};
  if (aColIndex == 0) return F->Name;
  // The size is returned as qlonglong, so its string form is the decimal number.
  if (aColIndex == 1) return QVariant::fromValue<qlonglong>(F->Size);
  return {};
}

// ------------------------------------------------------------------------------------------------------------
// FakeFsPlugin

FakeFsPlugin::FakeFsPlugin(std::uint8_t aScannerType, QChar aSeparator) : FakeFsPluginBase(aScannerType, aSeparator) {}

QString FakeFsPlugin::GetFileName(const IVirtualFilePtr& aFile) {
  const FakeVirtualFile* F = AsFake(aFile);
  return F ? F->Name : QString();
}

std::int64_t FakeFsPlugin::GetFileSize(const IVirtualFilePtr& aFile) {
  Log.Add(QStringLiteral("GetFileSize ") + aFile->DisplayName());
  // The first call fills the plug-in's cache for the file. Later calls return the cached size even
  // if the fake's Size has changed. A non-fake file caches 0.
  const TVirtualFileCachePtr Cache = FileCache(aFile);
  if (!Cache->SizeValid()) {
    const FakeVirtualFile* F = AsFake(aFile);
    Cache->SetSize(F ? F->Size : 0);
  }
  return Cache->Size;
}

TDateTime FakeFsPlugin::GetFileModifiedDateTime(const IVirtualFilePtr& aFile) {
  const TVirtualFileCachePtr Cache = FileCache(aFile);
  // The date is filled once per cache, so a current time chosen on the first call is kept by later
  // calls.
  if (!Cache->DateValid()) {
    const FakeVirtualFile* F = AsFake(aFile);
    // A source that has no time for a file gives the current time, as the cloud plug-ins do.
    const TDateTime T = F ? F->Modified : 0.0;
    Cache->SetDate(T == 0.0 ? NowAsDateTime() : T);
  }
  return Cache->ModifiedDateTime;
}

std::uint32_t FakeFsPlugin::GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) {
  Log.Add(QStringLiteral("GetVirtualFileUID ") + aVirtualFile->DisplayName());
  const FakeVirtualFile* F = AsFake(aVirtualFile);
  // A non-fake file gets UID 0.
  return F ? F->Uid : 0;
}

bool FakeFsPlugin::IsVirtualFolderInTrash(const IVirtualFolderPtr& aVirtualFolder) {
  const FakeVirtualFolder* F = AsFake(aVirtualFolder);
  return F && F->InTrash;
}

bool FakeFsPlugin::IsVirtualFileInTrash(const IVirtualFilePtr& aVirtualFile) {
  const FakeVirtualFile* F = AsFake(aVirtualFile);
  return F && F->InTrash;
}

bool FakeFsPlugin::MoveToTrash(const IVirtualFilePtr& aVirtualFile) {
  Log.Add(QStringLiteral("MoveToTrash ") + aVirtualFile->DisplayName());
  FakeVirtualFile* F = AsFake(aVirtualFile);
  // The move is refused when FailMessage is set, the file was removed or it is already in the
  // trash. A refusal returns false without throwing.
  if (!F || !FailMessage.isEmpty() || !F->Exists || F->InTrash) return false;
  F->InTrash = true;
  return true;
}

bool FakeFsPlugin::MoveToTrash(const IVirtualFolderPtr& aVirtualFolder) {
  Log.Add(QStringLiteral("MoveFolderToTrash ") + aVirtualFolder->DisplayPath());
  FakeVirtualFolder* F = AsFake(aVirtualFolder);
  // Unlike the file case, a folder already in the trash is trashed again and reports true.
  if (!F || !FailMessage.isEmpty()) return false;
  F->InTrash = true;
  return true;
}

bool FakeFsPlugin::RestoreFromTrash(const IVirtualFilePtr& aVirtualFile) {
  Log.Add(QStringLiteral("RestoreFromTrash ") + aVirtualFile->DisplayName());
  FakeVirtualFile* F = AsFake(aVirtualFile);
  // Only an item in the trash can be restored.
  if (!F || !FailMessage.isEmpty() || !F->InTrash) return false;
  F->InTrash = false;
  return true;
}

bool FakeFsPlugin::RestoreFromTrash(const IVirtualFolderPtr& aVirtualFolder) {
  Log.Add(QStringLiteral("RestoreFolderFromTrash ") + aVirtualFolder->DisplayPath());
  FakeVirtualFolder* F = AsFake(aVirtualFolder);
  if (!F || !FailMessage.isEmpty() || !F->InTrash) return false;
  F->InTrash = false;
  return true;
}

namespace {
const char* OperationName(TVirtualFileOperation aOp) {
  switch (aOp) {
    case vfoDelete: return "Delete";
    case vfoRename: return "Rename";
    case vfoMove: return "Move";
    case vfoCopy: return "Copy";
    case vfoSymLink: return "SymLink";
  }
  // This is reached for a value outside the five listed, and the log then shows "?".
  return "?";
}
}  // namespace

bool FakeFsPlugin::PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                                    const IVirtualFilePtr& aDestination, QString& aError) {
  // The call is logged before any check, so refused operations appear too. A missing destination
  // shows as "nil".
  Log.Add(QStringLiteral("PerformOperation %1 %2 -> %3")
              .arg(QLatin1String(OperationName(aOperation)), aSource ? aSource->DisplayName() : QString(),
                   aDestination ? aDestination->DisplayName() : QStringLiteral("nil")));
  // FailMessage overrides every other check and is handed back as the error.
  if (!FailMessage.isEmpty()) {
    aError = FailMessage;
    return false;
  }
  FakeVirtualFile* F = AsFake(aSource);
  if (!F || !F->Exists) {
    aError = QStringLiteral("File not found");
    return false;
  }
  // This overload only deletes; rename and move go through the folder overload.
  if (aOperation != vfoDelete) {
    aError = QStringLiteral("Operation not supported");
    return false;
  }
  // Exists is cleared before the file leaves its folder, so holders of the pointer see it as gone.
  // The folder's list drops it by pointer.
  F->Exists = false;
  if (FakeFolderPtr Folder = F->Folder.lock())
    std::erase_if(Folder->Files, [F](const FakeFilePtr& P) { return P.get() == F; });
  return true;
}

bool FakeFsPlugin::PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                                    const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
                                    QString& aError) {
  Log.Add(QStringLiteral("PerformOperation %1 %2 -> %3 %4")
              .arg(QLatin1String(OperationName(aOperation)), aSource ? aSource->DisplayName() : QString(),
                   aDestination ? aDestination->DisplayPath() : QStringLiteral("nil"), aNewSourcePath));
  if (!FailMessage.isEmpty()) {
    aError = FailMessage;
    return false;
  }
  FakeVirtualFile* F = AsFake(aSource);
  if (!F || !F->Exists) {
    aError = QStringLiteral("File not found");
    return false;
  }
  // aNewSourcePath is taken as the whole new name, not as a path.
  if (aOperation == vfoRename) {
    if (aNewSourcePath.isEmpty()) {
      aError = QStringLiteral("Empty name");
      return false;
    }
    F->Name = aNewSourcePath;
    return true;
  }
  if (aOperation == vfoMove) {
    FakeFolderPtr Dest;
    // The destination is first looked up by the fake folder's display path in this tree, and then
    // by aNewSourcePath read as a display path.
    if (auto* D = AsFake(aDestination)) Dest = FindFolder(D->Path);
    if (!Dest) Dest = FindFolder(aNewSourcePath);
    if (!Dest) {
      aError = QStringLiteral("Folder not found");
      return false;
    }
    FakeFolderPtr From = F->Folder.lock();
    // Moving into the same folder succeeds without any change.
    if (From == Dest) return true;
    // Keep holds the shared pointer, so the file outlives its removal from the old list.
    FakeFilePtr Keep;
    if (From) {
      for (const auto& P : From->Files)
        if (P.get() == F) Keep = P;
      std::erase_if(From->Files, [F](const FakeFilePtr& P) { return P.get() == F; });
    }
    // A file whose folder is gone, or whose folder does not list it, counts as not found.
    if (!Keep) {
      aError = QStringLiteral("File not found");
      return false;
    }
    Keep->Folder = Dest;
    Dest->Files.push_back(Keep);
    return true;
  }
  // Delete goes through the other overload, which logs a second line for the same call.
  if (aOperation == vfoDelete) return PerformOperation(vfoDelete, aSource, IVirtualFilePtr{}, aError);
  aError = QStringLiteral("Operation not supported");
  return false;
}

// ------------------------------------------------------------------------------------------------------------
// FakeBridgedFsPlugin

FakeBridgedFsPlugin::FakeBridgedFsPlugin(std::uint8_t aScannerType, QChar aSeparator)
    : FakeFsPluginBase(aScannerType, aSeparator) {}

FakeFilePtr FakeBridgedFsPlugin::AddRealFile(const QString& FolderRelPath, const QString& RealFile) {
  // The name is the text after the last '/', or the whole string when there is none, so
  // "/tmp/x/a.jpg" gives "a.jpg".
  FakeFilePtr F = AddFile(FolderRelPath, RealFile.mid(RealFile.lastIndexOf(QLatin1Char('/')) + 1));
  F->RealPath = RealFile;
  return F;
}

QString FakeBridgedFsPlugin::GetRealPath(const IVirtualFolderPtr& aVirtualFolder) {
  const FakeVirtualFolder* F = AsFake(aVirtualFolder);
  return F ? F->RealPath : QString();
}

QString FakeBridgedFsPlugin::GetRealPath(const IVirtualFilePtr& aVirtualFile) {
  const FakeVirtualFile* F = AsFake(aVirtualFile);
  return F ? F->RealPath : QString();
}

std::uint32_t FakeBridgedFsPlugin::GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) {
  const FakeVirtualFile* F = AsFake(aVirtualFile);
  return F ? F->Uid : 0;
}

// ------------------------------------------------------------------------------------------------------------
// Mail and contact scanners

template <class Base>
FakeScanEnginePluginT<Base>::FakeScanEnginePluginT() : fPoster(std::make_unique<TUiThreadPoster>()) {}

template <class Base>
FakeScanEnginePluginT<Base>::~FakeScanEnginePluginT() = default;

template <class Base>
void FakeScanEnginePluginT<Base>::Connect() {
  Log.Add(QStringLiteral("Connect"));
  // A scripted ConnectError throws and leaves Connected as it was.
  if (!ConnectError.isEmpty()) throw EScannerNotAvailable(ConnectError);
  Connected = true;
}

template <class Base>
void FakeScanEnginePluginT<Base>::StartScan() {
  Log.Add(QStringLiteral("StartScan"));
  // StartError throws before the running check. A start while already running is logged and
  // ignored.
  if (!StartError.isEmpty()) throw EScannerNotAvailable(StartError);
  if (fRunning) return;
  fRunning = true;
  fCancelled = false;
  fTerminated = false;
  fHasResult = false;
  this->FItemsScanned = 0;
  // With AutoDeliver off, nothing is reported until Deliver runs. With it on, Deliver is posted
  // through fPoster.
  if (AutoDeliver) fPoster->Post([this]() { Deliver(); });
}

template <class Base>
void FakeScanEnginePluginT<Base>::Deliver() {
  // A cancelled or already delivered scan has fRunning false, so a late posted Deliver does
  // nothing.
  if (!fRunning) return;
  const int Count = static_cast<int>(Rows.size());
  // Makes one progress call per row, with its zero-based index and the row count (0 of 3, 1 of 3,
  // 2 of 3). A cancel or terminate stops the loop.
  for (int I = 0; I < Count && !fCancelled && !fTerminated; ++I) {
    ++this->FItemsScanned;
    if (this->FOnFolderProgress) this->FOnFolderProgress(this, Rows[static_cast<std::size_t>(I)].Data.Path, I, Count);
  }
  fRunning = false;
  // A cancelled scan leaves no result and makes no completion call. A terminated scan still
  // completes, and GetCount then reports every row.
  if (fCancelled) return;
  fHasResult = true;
  if (this->FOnScanComplete) this->FOnScanComplete(this);
}

template <class Base>
void FakeScanEnginePluginT<Base>::CancelScan() {
  Log.Add(QStringLiteral("CancelScan"));
  fCancelled = true;
  // Clearing fRunning makes a pending Deliver return at once.
  fRunning = false;
}

template <class Base>
void FakeScanEnginePluginT<Base>::TerminateScan() {
  Log.Add(QStringLiteral("TerminateScan"));
  // fRunning stays set, so a later Deliver still runs, stops before the first row and then
  // completes.
  fTerminated = true;
}

template <class Base>
void FakeScanEnginePluginT<Base>::Clear() {
  Log.Add(QStringLiteral("Clear"));
  fHasResult = false;
  // Rows stay; only the result flag goes, so GetCount and the totals return 0 until a new scan
  // delivers.
  this->FItemsScanned = 0;
}

template <class Base>
int FakeScanEnginePluginT<Base>::GetCount() {
  return fHasResult ? static_cast<int>(Rows.size()) : 0;
}

template <class Base>
int FakeScanEnginePluginT<Base>::GetDuplicateCount() {
  if (!fHasResult) return 0;
  int N = 0;
  // Rows are taken as grouped: a row whose DupGroup equals the previous row's counts as a
  // duplicate. Groups 1,1,1,2,2,3 give 3 duplicates.
  for (std::size_t I = 1; I < Rows.size(); ++I)
    if (Rows[I].Data.DupGroup == Rows[I - 1].Data.DupGroup) ++N;
  return N;
}

template <class Base>
int FakeScanEnginePluginT<Base>::GetSizeOriginals() {
  if (!fHasResult) return 0;
  std::int32_t Sum = 0;
  for (std::size_t I = 0; I < Rows.size(); ++I)
    if (I == 0 || Rows[I].Data.DupGroup != Rows[I - 1].Data.DupGroup)
      Sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(Sum) + static_cast<std::uint32_t>(Rows[I].Data.Size));
  return Sum;
}

template <class Base>
int FakeScanEnginePluginT<Base>::GetSizeDuplicates() {
  if (!fHasResult) return 0;
  std::int32_t Sum = 0;
  for (std::size_t I = 1; I < Rows.size(); ++I)
    if (Rows[I].Data.DupGroup == Rows[I - 1].Data.DupGroup)
      Sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(Sum) + static_cast<std::uint32_t>(Rows[I].Data.Size));
  return Sum;
}

template <class Base>
void FakeScanEnginePluginT<Base>::ExportItem(int ItemIndex, TExportData& ItemData) {
  // An out-of-range index leaves ItemData unchanged.
  if (!Valid(ItemIndex)) return;
  const TExportData& R = Rows[static_cast<std::size_t>(ItemIndex)].Data;
  ItemData.Path = R.Path;
  ItemData.Size = R.Size;
  ItemData.DupGroup = R.DupGroup;
  ItemData.DateTime = R.DateTime;
  ItemData.Place = R.Place;
  // Contacts get the name and three addresses, and mail gets the sender, recipients and subject.
  // The other fields keep whatever the caller set.
  if (this->IsContactScanner()) {
    ItemData.Name = R.Name;
    ItemData.Address1 = R.Address1;
    ItemData.Address2 = R.Address2;
    ItemData.Address3 = R.Address3;
  } else {
    ItemData.From = R.From;
    ItemData.To_ = R.To_;
    ItemData.Subject = R.Subject;
  }
}

template <class Base>
void FakeScanEnginePluginT<Base>::SetItemChecked(int Index, bool AValue) {
  Log.Add(QStringLiteral("SetItemChecked %1 %2").arg(Index).arg(AValue ? 1 : 0));
  if (Valid(Index)) Rows[static_cast<std::size_t>(Index)].Checked = AValue;
}

template <class Base>
void FakeScanEnginePluginT<Base>::SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue) {
  Log.Add(QStringLiteral("SetEmailChecked %1 %2 %3").arg(ItemIndex).arg(EmailIndex).arg(AValue ? 1 : 0));
  // EmailIndex is 1-based, so 1 to 3 map to EmailChecked[0] to [2]. Any other index, and any call
  // on a mail scanner, is logged but ignored.
  if (!this->IsContactScanner() || !Valid(ItemIndex) || EmailIndex < 1 || EmailIndex > 3) return;
  Rows[static_cast<std::size_t>(ItemIndex)].EmailChecked[EmailIndex - 1] = AValue;
}

template <class Base>
bool FakeScanEnginePluginT<Base>::GetItemDeleted(int Index) {
  return Valid(Index) && Rows[static_cast<std::size_t>(Index)].Deleted;
}

template <class Base>
void FakeScanEnginePluginT<Base>::DeleteItem(int Index) {
  Log.Add(QStringLiteral("DeleteItem %1").arg(Index));
  if (!Valid(Index)) return;
  FakeScanRow& R = Rows[static_cast<std::size_t>(Index)];
  // An already deleted row returns before DeleteFails is checked, so deleting it again never
  // throws.
  if (R.Deleted) return;
  if (DeleteFails) throw std::runtime_error("The item could not be deleted");
  R.Deleted = true;
  R.Checked = false;
}

template <class Base>
int FakeScanEnginePluginT<Base>::MoveSelected() {
  Log.Add(QStringLiteral("MoveSelected"));
  // A negative MoveAnswer, or no delivered result, moves nothing.
  if (MoveAnswer < 0 || !fHasResult) return 0;
  int Selected = 0;
  for (const auto& R : Rows)
    if (R.Checked && !R.Deleted) ++Selected;
  int Moved = 0;
  for (auto& R : Rows) {
    if (!R.Checked || R.Deleted) continue;
    R.Deleted = true;
    R.Checked = false;
    ++Moved;
    if (this->FOnMoveProgress) this->FOnMoveProgress(this, Moved * 100 / Selected);
  }
  return Moved;
}

template <class Base>
void FakeScanEnginePluginT<Base>::MergeItem(int Index) {
  Log.Add(QStringLiteral("MergeItem %1").arg(Index));
}

template <class Base>
void FakeScanEnginePluginT<Base>::RemoveItem(int Index) {
  Log.Add(QStringLiteral("RemoveItem %1").arg(Index));
  // Later rows shift down by one index.
  if (Valid(Index)) Rows.erase(Rows.begin() + Index);
}

template <class Base>
void FakeScanEnginePluginT<Base>::DisplayItem(int Index) {
  Log.Add(QStringLiteral("DisplayItem %1").arg(Index));
}

template <class Base>
void FakeScanEnginePluginT<Base>::DisplayFolder(int Index) {
  Log.Add(QStringLiteral("DisplayFolder %1").arg(Index));
}

template <class Base>
void FakeScanEnginePluginT<Base>::DisplayDeletedItemsFolder() {
  Log.Add(QStringLiteral("DisplayDeletedItemsFolder"));
}

template <class Base>
int FakeScanEnginePluginT<Base>::AddScanFolder() {
  Log.Add(QStringLiteral("AddScanFolder"));
  // Scan and exclude folders take answers from the same PickerAnswers queue, front first. An empty
  // queue returns -1 and adds nothing.
  if (PickerAnswers.isEmpty()) return -1;
  ScanFolders.append(PickerAnswers.takeFirst());
  // Returns the index of the added name.
  return static_cast<int>(ScanFolders.size()) - 1;
}

template <class Base>
int FakeScanEnginePluginT<Base>::AddExcludeFolder() {
  Log.Add(QStringLiteral("AddExcludeFolder"));
  if (PickerAnswers.isEmpty()) return -1;
  ExcludeFolders.append(PickerAnswers.takeFirst());
  return static_cast<int>(ExcludeFolders.size()) - 1;
}

template <class Base>
void FakeScanEnginePluginT<Base>::ClearScanFolders() {
  Log.Add(QStringLiteral("ClearScanFolders"));
  ScanFolders.clear();
}

template <class Base>
void FakeScanEnginePluginT<Base>::ClearExcludeFolders() {
  Log.Add(QStringLiteral("ClearExcludeFolders"));
  ExcludeFolders.clear();
}

template <class Base>
void FakeScanEnginePluginT<Base>::RemoveScanFolder(int Index) {
  Log.Add(QStringLiteral("RemoveScanFolder %1").arg(Index));
  // An out-of-range index is logged and ignored.
  if (Index >= 0 && Index < ScanFolders.size()) ScanFolders.removeAt(Index);
}

template <class Base>
void FakeScanEnginePluginT<Base>::RemoveExcludeFolder(int Index) {
  Log.Add(QStringLiteral("RemoveExcludeFolder %1").arg(Index));
  if (Index >= 0 && Index < ExcludeFolders.size()) ExcludeFolders.removeAt(Index);
}

template <class Base>
void FakeScanEnginePluginT<Base>::GetScanFolderNames(QStringList& Names) {
  Names = ScanFolders;
}

template <class Base>
void FakeScanEnginePluginT<Base>::GetExcludeFolderNames(QStringList& Names) {
  Names = ExcludeFolders;
}

// The template's members are defined in this file, so only these two bases get compiled members to
// link against.
template class FakeScanEnginePluginT<TOlMailScannerBase>;
template class FakeScanEnginePluginT<TOlContactScannerBase>;

// ------------------------------------------------------------------------------------------------------------
// Picture scanner

namespace {

// Reports the scripted pictures of each folder of the scan set.
class FakePhotoScanThread : public TScanThreadBase {
 public:
  FakePhotoScanThread(TScannerBase* AScanner, std::vector<FakePicture> APictures)
      : TScanThreadBase(AScanner), fPictures(std::move(APictures)) {}

 protected:
  // Pictures match by exact folder path; sub-folders are not searched here.
  void ScanFolder(TFolderBase* AFolder) override {
    const QString Path = AFolder->GetFolderPath();
    for (const FakePicture& P : fPictures) {
      if (P.FolderPath != Path) continue;
      auto Item = std::make_shared<TItemPictureBase>();
      Item->FItemId = P.ItemId;
      Item->FFolder = AFolder;
      Item->FFilePath = P.FilePath;
      Item->FSize = P.Size;
      Item->FDate = P.Date;
      // A picture the item list already holds is skipped, with no count and no progress call.
      if (FItems.AddIfUnique(Item)) {
        ++FScanInfo.ItemsScanned;
        DoScanProgress();
      }
    }
  }

 private:
  std::vector<FakePicture> fPictures;
};

}  // namespace

// The root folder is passed as null, and scanning in sub-folders is switched on.
FakePhotoScanner::FakePhotoScanner() : TScannerPictureBase(nullptr) { PictureOptions().FScanInSubFolders = true; }

TFolderBase* FakePhotoScanner::AddFolder(const QString& Path, const QString& Id) {
  TFolderBase* Current = FRootFolder.get();
  QString SoFar;
  // Splits on '\' and skips empty parts, reusing existing children by name. "Pics\Trip" yields the
  // folder paths "Pics\" and "Pics\Trip\".
  for (const QString& Part : Path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
    SoFar += Part + QLatin1Char('\\');
    TFolderBase* Next = nullptr;
    for (int I = 0; I < Current->ChildCount(); ++I)
      if (Current->GetChild(I)->FName == Part) Next = Current->GetChild(I);
    if (!Next) Next = Current->AddNew<TFolderPictureBase>(Part, SoFar);
    Current = Next;
  }
  // An empty Id keeps the folder's current id.
  if (!Id.isEmpty()) Current->FId = Id;
  return Current;
}

std::unique_ptr<TScanThreadBase> FakePhotoScanner::CreateScanThread() {
  Log.Add(QStringLiteral("CreateScanThread"));
  // The thread gets a copy of Pictures as it stands now, so later changes reach only the next
  // scan.
  return std::make_unique<FakePhotoScanThread>(this, Pictures);
}

TFolderBase* FakePhotoScanner::AddScanFolderFromDialog() {
  Log.Add(QStringLiteral("AddScanFolderFromDialog"));
  // No answer, or a folder already in the scan set, returns nullptr and adds nothing.
  if (!PickerAnswer || FScanFolders.Contains(PickerAnswer)) return nullptr;
  FScanFolders.Add(PickerAnswer);
  return PickerAnswer;
}

TFolderBase* FakePhotoScanner::AddExcludeFolderFromDialog() {
  Log.Add(QStringLiteral("AddExcludeFolderFromDialog"));
  if (!PickerAnswer || FExcludeFolders.Contains(PickerAnswer)) return nullptr;
  FExcludeFolders.Add(PickerAnswer);
  return PickerAnswer;
}

bool FakePhotoScanner::DeleteItem(TItemBase* AItem) {
  Log.Add(QStringLiteral("DeleteItem ") + (AItem ? AItem->FItemId : QString()));
  // With DeleteAnswer false the delete is refused without calling the base class.
  if (!DeleteAnswer) return false;
  return TScannerPictureBase::DeleteItem(AItem);
}

void FakePhotoScanner::DisplayItem(TItemBase* AItem) {
  Log.Add(QStringLiteral("DisplayItem ") + (AItem ? AItem->FItemId : QString()));
}

void FakePhotoScanner::DisplayFolder(TFolderBase* AFolder) {
  Log.Add(QStringLiteral("DisplayFolder ") + (AFolder ? AFolder->GetFolderPath() : QString()));
}

void FakePhotoScanner::DisplayTrash() { Log.Add(QStringLiteral("DisplayTrash")); }

}  // namespace twinlark::test
