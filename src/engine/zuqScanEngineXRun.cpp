// The scan run: the worker thread from the walk to numbered groups, the master-folder filter, and the end of
// the run on the user-interface thread.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/zuqScanLog.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqPaths.h"
#include "engine/zuqScanEngineXPrivate.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqScanEngineXWalk.h"

using namespace twinlark::engine_detail;

namespace {
std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The final order: by group, the master files first, then by folder and name. The comparers leave their groups
// one after another in rising numbers, so only the few rows of each group are sorted; any other list is sorted
// whole.
void SortWithinGroups(TFileItemList& Files, TFileComparerSameItems& Same) {
  auto& A = Files.List();
  if (!std::is_sorted(A.begin(), A.end(), [](PFileItem L, PFileItem R) { return L->DupGroup < R->DupGroup; })) {
    QuickSortFileItems(Files, Same);
    return;
  }
  const auto Less = [&Same](PFileItem L, PFileItem R) { return Same.Compare(L, R) < 0; };
  for (auto S = A.begin(); S != A.end();) {
    auto E = S + 1;
    while (E != A.end() && (*E)->DupGroup == (*S)->DupGroup) ++E;
    if (E - S > 16) {
      std::stable_sort(S, E, Less);
    } else {
      for (auto K = S + 1; K < E; ++K)
        for (auto J = K; J != S && Less(*J, *(J - 1)); --J) std::iter_swap(J, J - 1);
    }
    S = E;
  }
}

}  // namespace

namespace twinlark::engine_detail {

TScanRequest SetupRequest(const TScanEngine& E, TZuqScanOptions ScanOptions) {
  TScanRequest R = ScanRequestFromSettings(Settings, E.fCompareMode, E.fCompareOptions, ScanOptions);
  R.IncludeMasks = E.fIncludeFileMasks;
  R.ExcludeMasks = E.fExcludeFileMasks;
  R.IncludeFolders = E.fIncludeFilePaths;
  R.ExcludeFolders = E.fExcludeFilePaths;
  R.MasterFolders = E.fMasterFilePaths;
  R.SizeMin = E.FileSizeMin;
  R.SizeMax = E.FileSizeMax;
  return R;
}

void RefreshIdleRequest(TScanEngine& E) {
  // Walk and library steps called on their own (outside a run) work from the engine's set-up as it is now.
  if (!E.fExecuting) E.fRequest = SetupRequest(E, E.fScanOptions);
}

}  // namespace twinlark::engine_detail

void TScanEngine::BuildFileList(TZuqScanOptions ScanOptions) { BuildFileList(SetupRequest(*this, ScanOptions)); }

void TScanEngine::BuildFileList(const TScanRequest& Request) {
  if (fExecuting) throw std::runtime_error("Scan thread still executing");
  // A finished worker whose end handling has run (or is about to) is collected here.
  if (fScanThread.joinable()) fScanThread.join();
  if (Request.Mode != fCompareMode || Request.CompareOptions != fCompareOptions) {
    if (!InstallComparer(Request.Mode, Request.CompareOptions))
      throw std::runtime_error("The scanner of the comparison mode cannot be obtained");
  }
  fRequest = Request;
  ResetProgress();
  fScanOptions = fRequest.ScanOptions;
  fFiles.Clear();
  fMasterFolders.reset();
  if (IsPhotoLibraryMode(fCompareMode)) {
    if (Hooks.StartPhotoScan) Hooks.StartPhotoScan(*this);
    SetMasterSelectWarning(fRequest.MasterSelect);
    return;
  }
  fExecuting = true;
  std::shared_ptr<std::atomic<TScanEngine*>> Alive = fAlive;
  fScanThread = std::thread([this, Alive]() {
    try {
      Start();
    } catch (...) {
    }
    // The end of the run is handled on the user-interface thread; a late call for an engine that is gone
    // finds the token cleared and does nothing.
    QCoreApplication* App = QCoreApplication::instance();
    if (App) {
      QMetaObject::invokeMethod(
          App,
          [Alive]() {
            if (TScanEngine* E = Alive->load()) E->ScanThreadTerminated();
            // A wait for the scan's end (WaitForScan) sits in processEvents, which some event dispatchers
            // leave only for the next event after this one: it must look at the run's state now.
            if (QAbstractEventDispatcher* D = QCoreApplication::eventDispatcher()) D->interrupt();
          },
          Qt::QueuedConnection);
    } else if (TScanEngine* E = Alive->load()) {
      E->ScanThreadTerminated();
    }
  });
  SetMasterSelectWarning(fRequest.MasterSelect);
}

bool TScanEngine::WaitForScan(int TimeoutMs) {
  const std::int64_t Start = SteadyNowMs();
  const bool OnAppThread =
      QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  if (OnAppThread) {
    // The worker posts the end of the run to this thread's event queue, which wakes the wait; a timer wakes it
    // at the time limit. Nothing polls while the scan runs.
    QTimer Limit;
    Limit.setSingleShot(true);
    Limit.setTimerType(Qt::PreciseTimer);
    if (TimeoutMs >= 0) Limit.start(TimeoutMs);
    while (fExecuting || fScanThread.joinable()) {
      if (TimeoutMs >= 0 && !Limit.isActive()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
  }
  while (fExecuting) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (TimeoutMs >= 0 && SteadyNowMs() - Start > TimeoutMs) return false;
  }
  if (!OnAppThread && fScanThread.joinable() && fScanThread.get_id() != std::this_thread::get_id())
    fScanThread.join();
  return true;
}

void TScanEngine::NoteUnreadableItem(const QString& Reason, const QString& Path) {
  std::lock_guard<std::mutex> Lock(fSkipLock);
  if (fSkipInfo.UnreadableFiles++ == 0) fSkipInfo.UnreadableReason = Reason;
  if (!Path.isEmpty() && fSkipInfo.UnreadableFileList.size() < std::size_t(TScanSkipInfo::MaxNamedUnreadable))
    fSkipInfo.UnreadableFileList.push_back({Path, Reason});
}

void TScanEngine::NoteNotMailboxFile(const QString& File, const QString& FirstLine) {
  std::lock_guard<std::mutex> Lock(fSkipLock);
  if (fSkipInfo.NotMailboxFiles++ > 0) return;
  fSkipInfo.NotMailboxExample = File;
  fSkipInfo.NotMailboxLine = FirstLine;
}

void TScanEngine::NoteNotScannedKind(const char* One, const char* Many, int Count) {
  if (Count <= 0) return;
  std::lock_guard<std::mutex> Lock(fSkipLock);
  fSkipInfo.SourceKinds.push_back({QString::fromLatin1(One), QString::fromLatin1(Many), Count});
}

void TScanEngine::Start() {
  // Runs on the worker thread; BuildFileList has already marked the run as executing.
  fTimeStarted = NowDateTime();
  {
    std::lock_guard<std::mutex> Lock(fSkipLock);
    fSkipInfo = {};
    fSkipInfo.Mode = fCompareMode;
  }
  if (IsMailOrContactMode(fCompareMode)) {
    if (Hooks.RunScannerPluginScan) Hooks.RunScannerPluginScan(*this);
    return;
  }
  RunFileModes();
}

void TScanEngine::RunFileModes() {
  fSummaryInfo.TotalFiles = 0;  // the skip counts were reset by Start
  ResetProgress();
  // The folders the walk keeps open are closed once the files are read, however the run ends.
  struct TFolderHandles {
    TScanEngine& E;
    ~TFolderHandles() { E.ReleaseFolderHandles(); }
  } Handles{*this};
  ReleaseFolderHandles();
  fFolderHandleBudget = FolderHandleBudget();

  // Walk. Items are only added here, so the list's removal handling is not needed.
  const bool SavedNotify = fDisableRemoveNotification;
  try {
    PrepareWalk();
    const bool Recursive = fRequest.ScanOptions.Contains(soScanSubdirs);
    const bool Container = fRequest.ScanOptions.Contains(soExcludeContainer);
    if (IScannerPluginPtr Plugin = FindScannerPlugin(fCompareMode)) {
      // An account is listed afresh for every scan: what changed at the service since the last one counts, and
      // a listing that failed before is tried again.
      if (IsCloudMode(fCompareMode)) Plugin->Cleanup();
      for (const QString& Entry : fRequest.IncludeFolders) {
        if (IsScanCancelled()) break;
        IVirtualFolderPtr F = Plugin->FolderFromPath(Entry);
        if (F) {
          ScanVirtualDirectory(F, Recursive, Container);
        } else if (IsCloudMode(fCompareMode) && !IsScanCancelled()) {
          // (A folder left unopened by Stop is no failure of the account.)
          GetLogger().WriteLog(QStringLiteral("[Scan]: \"%1\" could not be opened; it was not scanned").arg(Entry),
                               lsvError);
          ++fSkipInfo.UnreadableFolders;
        }
      }
      // What the source could not read of itself (a library file, entries of it) was never compared either.
      if (auto* Base = dynamic_cast<TScannerPlugin*>(Plugin.get())) {
        QString Why;
        for (int N = Base->UnreadItems(Why); N > 0; --N) NoteUnreadableItem(Why);
        fSkipInfo.UnusedPathKeys = Base->UnusedPathKeys(fSkipInfo.PathKeys);
        fSkipInfo.SourceKinds = Base->NotScannedKinds();
      }
    } else if (IsCloudMode(fCompareMode)) {
      // The folders of a cloud mode are the account's; without its plug-in there is nothing to scan.
      GetLogger().WriteLog(QStringLiteral("[Scan]: no source serves comparison mode %1; nothing was scanned")
                               .arg(int(fCompareMode)),
                           lsvError);
    } else {
      for (const TWalkRoot& Root : WalkRoots(Recursive, Container)) {
        if (IsScanCancelled()) break;
        fWalk->InnerMasterRoot = Root.Inner;
        ScanDirectory(Root.Folder, Recursive, Root.LeaveFiles);
      }
    }
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("[Scan]: ") + QString::fromUtf8(E.what()), lsvError);
  }
  fMasterFolders = fWalk ? fWalk->MasterFolders : nullptr;
  FinishWalk();
  fDisableRemoveNotification = SavedNotify;
  if (fRequest.MasterSelect) MarkMasterFiles();
  if (fSkipInfo.NoLocalFiles > 0)
    // Whatever is logged of single files: a library from another computer is said once. The log keeps the
    // system's figures whatever language the window speaks.
    GetLogger().WriteLog(QStringLiteral("[Scan]: %1 on this system (the first would be \"%2\"); the keys "
                                        "ITunesPathFrom<n> and ITunesPathTo<n> of the [Sources] section of the "
                                        "settings file map a library's folders to local ones")
                             .arg(fSkipInfo.NoLocalFiles == 1
                                      ? QStringLiteral("1 file of the library has no file")
                                      : QStringLiteral("%1 files of the library have no file")
                                            .arg(FormatThousands(fSkipInfo.NoLocalFiles, QLocale())))
                             .arg(fSkipInfo.NoLocalExample),
                         lsvWarning);
  if (Hooks.WalkDone) Hooks.WalkDone(*this);

  // Comparison.
  fCounters = {};
  const std::int64_t N = fFiles.Count();
  // A comparer that groups by size first says so (and when its reading begins); the others read from the start.
  // The step is entered before the status turns: a poll between the two never sees the processing without it.
  fProgress.EnterPhase(fFileComparer && fFileComparer->GroupsBySize() ? spSizes : spReading);
  {
    std::lock_guard<std::mutex> Lock(fProgress.Lock);
    fProgress.Path.clear();
    fProgress.Current = 0;
    fProgress.Total =
        N > 0 ? 2 * static_cast<std::int64_t>(std::trunc(std::log(static_cast<double>(N)) * static_cast<double>(N)))
              : 0;
    fProgress.Scanned = fSummaryInfo.TotalFiles;
    fProgress.Status = esProcessing;
    fProgress.ProcessingStarted = NowDateTime();
  }
  // The media-library readers work beside the grouping.
  if (!IsScanCancelled() && N > 0 && fRequest.ShowMediaLib) StartMediaLibReaders();
  if (fFileComparer) {
    fFileComparer->fFiles = &fFiles;
    fFileComparer->fMusicTags = fRequest.MusicTags;
    fFileComparer->fPictureLevel = fRequest.PictureSimilarity;
    fFileComparer->fSoundLevel = fRequest.SoundSimilarity;
    fFileComparer->fCounters = &fCounters;
    fFileComparer->fProgress = &fProgress;
    fFileComparer->fNoteUnreadable = [this](const QString& Reason) { NoteUnreadableItem(Reason); };
    fFileComparer->fNoteUnreadableFile = [this](const QString& Path, const QString& Reason) {
      NoteUnreadableItem(Reason, Path);
    };
    fFileComparer->fPictureKeep = fRequest.PictureKeep;
    fFileComparer->Prepare();
    if (fRequest.Mode == cmSimilarPictures) {
      std::lock_guard<std::mutex> Lock(fSkipLock);
      fSkipInfo.PicturesRead = fFileComparer->fPicturesRead;
      fSkipInfo.PicturesFound = fFileComparer->fPicturesFound;
    }
    fProgress.EnterPhase(spGrouping);
    if (fFileComparer->GroupPrepared()) {
      // Grouped without the sort's comparisons, whose count the progress goes by: that part is done.
      std::lock_guard<std::mutex> Lock(fProgress.Lock);
      fProgress.Current = fProgress.Total;
    } else {
      QuickSortFileItems(fFiles, *fFileComparer);
    }
    fFileComparer->FindDuplicates();
    TFileComparerSameItems Same;
    Same.fFiles = &fFiles;
    Same.fProgress = &fProgress;
    if (const IScannerPluginPtr Held = FindScannerPlugin(fCompareMode); dynamic_cast<TScannerPlugin*>(Held.get()))
      Same.fServiceKey = [Held](PFileItem I) {
        return static_cast<TScannerPlugin*>(Held.get())->GetItemKey(I->fVirtualFile).toUtf8();
      };
    SortWithinGroups(fFiles, Same);
    Same.FindDuplicates();
    // One file reached under two paths (a mirror and its source, two spellings on a disk that ignores letter case)
    // is one file scanned.
    if (Same.fRepeats > 0) {
      fSummaryInfo.TotalFiles = std::max(0, fSummaryInfo.TotalFiles - Same.fRepeats);
      std::lock_guard<std::mutex> Lock(fProgress.Lock);
      fProgress.Scanned = fSummaryInfo.TotalFiles;
    }
    if (fCounters.ReadErrors > 0) {
      std::lock_guard<std::mutex> Lock(fSkipLock);
      if (fSkipInfo.UnreadableFiles == 0)
        fSkipInfo.UnreadableReason = twinlark::platform::OpenErrorText(fCounters.FirstReadError);
      fSkipInfo.UnreadableFiles += fCounters.ReadErrors;
    }
  } else {
    fFiles.Clear();
  }
  ReleaseFolderHandles();

  if (fRequest.MasterSelect) ApplyMasterFilter();
  RenumberGroups();
  RecalcSummary();
  {
    std::lock_guard<std::mutex> Lock(fProgress.Lock);
    fProgress.Path.clear();
    fProgress.Status = esBuildingList;
  }
  fProgress.EnterPhase(spDone);
  {
    // Where a scan's time went, for whoever wonders why one took long (a quick one is not worth a line).
    std::lock_guard<std::mutex> Lock(fProgress.Lock);
    QStringList Steps;
    double Sum = 0;
    for (int K = spWalk; K < spDone; ++K)
      if (fProgress.PhaseSeconds[K] > 0) {
        Sum += fProgress.PhaseSeconds[K];
        Steps << QStringLiteral("%1 %2 s").arg(QLatin1String(ScanPhaseKey(static_cast<TScanPhase>(K))))
                     .arg(fProgress.PhaseSeconds[K], 0, 'f', 2);
      }
    if (Sum >= 2.0)
      GetLogger().WriteLog(QStringLiteral("[Scan]: time by step: ") + Steps.join(QStringLiteral(", ")), lsvInfo);
  }
  if (fRequest.ShowMediaLib && Hooks.DetectMediaInfo) {
    try {
      Hooks.DetectMediaInfo(*this);
    } catch (...) {
    }
  }
}

void TScanEngine::MarkMasterFiles() {
  if (!fMasterFolders) return;
  // A hard link of a master file in a plain folder is the master file's bytes under another name: writing to it,
  // or moving it over, changes the master file. Every name of the inode is a master file.
  for (PFileItem I : fFiles.List())
    if (I->Master && I->Identity.Known()) fMasterFolders->AddMasterFile(I->Identity.Device(), I->Identity.Inode);
  for (PFileItem I : fFiles.List())
    if (!I->Master && I->Identity.Known() && fMasterFolders->IsMasterFile(I->Identity.Device(), I->Identity.Inode))
      I->Master = true;
}

void TScanEngine::ApplyMasterFilter() {
  // A non-master item stays only when its group has a master; then a group made only of master items goes. The
  // groups are told apart by their numbers, not by the order within them: the row kept of one item met twice may
  // have taken the master flag of the row dropped.
  auto& A = fFiles.List();
  std::unordered_map<std::uint32_t, std::pair<bool, bool>> Groups;  // any master, any other item
  for (PFileItem I : A) {
    auto& G = Groups[I->DupGroup];
    (I->Master ? G.first : G.second) = true;
  }
  for (PFileItem I : A) {
    const auto& G = Groups[I->DupGroup];
    I->fProcessed = !G.first || !G.second;
  }
  fFiles.DeleteIf([](PFileItem I) { return I->fProcessed; });
  // Masters first inside each group, the rest of the order as it was.
  std::stable_sort(A.begin(), A.end(), [](PFileItem L, PFileItem R) {
    if (L->DupGroup != R->DupGroup) return L->DupGroup < R->DupGroup;
    return L->Master && !R->Master;
  });
}

void TScanEngine::RenumberGroups() {
  std::uint32_t Counter = 0;
  bool First = true;
  std::uint32_t Previous = 0;
  for (PFileItem I : fFiles.List()) {
    if (First || I->DupGroup != Previous) {
      ++Counter;
      First = false;
    }
    Previous = I->DupGroup;
    I->DupGroup = Counter;
    I->SortGroup = Counter;
  }
}

void TScanEngine::ScanThreadTerminated() {
  fExecuting = false;
  if (OnFinishedScan) {
    try {
      OnFinishedScan(fSummaryInfo);
    } catch (...) {
    }
  }
  if (fRequest.AutoSave && Hooks.AutoSave) {
    // A failure (a full disk, say) is told once and leaves the option on: the next scan tries again, and a
    // later save of the settings does not store the option as switched off.
    QString Name = fRequest.AutoSaveFolder;
    QString Error;
    try {
      if (Name.isEmpty() || !QDir().mkpath(Name)) throw std::runtime_error("cannot create the auto-save folder");
      if (!Name.endsWith(QLatin1Char('/'))) Name += QLatin1Char('/');
      Name += QStringLiteral("AutoSaveLastScanResults.dup");
      Hooks.AutoSave(*this, Name);
    } catch (const std::exception& E) {
      Error = QString::fromUtf8(E.what());
    } catch (...) {
      Error = QStringLiteral("unexpected failure");
    }
    if (Error.isEmpty()) {
      ReportWriteSuccess(TZuqOwnFile::AutoSave);
    } else {
      GetLogger().WriteLog(QStringLiteral("Unable to save the results automatically to ") + Name +
                               QStringLiteral(": ") + Error,
                           lsvError);
      ReportWriteFailure(TZuqOwnFile::AutoSave,
                         ZuqTranslate(QStringLiteral("Unable to save the duplicate list automatically to \"%1\": %2"))
                                 .arg(Name, Error) +
                             QStringLiteral("    "));
    }
  }
  if (fScanThread.joinable() && fScanThread.get_id() != std::this_thread::get_id()) fScanThread.join();
}
