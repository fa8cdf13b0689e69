// The engine object: its life cycle, the comparison modes, the set-up and the progress record. The walk and
// the scan run live in the zuqScanEngineX*.cpp files beside, the comparers in zuqComparer*.cpp.
#include "engine/zuqScanEngineX.h"
#include "core/zuqModes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqComparers.h"

// One hook record serves every engine. Each hook may be unset, and every use in this file checks
// it before calling; an unset acquire hook makes its mode fail to install.
TScanEngineHooks TScanEngine::Hooks;

namespace {

// Every misuse reported here becomes a std::runtime_error. SetCompareMode catches these from
// InstallComparer and logs the text; the mask and path accessors let them reach the caller.
[[noreturn]] void RaiseEngineError(const char* Text) { throw std::runtime_error(Text); }

QString ModeCaption(std::uint8_t Mode) { return QString::fromLatin1(ModeRow(Mode).Caption); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TScanEngine: life cycle and modes

TScanEngine::TScanEngine(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions)
    : fAlive(std::make_shared<std::atomic<TScanEngine*>>(this)) {
  // The constructor has no way to report the error text, so it is dropped. A failed mode still
  // falls back inside SetCompareMode, so the engine always ends up with some mode.
  QString Ignored;
  SetCompareMode(ComparisonMode, CompareOptions, Ignored);
}

TScanEngine::~TScanEngine() {
  // The worker reads the engine's lists and fields: it must be gone before anything is freed.
  if (fExecuting || fScanThread.joinable()) {
    // Cancel is written under the progress lock, the same lock Stop uses, so the worker sees the
    // request before the join waits for it.
    if (fExecuting) {
      std::lock_guard<std::mutex> Lock(fProgress.Lock);
      fProgress.Cancel = true;
    }
    // The alive cell is shared, so any holder of a copy outlives the engine and reads null from
    // here on instead of a dangling engine pointer.
    fAlive->store(nullptr);
    if (fScanThread.joinable()) fScanThread.join();
  }
  // This repeats the store for engines whose worker never ran, so the alive cell is null on every
  // path out of the destructor.
  fAlive->store(nullptr);
  fExecuting = false;
  ReleaseFolderHandles();
  fDisableRemoveNotification = false;
  fIncludeFileMasks.clear();
  fExcludeFileMasks.clear();
  fIncludeFilePaths.clear();
  fExcludeFilePaths.clear();
  fMasterFilePaths.clear();
  fFiles.Clear();
  fFilesHiddenByFilter.Clear();
  fFilesHiddenByCategory.Clear();
  fFileComparer.reset();
  // An exception leaving a destructor would end the program, so whatever the cleanup hook throws
  // is swallowed. The hook runs before fCurrentPlugin is reset, while the plug-in can still be
  // reached.
  try {
    if (Hooks.CleanupScannerPlugin) Hooks.CleanupScannerPlugin(*this);
  } catch (...) {
  }
  fCurrentPlugin.reset();
  fPhotoScanner_IP.reset();
  fPhotoScanner_PH.reset();
}

void TScanEngine::SetCompareMode(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions,
                                 QString& ErrorText) {
  // A mode that fails is replaced by the previous one; when that fails too, the CRC mode (which always
  // works) is taken, so the fallback never recurses.
  ErrorText.clear();
  // The worker compares with the mode's comparer while it runs.
  if (fExecuting.load()) {
    // Nothing is changed: the mode, the comparer and the settings stay as they were.
    ErrorText = QStringLiteral("The comparison mode cannot change while a scan runs");
    return;
  }
  // This is read before the first attempt because InstallComparer overwrites fCompareMode even
  // when it fails. Attempts run as: the requested mode, then Previous, then mode 0.
  const std::uint8_t Previous = fCompareMode;
  std::uint8_t Mode = ComparisonMode > HighestComparisonMode ? std::uint8_t{cmCrcAndSize} : ComparisonMode;
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    // The test is made against Previous, not the mode of the last attempt. On the retry Mode
    // equals Previous, so the mail cleanup runs at most for the first attempt.
    const bool WasMailMode = IsMailOrContactMode(Previous);
    if (WasMailMode && Mode != Previous && Hooks.CleanupScannerPlugin) {
      try {
        Hooks.CleanupScannerPlugin(*this);
      } catch (...) {
      }
    }
    bool Success = true;
    QString Reason;
    try {
      // The setting is written only when InstallComparer did not throw.
      Success = InstallComparer(Mode, CompareOptions);
      Settings.SetComparisonMode(Mode);
    } catch (const std::exception& E) {
      Success = false;
      Reason = QString::fromUtf8(E.what());
      GetLogger().WriteLog(QStringLiteral("[SetCompareMode]: ") + QString::fromUtf8(E.what()), lsvError);
    } catch (...) {
      Success = false;
      GetLogger().WriteLog(QStringLiteral("[SetCompareMode]: unknown error"), lsvError);
    }
    // If an earlier attempt failed, ErrorText keeps its message even when a fallback succeeds, so
    // the caller learns the requested mode was refused.
    if (Success) return;
    // Only the first failure writes the text. A failed fallback to Previous leaves that message
    // and silently moves on to mode 0.
    if (Attempt == 0) {
      // A source that cannot be reached says why (where it looked, what to set); other failures keep the text.
      ErrorText = Reason.isEmpty() || !IsMailOrContactMode(Mode)
                      ? ZuqTranslate(QStringLiteral("An error occurred while trying to initialize the ")) +
                            QStringLiteral("\"") + ZuqTranslate(ModeCaption(Mode)) +
                            ZuqTranslate(QStringLiteral("\" scan mode. \r\nPrevious scan mode will be restored."))
                      : QStringLiteral("\"") + ZuqTranslate(ModeCaption(Mode)) + QStringLiteral("\": ") + Reason +
                            QStringLiteral(" \r\n") + ZuqTranslate(QStringLiteral("Previous scan mode will be restored."));
      Mode = Previous;
    } else {
      Mode = 0;
    }
  }
}

bool TScanEngine::InstallComparer(std::uint8_t Mode, TZuqCompareOptions CompareOptions) {
  bool Success = true;
  // Mode and options are stored before the switch, so they name the attempted mode even when the
  // switch throws or answers false.
  fCompareMode = Mode;
  fCompareOptions = CompareOptions;
  // The old comparer is dropped first. A mode served by a hook therefore keeps a null comparer
  // unless the hook supplies one.
  fFileComparer.reset();
  switch (ModeComparer(Mode)) {
    case TModeComparer::mcCRC:
      fFileComparer = std::make_unique<TFileComparerCRC>();
      break;
    case TModeComparer::mcBBB:
      fFileComparer = std::make_unique<TFileComparerBBB>();
      break;
    case TModeComparer::mcFName:
      fFileComparer = std::make_unique<TFileComparerFName>();
      break;
    case TModeComparer::mcTags:
      fFileComparer = std::make_unique<TFileComparerTags>();
      break;
    case TModeComparer::mcPictures:
      fFileComparer = std::make_unique<TFileComparerPictures>();
      break;
    case TModeComparer::mcSound:
      fFileComparer = std::make_unique<TFileComparerSound>();
      break;
    case TModeComparer::mcScanner:
      // An unset hook counts as a failure, so the mode falls back rather than running with no
      // comparer.
      Success = Hooks.AcquireScannerPlugin && Hooks.AcquireScannerPlugin(*this);
      break;
    case TModeComparer::mcPhotoScanner:
      Success = Hooks.AcquirePhotoScanner && Hooks.AcquirePhotoScanner(*this);
      break;
    case TModeComparer::mcVirtual:
      fFileComparer = std::make_unique<TVirtualFileComparer>();
      break;
    case TModeComparer::mcNone:
      // This throws with fFileComparer already reset. SetCompareMode catches it and goes on to the
      // next attempt.
      RaiseEngineError("Invalid Comparison Mode specified");
  }
  // Only a comparer that exists is wired to the engine's file list, options and mode.
  if (fFileComparer) {
    fFileComparer->fFiles = &fFiles;
    fFileComparer->fCompareOptions = CompareOptions;
    fFileComparer->fCompareMode = Mode;
  }
  return Success;
}

// ---------------------------------------------------------------------------------------------------------
// Masks and folder lists

QString TScanEngine::GetFileMasks(int Index) const {
  // Index 0 is the include masks and 1 the exclude masks; any other index throws. For example,
  // ["*.jpg","*.png"] gives "*.jpg;*.png", with every space removed.
  const QStringList* L = nullptr;
  if (Index == 0)
    L = &fIncludeFileMasks;
  else if (Index == 1)
    L = &fExcludeFileMasks;
  else
    RaiseEngineError("TScanEngine: invalid TargetSL index value");
  QString S = L->join(QLatin1Char(';'));
  S.remove(QLatin1Char(' '));
  return S;
}

// The index is checked before the running test, so a bad index throws even while a scan runs.
void TScanEngine::SetFileMasks(int Index, const QString& Value) {
  if (Index != 0 && Index != 1) RaiseEngineError("TScanEngine: invalid TargetSL index value");
  if (fExecuting) RaiseEngineError("Scan thread still executing");
  QStringList& L = Index == 0 ? fIncludeFileMasks : fExcludeFileMasks;
  L.clear();
  const QString T = Value.trimmed();
  QString Cur;
  // Both ';' and space split the text, and empty pieces are dropped, so a mask cannot contain a
  // space. For example, " *.jpg; *.png;;" gives ["*.jpg","*.png"].
  for (QChar C : T) {
    if (C == QLatin1Char(';') || C == QLatin1Char(' ')) {
      if (!Cur.isEmpty()) L.append(Cur);
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  if (!Cur.isEmpty()) L.append(Cur);
}

// Indices 2 to 4 continue the numbering of the two mask lists (0 and 1).
QStringList& TScanEngine::GetFilePaths(int Index) {
  switch (Index) {
    case 2:
      return fIncludeFilePaths;
    case 3:
      return fExcludeFilePaths;
    case 4:
      return fMasterFilePaths;
    default:
      // RaiseEngineError never returns, so this path needs no return value.
      RaiseEngineError("TScanEngine: invalid TargetSL index value");
  }
}

void TScanEngine::SetFilePaths(int Index, const QStringList* Value) {
  if (Index < 2 || Index > 4) RaiseEngineError("TScanEngine: invalid TargetSL index value");
  if (fExecuting) RaiseEngineError("Scan thread still executing");
  QStringList& L = GetFilePaths(Index);
  L.clear();
  // A null Value leaves the chosen list empty.
  if (Value) L = *Value;
}

// ---------------------------------------------------------------------------------------------------------
// Progress

const char* ScanPhaseKey(TScanPhase Phase) {
  // spDone, and any value outside the listed phases, gives "done".
  switch (Phase) {
    case spWalk: return "walk";
    case spSizes: return "sizes";
    case spReading: return "reading";
    case spByteCompare: return "byte_compare";
    case spGrouping: return "grouping";
    case spDone: break;
  }
  return "done";
}

void TScanEngineProgressInfo::EnterPhase(TScanPhase Next) {
  std::lock_guard<std::mutex> Guard(Lock);
  // Phases only move forward. A repeated or late call for the current or an earlier phase leaves
  // the timing and the bases untouched.
  if (Next <= Phase) return;
  const double Now = NowDateTime();
  // TDateTime counts days, so the difference is multiplied by 86400 to get seconds; 0.0005 days
  // adds 43.2 s to the phase being left. A PhaseStarted of 0 means no start time was recorded.
  if (PhaseStarted > 0) PhaseSeconds[Phase] += std::max(0.0, (Now - PhaseStarted) * 86400.0);
  Phase = Next;
  PhaseStarted = Now;
  // These bases let PhaseProgress count only the bytes and files of the new phase.
  PhaseBytesBase = BytesRead.load(std::memory_order_relaxed);
  PhaseFilesBase = FilesCompared.load(std::memory_order_relaxed);
  // A value of -1 restarts the never-decreasing percent of the new phase.
  PhaseShown = -1;
}

void TScanEngineProgressInfo::TakeSortProgress() {
  // The sort publishes its current item as an atomic pointer. This copy is made under the progress
  // lock, from GetCurrentProgress.
  if (const TFileItem* I = SortItem.load(std::memory_order_acquire)) {
    Path = I->Name;
    Current = SortCurrent.load(std::memory_order_relaxed);
  }
}

// The scanner belongs to the mail bridge: reached through its hook, a program that scans files only does not
// link the mail sources.
// Installed by the scanners' bridge at start-up; unset where no scanner is linked (the headless file scan).
std::function<QStringList(const TScanEngine&, PFileItem, PFileItem)> ScannerHeldBeyondHook;

QStringList TScanEngine::HeldBeyondKept(PFileItem Item, PFileItem Kept) const {
  // The answer is empty unless the hook is installed, the mode is a contact mode and both items
  // are given.
  if (!ScannerHeldBeyondHook || !IsContactMode(fCompareMode) || !Item || !Kept) return {};
  return ScannerHeldBeyondHook(*this, Item, Kept);
}

void TScanEngine::RemoveScannerRow(int Row) {
  if (Hooks.RemoveScannerRow) Hooks.RemoveScannerRow(*this, Row);
}

void TScanEngine::ResetProgress() {
  std::lock_guard<std::mutex> Lock(fProgress.Lock);
  fProgress.SortItem.store(nullptr, std::memory_order_relaxed);
  fProgress.Cancel = false;
  fProgress.Path.clear();
  fProgress.Current = 0;
  fProgress.Total = 0;
  fProgress.Scanned = 0;
  fProgress.Status = esScanning;
  // A LastTime of -1 means no remaining-time estimate has been shown yet.
  fProgress.LastTime = -1;
  fProgress.Direction = 0;
  fProgress.BytesRead.store(0, std::memory_order_relaxed);
  fProgress.BytesToRead.store(0, std::memory_order_relaxed);
  fProgress.FilesCompared.store(0, std::memory_order_relaxed);
  fProgress.FilesToCompare.store(0, std::memory_order_relaxed);
  fProgress.ProcessingStarted = 0;
  fProgress.Phase = spWalk;
  fProgress.PhaseStarted = NowDateTime();
  fProgress.PhaseBytesBase = fProgress.PhaseFilesBase = 0;
  fProgress.PhaseShown = -1;
  std::fill(std::begin(fProgress.PhaseSeconds), std::end(fProgress.PhaseSeconds), 0.0);
}

// For example, with 1000 bytes to read in this phase, 250 read and 10 s elapsed, the share is 25
// and the time left is 10 × 750 / 250 = 30 s, capped at 1e8.
void TScanEngine::PhaseProgress(TScanEngineStatusInfo& Info) {
  // Called with the progress record's lock held.
  TScanEngineProgressInfo& P = fProgress;
  Info.Phase = P.Phase;
  Info.PhasePercent = -1;
  Info.PhaseSecondsLeft = -1;
  const double Elapsed = P.PhaseStarted > 0 ? std::max(0.0, (NowDateTime() - P.PhaseStarted) * 86400.0) : 0.0;
  int Share = -1;
  switch (P.Phase) {
    case spWalk:  // how many folders are still to come is not known until they are walked
    case spSizes:
    case spDone: break;
    case spReading:
    case spByteCompare: {
      // The bytes this step read of the bytes it has to read; where none are counted, the files.
      const std::int64_t Bytes = P.BytesToRead.load(std::memory_order_relaxed) - P.PhaseBytesBase;
      const std::int64_t Files = P.FilesToCompare.load(std::memory_order_relaxed) - P.PhaseFilesBase;
      if (Bytes > 0) {
        const std::int64_t Got =
            std::clamp<std::int64_t>(P.BytesRead.load(std::memory_order_relaxed) - P.PhaseBytesBase, 0, Bytes);
        Share = static_cast<int>(Got * 100 / Bytes);
        // The pace of this step's reading so far: the bytes left are known, so the time they take can be told.
        if (Got > 0 && Elapsed >= 1.0)
          Info.PhaseSecondsLeft = static_cast<int>(std::lround(
              std::min(Elapsed * static_cast<double>(Bytes - Got) / static_cast<double>(Got), 1e8)));
      } else if (Files > 0) {
        const std::int64_t Got =
            std::clamp<std::int64_t>(P.FilesCompared.load(std::memory_order_relaxed) - P.PhaseFilesBase, 0, Files);
        Share = static_cast<int>(Got * 100 / Files);
      }
      break;
    }
    case spGrouping:
      // The share is held at 99 at most, so grouping never shows complete before the phase
      // changes.
      if (P.Total > 0) Share = static_cast<int>(std::clamp<std::int64_t>(P.Current * 100 / P.Total, 0, 99));
      break;
  }
  if (Share >= 0) {
    // The shown percent never drops within a phase, even when the totals grow.
    P.PhaseShown = std::max(P.PhaseShown, std::min(Share, 100));
    Info.PhasePercent = P.PhaseShown;
  }
}

void TScanEngine::GetCurrentProgress(TScanEngineStatusInfo& Info) {
  TScanEngineProgressInfo& P = fProgress;
  std::lock_guard<std::mutex> Lock(P.Lock);
  P.TakeSortProgress();
  Info.Cancel = P.Cancel;
  Info.Path = P.Path;
  std::int64_t Percent = 0;
  // The percent comes from the sort's count first. With Total 0 it stays 0.
  if (P.Total > 0) Percent = (P.Current * 100) / P.Total;
  // Most of a comparison's time goes into reading the files, before the sort counts anything: while the share
  // of the reading done is ahead of the sort's, it is the figure, and the countdown follows it.
  std::int64_t Done = 0, All = 0;
  const auto Reading = [&](const std::atomic<std::int64_t>& D, const std::atomic<std::int64_t>& A) {
    const std::int64_t Of = A.load(std::memory_order_relaxed);
    const std::int64_t Got = std::min(D.load(std::memory_order_relaxed), Of);
    // The reading figure is taken only when it is ahead of the percent so far. For example, 300 of
    // 1200 bytes gives 25, which replaces a sort figure of 10 and records Done and All for the
    // countdown.
    if (Of <= 0 || Got <= 0 || Got * 100 / Of <= Percent) return;
    Percent = Got * 100 / Of;
    Done = Got;
    All = Of;
  };
  if (P.Status == esProcessing) {
    Reading(P.BytesRead, P.BytesToRead);
    Reading(P.FilesCompared, P.FilesToCompare);
  }
  Info.PercentComplete = static_cast<std::uint8_t>(std::clamp<std::int64_t>(Percent, 0, 100));
  // Scanned is cut to 32 bits before it is shown.
  Info.FilesScanned = static_cast<int>(static_cast<std::uint32_t>(P.Scanned));
  Info.EngineStatus = P.Status;
  PhaseProgress(Info);
  // A percent of 0 shows -1 (unknown) and resets the smoothing, so the next estimate is shown as
  // it is.
  if (Info.PercentComplete == 0) {
    Info.TimeRemainingInSeconds = -1;
    P.LastTime = -1;
    P.Direction = 0;
    return;
  }
  int T = 0;
  if (All > 0) {
    // The reading goes on at the pace it has had since the processing began.
    const double Elapsed = P.ProcessingStarted > 0 ? std::max(0.0, (NowDateTime() - P.ProcessingStarted) * 86400.0) : 0;
    // For example, 60 s elapsed with 25 of 100 read gives 60 × 75 / 25 = 180 s, capped at half of
    // INT_MAX.
    T = static_cast<int>(std::lround(std::min(Elapsed * static_cast<double>(All - Done) / static_cast<double>(Done),
                                              static_cast<double>(std::numeric_limits<int>::max() / 2))));
  } else {
    // Here the percent came from the sort, so a percent above zero means Current is above zero and
    // the division below is safe. R is the number of items left, at least 1.
    std::int32_t R = static_cast<std::int32_t>(P.Total - P.Current);
    if (R <= 0) R = 1;
    const std::int64_t E =
        fTimeStarted > 0 ? std::max<std::int64_t>(0, std::llround((NowDateTime() - fTimeStarted) * 86400000.0)) : 0;
    const std::int64_t ER = E * static_cast<std::int64_t>(R);
    // E is in milliseconds. For example, E = 7000, R = 100 and Current = 100 gives 7000 × 100 × ln
    // 100 × 2 / 100 / 7000 ≈ 9 s. With R = 1 the log is 0, so the estimate is 0.
    const double TD = static_cast<double>(ER) * std::log(static_cast<double>(R)) * 2.0 /
                      static_cast<double>(P.Current) / 7000.0;
    T = static_cast<int>(std::lround(TD));
  }
  if (P.LastTime == -1) {
    P.LastTime = T;
    P.Direction = 0;
    Info.TimeRemainingInSeconds = T;
    return;
  }
  // Direction counts each move up or down. The shown time changes only after a net run of more
  // than three moves. For example, with LastTime 100 and a steady estimate of 80, the fourth call
  // shows (80 + 100) / 2 = 90.
  if (T < P.LastTime)
    --P.Direction;
  else if (T > P.LastTime)
    ++P.Direction;
  if (std::abs(P.Direction) > 3) {
    P.Direction = 0;
    P.LastTime = (T + P.LastTime) / 2;
  }
  Info.TimeRemainingInSeconds = P.LastTime;
}

void TScanEngine::Stop() {
  // Stop does nothing when no scan runs. Otherwise it only raises Cancel, and the worker stops
  // when it next reads the flag.
  if (!fExecuting) return;
  std::lock_guard<std::mutex> Lock(fProgress.Lock);
  fProgress.Cancel = true;
}
