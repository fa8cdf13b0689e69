#pragma once
// The steps every file action shares, for the actions that live in units of their own (zuqSpaceActions): the checks
// before a duplicate gives way to its group's original, the read-only question, the last guard and the bookkeeping
// of a row that succeeded. They are the very steps of the actions in zuqProcessing, defined there; a unit that
// uses them includes zuqProcessing.h too.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// Declared here, defined in zuqProcessing.h and zuqFileItem.h (which include nothing of this one's).
class TScanEngine;
struct TFileItem;
using PFileItem = TFileItem*;
struct TActionBatch;
struct TActionHistory;
struct TItemActionRecord;
enum TFileItemAction : std::uint8_t;
namespace twinlark::platform {
struct TFileIdentity;
}

namespace twinlark::actions {

using twinlark::platform::TFileIdentity;

// Why Item's file may not give way to Original's, as a replacement by a symbolic link is refused: no original, the
// duplicate changed since the scan, the original changed, gone, in a trash folder or this very file listed twice.
// 0, or an errno value with the reason set as the last action error. Before, Links: the duplicate's file now.
int ReplacementObstacle(TScanEngine* Engine, PFileItem Item, PFileItem Original, TFileIdentity& Before,
                        std::uint32_t& Links);
// 0 while Original still holds what the scan compared with Item; else an errno value with the reason in Why.
int KeptCopyHolds(TScanEngine* Engine, PFileItem Item, PFileItem Original, QString& Why);
// The read-only question (the file's mode is never changed); true when the action may go on, Asked: it was shown.
bool AskReadOnlyQuestion(const QByteArray& Path, bool& Asked);

// The last guard of an action that puts Original's file in the place of Item's.
class TReplaceGuard {
 public:
  TReplaceGuard();
  ~TReplaceGuard();
  TReplaceGuard(const TReplaceGuard&) = delete;
  TReplaceGuard& operator=(const TReplaceGuard&) = delete;
  // After the question: checks both again (Original's contents once more when Asked), reads the duplicate as it is
  // now (Before, Links) and arms the guard on Original's own path. 0, or an errno value with the reason in Why.
  int Arm(TScanEngine* Engine, PFileItem Item, PFileItem Original, bool Asked, TFileIdentity& Before,
          std::uint32_t& Links, QString& Why);
  // The kept copy and the duplicate as the guard saw them when it was armed.
  const TFileIdentity& Kept() const;
  const TFileIdentity& Duplicate() const;
  // The kept copy as it was when the guard was armed (before the program's own names moved its change time on).
  const TFileIdentity& KeptWhenArmed() const;
  // The program itself gave the kept copy another name, which moved its change time on: the guard follows while
  // the file keeps its inode, size and modification time. False when it did not.
  bool FollowKept();
  // 0 when the action may be committed: the duplicate's file, now at Aside, is the very file checked, and the kept
  // copy is still there, unchanged. Otherwise an errno value with the reason in Why.
  int Holds(const QByteArray& Aside, QString& Why) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> d;
};

// The guard refused the commit: Back is 0 when the duplicate has its name again, else why not (it lies at Where).
// The row fails with the reason; nothing went anywhere, so the run goes on.
void GuardFired(int Back, const QByteArray& Where, const QString& Why, int Code);
// The last action error with its flags, kept for a row that is booked later than its checks ran (rows in flight).
struct TActionErrorState {
  int Code = 0;
  QString Reason;
  bool AnswerLost = false, Gone = false, InTrash = false;
};
TActionErrorState TakeActionErrorState();
void PutActionErrorState(const TActionErrorState& State);

// A file put back where it was gets the modification time it had, where a rename stamped it anew.
void PutTimeBack(const QByteArray& Path, const TFileIdentity& Before);

// A row succeeded: processed, its batch booked, TargetPath set, and the action remembered for undo with its
// journal line (After: where the action left the file, noted as it stands now; empty: nothing noted; Own: the
// journal line's TJournalEntry::Own).
TItemActionRecord& BookAction(PFileItem Item, TFileItemAction Action, TActionBatch& Batch, TActionHistory& History,
                              const QByteArray& Place, const QByteArray& Target,
                              const QByteArray& After = QByteArray(), const QByteArray& Own = QByteArray());
void MarkProcessed(PFileItem Item, bool Done);
// The item's folder (with its separator) and name as the log writes them.
QString LogFolder(PFileItem Item);
QString LogName(PFileItem Item);

}  // namespace twinlark::actions
