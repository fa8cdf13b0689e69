#pragma once
// The decisions of acting on duplicates in the main window, kept free of widgets so they run and are tested
// without a display: which selection rules and actions the menus offer per mode, when the undo button is
// enabled, the safety lock's counting per duplicate group, the rows "Merge into original and delete" removes,
// the failure report with the files an action skipped and why, and the small texts of the action dialogs.
//
// The main window's action part (zuqMainActions) and the dialogs only apply these. Texts are English and pass
// through ZuqTranslate where they are shown.
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/zuqActionLock.h"
#include "engine/zuqStoreActionRunner.h"

namespace MainActionsLogic {

// Format with "%s" and "%d" placeholders filled from the left by Values, in one pass.
QString FillPlaceholders(const QString& Format, const QStringList& Values);

// ---- the Modify Selection menu ----

// What a selection rule needs before it runs.
enum class TRulePrecondition : std::uint8_t {
  None,       // runs on any grid
  RowsValid,  // does nothing on an empty grid; asks for a current row otherwise
  Valid       // asks for a current row
};

// The rules, one per command; several menu items (the pop-up's, the grid menu's copies) share one.
enum class TSelectionRule : std::uint8_t {
  AllOnThisDrive,
  AllInThisFolder,
  AllInThisFolderAndSubfolders,
  AllInGroupExceptThisOne,
  KeepNewest,
  KeepOldest,
  KeepOriginalNames,
  KeepFromThisFolder,
  KeepFromThisFolderAndSubfolders,
  KeepCustomFolder,
  KeepNewestInEachFolder,
  KeepHighestBitRate,
  SelectMaximumBitRate,
  SelectLargest,
  SelectITunesDuplicates,
  SelectWMPDuplicates,
  ReverseSelection,
  UnselectAll
};

struct TSelectionItem {
  const char* Name;     // object name of the menu item
  const char* Caption;  // English caption
  TSelectionRule Rule;
};

// Every menu item that runs a selection rule, with its rule (the pop-up's items, the grid menu's copies, the
// master-mode menu's and the grid menu's "Unselect All" and "Reverse Selection").
const std::vector<TSelectionItem>& SelectionItems();
TRulePrecondition RulePrecondition(TSelectionRule Rule);
// The media-library kind EngineSelectMediaDuplicates takes for the library rules (1 iTunes, 4 Windows Media
// Player); 0 for other rules.
std::uint8_t RuleMediaKind(TSelectionRule Rule);

// The pop-up of "Modify Selection" (pmDuplicates) for the mode, in order, with "-" for a separator: "All on
// this Drive" only in modes 0 to 3; the bit-rate and size rules only in modes 3 and 7, after "Keep all files
// in custom folder"; the iTunes (not in mode 7) and WMP rules after them while duplicates are shown with the
// media libraries, outside modes 4, 5, 8, 9, 11, 12, 13.
QStringList SelectionMenuItems(std::uint8_t Mode, bool ShowMediaLib);
// The pop-up in master-select mode (pmMasterMode).
QStringList MasterModeMenuItems();

// The "drive" of a folder for "All on this Drive": the mount point of the file system that holds it (found by
// walking up while the device stays the same), with a trailing "/". A folder that cannot be read gives its
// root "/".
QString DriveOfFolder(const QString& Folder);

// ---- MANAGE DUPLICATES ----

struct TProcessingMenuInput {
  std::uint8_t Mode = 0;
  bool PluginActive = false;  // a file-system plug-in of the mode is active
  bool PluginSupportsMove = false, PluginSupportsReplace = false, PluginSupportsRename = false;
};
// The enabled items of pmProcessing in their order ("miMove", "miReplace", "miMerge", "miMergeAndDelete",
// "miRename", "miDelete"); "Assistant..." is never among them.
QStringList ProcessingMenuItems(const TProcessingMenuInput& In);

// The undo button: modes 0 to 3, 7 and 10, a batch to undo and items in the engine.
bool UndoButtonEnabled(std::uint8_t Mode, int ActionNo, int RealItemCount);

// ---- safety lock ----

// The rows as the lock counts them and the group an action would leave nothing of (the action runner's).
using ::TLockRow;
using ::FirstUnprotectedGroup;
// The group of row ARow when its item is the group's only unprocessed one (deleting it would leave nothing
// untouched); 0 otherwise (also for an unprocessed row outside any group).
std::uint32_t LastUntouchedGroup(const std::vector<TLockRow>& Rows, int ARow);

inline constexpr const char* SafetyLockMessage =
    "You have selected ALL items in Duplicate Group #%d. At least ONE item in each duplicate group must be "
    "unchecked/unprocessed. That file will be treated as \"original\" item.";
inline constexpr const char* SafetyLockItemMessage =
    "All items in Duplicate Group #%d except this one are already processed. At least ONE item in each group "
    "should remain untreated as it is considered to be the \"original\" item.";

// ---- failure report ----

// A file an action left alone, with the reason the file actions gave, and the system's error code when that
// reason is the system's own message (0 when the action explained the refusal itself).
struct TSkippedFile {
  QString Path;
  QString Reason;
  int SystemError = 0;
  bool NameRefused = false;  // the target volume refused the file's name (see NameRefusedByVolume)
  // A service's file whose action lost its answer, and that is not known to be as it was (the reason says
  // whether its state could not be read or where it is now): told in a section of its own.
  bool AnswerLost = false;
  // A service's file that the service says is not there any more (another client deleted it): told in a section
  // of its own, not as left as it was.
  bool Gone = false;
  // A service's file left in the service's trash though it was not to stay there (it could not be put back):
  // told in a section of its own, neither as left as it was nor as not acted on.
  bool InTrash = false;
};
// How many of the skipped files are known to be left as they were (not lost answers, not gone at the service, not
// left in its trash): the count the report's headline gives.
int FilesLeftAsTheyWere(int Failed, const std::vector<TSkippedFile>& Skipped);
// Whether a move's system error is the target volume refusing the name rather than the user's rights: an invalid
// name, a byte sequence or a length the volume does not take, or a permission error (as a FAT volume through FUSE
// gives) for a name holding a character FAT refuses, into a folder the user may write to.
bool NameRefusedByVolume(int SystemError, const QString& Name, bool FolderWritable);
// How many skipped files the report names; the rest are counted in one line.
inline constexpr int ReportedSkippedFiles = 10;

// The report after a pass with failures: Msg, the files skipped with their reasons, the common reasons of a
// disk that fit the system errors given (all of them when no file is named; none for a service's files, which
// the service refused for the reason given, nor for refusals the actions explained) and, when Logged, the
// pointer to the log. Translated.
QString FailureReportText(const QString& Msg, const std::vector<TSkippedFile>& Skipped, bool Logged,
                          bool DiskReasons = true);
// "%n file(s) of %1 were not moved." and its kin: the form for Failed (translated), %1 the total.
QString FailureCountText(const char* Format, int Failed, int Total);
// The reasons a mail or contact action gave for the rows it could not act on, one a line after an empty line
// (at most 20, then how many more); empty when there are none.
QString FailureReasonsText(const QStringList& Reasons);

// ---- merge into original and delete ----

// TMergeRow and FindMergedDuplicates: engine/zuqStoreActionRunner.h, where the merge runs.

// ---- action dialogs ----

// The rename dialog's and the assistant's title and example for the affix.
QString RenameTitle(bool Prefix);
QString RenameExample(const QString& Affix, bool Prefix);
// Why an affix cannot be used (translated), empty when it can: blank after trimming, a "/" or NUL inside, or
// "." or "..".
QString AffixProblem(const QString& Affix);

// The media libraries of the bits (1 iTunes, 2 iPhoto, 4 Windows Media Player), "ITunes" first, joined by ", ".
QString MediaLibraryNames(std::uint8_t MediaInfo);
// The media-library dialog's text for a file.
QString MediaLibraryText(const QString& FileName, std::uint8_t MediaInfo);

// The folder a move proposes when none was used before: the documents folder + "/ZUQ" + the date as YYYYMMDD.
QString DefaultMoveFolder(const QString& DocumentsFolder, const QDate& Today);

// The undo confirmation: the action sentence (already translated and counted) in its frame.
QString UndoConfirmationText(const QString& ActionSentence);

}  // namespace MainActionsLogic
