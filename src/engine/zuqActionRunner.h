#pragma once
// The action runner: one run of a file action (Trash, Delete permanently, Move, Rename, symbolic link, hard link,
// Share Storage) over the checked rows of a result list. The main window and the command line both drive it: they
// ask their own questions (the dialog, the media-library question), start a round, listen to its progress and to
// each row's outcome, and tell the user; the runner hands every row to the file actions of zuqProcessing and
// zuqSpaceActions, which re-check the file, journal it for undo and book it in the batch.
//
// A round visits the rows in list order; a row is acted on when its item is checked and not yet processed. A retry
// is one more round of the same runner: its files join the same batch. Stop (RequestStop, from any thread, or the
// ShouldStop hook) ends the round after the file in hand: the rest stays as it is and is told as not tried.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/zuqProcessing.h"
#include "engine/zuqSpaceActions.h"

class TGroupIndexHold;

enum class TRunnerAction { Trash, DeletePermanently, Move, Rename, SymbolicLink, HardLink, ShareStorage };

// The action's name as the command line and the log give it ("trash", "delete", "move", "rename", "symlink",
// "hardlink", "share"); false when Name is none of them.
QString RunnerActionName(TRunnerAction Action);
bool RunnerActionFromName(const QString& Name, TRunnerAction& Action);
// What the status line says while the action runs ("Moving files to the Trash ...").
const char* RunnerActionWaitText(TRunnerAction Action);

struct TRunnerOptions {
  TRunnerAction Action = TRunnerAction::Trash;
  std::uint8_t Mode = 0;  // the comparison mode of the results
  // Move: the destination folder and whether the files keep their folder structure under it.
  QString DestFolder;
  bool KeepStructure = false;
  // Rename: the affix, whether it goes before the name, or the original's name taken instead.
  QString Affix;
  bool AsPrefix = false;
  bool AsOriginal = false;
};

// What became of one row of a round.
struct TRowOutcome {
  int Row = -1;
  PFileItem Item = nullptr;
  bool Done = false;     // acted on (processed now)
  bool Refused = false;  // counted as a failure: the file was left alone, for Reason
  QString Name;          // the file as reports name it (bytes outside UTF-8 as \xHH)
  QString Reason;
  int SystemError = 0;   // errno when Reason is the system's own message
  bool AnswerLost = false;
  bool Gone = false;
  bool InTrash = false;
};

// The items a round on its own thread changes (checks, names, processed marks) are read by another thread only
// while it holds this gate. The round holds it from its start to its end and gives it up between two files when
// another thread waits for it, and while it waits for a question's answer; the waiting thread (the window drawing
// its rows) gets it within one file.
class TItemsGate {
 public:
  // ---- the round's thread ----
  void Enter() {
    fMutex.lock();
    fHolder.store(std::this_thread::get_id());
  }
  void Leave() {
    fHolder.store(std::thread::id());
    fMutex.unlock();
  }
  // Between two files: another thread that waits goes first.
  void Yield() {
    if (fWanted.load(std::memory_order_acquire) == 0 || !HeldHere()) return;
    Leave();
    while (fWanted.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    Enter();
  }
  bool HeldHere() const { return fHolder.load() == std::this_thread::get_id(); }
  // ---- any other thread ----
  void lock() {
    fWanted.fetch_add(1, std::memory_order_acq_rel);
    fMutex.lock();
    fWanted.fetch_sub(1, std::memory_order_acq_rel);
  }
  void unlock() { fMutex.unlock(); }

 private:
  std::mutex fMutex;
  std::atomic<int> fWanted{0};
  std::atomic<std::thread::id> fHolder{};
};

class TActionRunner : public QObject {
  Q_OBJECT

 public:
  TActionRunner(TScanEngine* Engine, TActionHistory& History, const TRunnerOptions& Options,
                QObject* Parent = nullptr);
  ~TActionRunner() override;
  TActionRunner(const TActionRunner&) = delete;
  TActionRunner& operator=(const TActionRunner&) = delete;

  const TRunnerOptions& Options() const { return fOptions; }
  // The trash run: files go to the trash together (file and media-library modes); elsewhere a trash is the
  // service's own delete, one file at a time.
  bool CombinedTrash() const;

  // ---- set by the front end before the first round ----
  // The rows: how many the list has (default: the engine's visible items).
  std::function<int()> RowCount;
  // The media-library question before a file a player's library holds is acted on: 1 go on, 2 stop the round,
  // 11 skip the row (the front end unchecks it). Unset: go on.
  std::function<int(PFileItem Item, int Row)> AskMediaLibrary;
  // Asked between files: true ends the round after the file in hand (the session ends). Unset: never.
  std::function<bool()> ShouldStop;

  // The rows as the list showed them when the run began: the rounds read these, never the list, so the list may be
  // drawn meanwhile (a row's number stays the one it had then). Unset: the engine's items now.
  void TakeRows(std::vector<PFileItem> Rows);

  // ---- a round on a thread of its own (the window stays live) ----
  // Starts RunRound on its own thread; RoundFinished comes when it has ended. The caller keeps serving its events
  // meanwhile: a question the round asks (AskMediaLibrary, the file actions' hooks) waits for them. Every hook is
  // to be set before; the file actions' stop hook hears this runner while the round runs.
  void StartRound();
  // Waits for the thread of the round started last (at once after RoundFinished).
  void JoinRound();
  bool RoundRunning() const { return fRunning.load(); }
  // Held by another thread while it reads the items the round changes.
  TItemsGate& Items() { return fGate; }
  // Runs Ask with the items given up when the calling thread is a round's: a question whose answer waits for the
  // thread that draws the rows.
  template <typename F>
  auto WithItemsFree(F&& Ask) -> decltype(Ask()) {
    BeforeWaiting();
    if (!fGate.HeldHere()) return Ask();
    fGate.Leave();
    struct TBack {
      TItemsGate& G;
      ~TBack() { G.Enter(); }
    } Back{fGate};
    return Ask();
  }

  // Why Row's item would be refused, as far as it can be told without acting (a dry run): empty when the action
  // would go on. The run itself checks every file again.
  QString DryRunRefusal(PFileItem Item) const;
  // The checked, unprocessed rows now.
  int CountRowsToProcess() const;
  // One round over the rows.
  void RunRound();
  // One round over a single row (Trash or Delete permanently of the row's file, checked or not): the grid menu's
  // "delete this file".
  void RunRow(int Row);
  // After the last round: emptied source folders removed when the options ask, the kernel's shared space counted,
  // the media player closed.
  void Finish();
  // Stop after the file in hand; safe from any thread and from a slot of a signal the round emits.
  void RequestStop() { fStop.store(true); }
  bool StopRequested() const;
  // The last round ended by RequestStop (a retry's round clears it).
  bool StoppedByUser() const { return fStop.load(); }

  TActionBatch& Batch() { return fBatch; }
  const TActionBatch& Batch() const { return fBatch; }
  // The rows refused in the last round, and in every round.
  const std::vector<TRowOutcome>& RoundRefused() const { return fRoundRefused; }
  const std::vector<TRowOutcome>& AllRefused() const { return fAllRefused; }
  // The items acted on in every round.
  const std::vector<PFileItem>& Acted() const { return fActed; }
  // The checked rows when the first round began (before it: now).
  int Selected() const { return fRounds > 0 ? fSelected : CountRowsToProcess(); }
  const THardLinkRun& LinkRun() const { return fLinkRun; }
  const TShareRun& ShareRun() const { return fShareRun; }
  // Space given back since the runner was made (hard links, shared storage).
  std::int64_t SpaceGivenBack() const;
  // To the log: a run stopped by the end of the session, its counts and where each file went (nobody is left to
  // read a report). What: the action's name in the log.
  void LogStoppedRun(const QString& What) const;

 signals:
  // As the round goes: the whole per cent of its chosen files handled (the trash run's first half: the files gone
  // to the trash), and the files handled of those chosen.
  void ProgressChanged(int Percent, qint64 Done, qint64 Total);
  // After each row acted on or refused.
  void RowFinished(const TRowOutcome& Outcome);
  // A round started by StartRound has ended (emitted from its thread).
  void RoundFinished();

 private:
  void BeginRound();
  void EndRound();
  // Before a question that may wait for the user: what the round wrote reaches its files.
  static void BeforeWaiting();
  void RunRoundBody();
  QString SourceFolder(PFileItem Item) const;
  void NoteSourceFolder(const QString& Folder);
  void RunDeleteRound();
  void RunFileRound();
  void RunHardLinkRound();
  void RunShareRound();
  void Progress(bool SecondHalf = false);
  void Told(int Row, PFileItem Item, const QString& Name, int FailedBefore);
  PFileItem RowItem(int Row) const;
  bool RowToProcess(int Row, PFileItem& Item) const;

  TScanEngine* fEngine;
  TActionHistory& fHistory;
  TRunnerOptions fOptions;
  std::unique_ptr<TGroupIndexHold> fGroups;
  std::atomic<bool> fStop{false};
  TActionBatch fBatch;
  THardLinkRun fLinkRun;
  TShareRun fShareRun;
  std::vector<TRowOutcome> fRoundRefused, fAllRefused;
  std::vector<PFileItem> fActed;
  std::vector<PFileItem> fAskedMedia;  // sorted: the files the media-library question was answered for
  QStringList fSourceFolders;          // folders a file left (deletes, moves), for removing emptied ones
  std::int64_t fGivenBefore = 0;
  int fSelected = 0;
  int fRounds = 0;
  int fRoundChosen = 0;   // the checked, unprocessed rows when the round began
  int fRoundHandled = 0;  // those the round acted on or refused so far
  bool fFinished = false;
  std::vector<PFileItem> fRows;
  bool fHasRows = false;
  TItemsGate fGate;
  std::thread fThread;
  std::atomic<bool> fRunning{false};
  std::function<bool()> fSavedStopHook;  // the file actions' stop hook while a round runs on its thread
};

// The outcome of the file action just tried on Item, from the actions' last error.
TRowOutcome LastRowOutcome(int Row, PFileItem Item, const QString& Name);
// The file as reports and the log name it: a name or folder that is not UTF-8 by its bytes, each byte outside
// UTF-8 as "\xHH", so two such names never read the same there.
QString RunnerShownName(PFileItem Item);
