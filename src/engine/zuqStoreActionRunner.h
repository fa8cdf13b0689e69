#pragma once
// The store action runner: one run of an action on the checked rows of a mail, contact or photo-library result
// (Delete, the e-mail and contact Move, Merge and Merge-and-delete). The main window and the command line both
// drive it, as they drive TActionRunner for files: they ask their own questions, start the run, listen to its
// progress and to each row's outcome, and tell the user. Each row goes to its source through the engine's bridge;
// the source checks the item again before it acts (still there with the bytes the scan saw, a kept copy of its
// group still there, under the locks mail programs take on a file of many items) and refuses it otherwise.
//
// A run visits the rows in list order; a row is acted on when its item is checked and not yet processed. Stop
// (RequestStop, from any thread, or the ShouldStop hook) ends the run after the row in hand; a store that changes
// a file of many items once per batch (an mbox, an address book) finishes its batch first.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/zuqFileItem.h"

class TScanEngine;

enum class TStoreAction { Delete, Move, Merge, MergeAndDelete };

// The action's name as the command line gives it ("delete", "move", "merge", "merge-delete"); false when Name is
// none of them.
QString StoreActionName(TStoreAction Action);
bool StoreActionFromName(const QString& Name, TStoreAction& Action);

struct TStoreRunnerOptions {
  TStoreAction Action = TStoreAction::Delete;
  // Move: the store folder the rows go to, by its folder path ("Work\\Projects\\"). Empty: the scanner asks the
  // user (the folder picker of the window).
  QString TargetFolder;
};

// What became of one row of a run.
struct TStoreRowOutcome {
  int Row = -1;
  PFileItem Item = nullptr;
  bool Done = false;     // acted on (processed, or merged)
  bool Refused = false;  // tried and left alone, for Reason
  QString Name;          // the row as the store's reports name it: "<folder>\<subject or name>"
  QString Reason;
};

class TStoreActionRunner : public QObject {
  Q_OBJECT

 public:
  TStoreActionRunner(TScanEngine* Engine, const TStoreRunnerOptions& Options, QObject* Parent = nullptr);
  ~TStoreActionRunner() override;
  TStoreActionRunner(const TStoreActionRunner&) = delete;
  TStoreActionRunner& operator=(const TStoreActionRunner&) = delete;

  const TStoreRunnerOptions& Options() const { return fOptions; }

  // ---- set by the front end before the run ----
  // The rows: how many the list has (default: the engine's visible items).
  std::function<int()> RowCount;
  // Asked between rows: true ends the run after the row in hand. Unset: never.
  std::function<bool()> ShouldStop;

  // The checked, unprocessed rows now.
  int CountRowsToProcess() const;
  // The run. The engine's scanner must be the one holding the rows (the engine's own mail or contact scanner, or
  // its photo scanner).
  void Run();
  // Delete of the one row Row, checked or not: the grid menu's "delete this item".
  void RunRow(int Row);
  void RequestStop() { fStop.store(true); }
  bool StopRequested() const;

  // Rows tried and rows left alone (for merge-and-delete: the merges; the deletes after it in DeleteTried/Failed).
  int Tried() const { return fTried; }
  int Failed() const { return fFailed; }
  int DeleteTried() const { return fDeleteTried; }
  int DeleteFailed() const { return fDeleteFailed; }
  // The source's reasons for the rows it left alone ("<row>: <why>"), in the order it gave them.
  const QStringList& Failures() const { return fFailures; }
  const std::vector<TStoreRowOutcome>& Outcomes() const { return fOutcomes; }

 signals:
  // As the run goes: the whole per cent handled, and the rows handled of those chosen.
  void ProgressChanged(int Percent, qint64 Done, qint64 Total);
  // After each row acted on or refused.
  void RowFinished(const TStoreRowOutcome& Outcome);

 private:
  void RunDelete(const std::vector<int>& Rows);
  void RunMove(const std::vector<int>& Rows);
  void RunMerge(const std::vector<int>& Rows);
  void DeleteMerged(const std::vector<int>& Merged);
  void Told(int Row, bool Done);
  void Progress();
  int Rows() const;

  TScanEngine* fEngine;
  TStoreRunnerOptions fOptions;
  std::atomic<bool> fStop{false};
  int fTried = 0, fFailed = 0, fDeleteTried = 0, fDeleteFailed = 0;
  qint64 fHandled = 0, fTotal = 0;
  QStringList fFailures;
  QStringList fUnclaimed;  // failures not yet matched to a row
  std::vector<TStoreRowOutcome> fOutcomes;
};

// ---- merge into original and delete ----

// One row of the contact list as the merge sees it.
struct TMergeRow {
  std::uint32_t Group = 0;
  bool Candidate = false;  // a merge was attempted on the row
};
// The rows to delete after merging: in every group with candidates, the group's rows are walked in order and
// each row not itself chosen takes away, from the last to the first, the group's remaining candidates (other
// than itself) whose addresses equal its own. So a merged duplicate goes only while another contact of its own
// group with the same addresses stays. SameAddresses(RowA, RowB) compares two rows.
std::vector<int> FindMergedDuplicates(const std::vector<TMergeRow>& Rows,
                                      const std::function<bool(int RowA, int RowB)>& SameAddresses);

// The row as the mail and contact stores name it in their failures: "<folder>\<subject>" or "<folder>\<name>".
QString StoreRowName(PFileItem Item);
