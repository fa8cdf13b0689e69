#pragma once
// The one way a found item's selection and processed flags change, and the question asked before a master
// item (an item in a master folder) is selected. The windows answer the question through hooks, so the rules
// run headless with scripted answers.
#include <functional>

#include "engine/zuqFileItem.h"

struct TSelectionHooks {
  // The main window exists and is not being destroyed. Unset: true (a host without windows, such as a tool).
  std::function<bool()> IsMainWindowAlive;
  // Asks "Are you sure you want to select master file?" with the box "Disable this warning for this result
  // set"; DisableWarning receives the box's state. Returns true when the user answered No. Unset: false.
  std::function<bool(bool& DisableWarning)> AskSelectMasterFile;
  // Sets the main window's "user check in progress" flag.
  std::function<void(bool Value)> SetMainUserCheck;
};
extern TSelectionHooks SelectionHooks;

// The master warning of the current result set: while it is on, selecting a master item asks first.
void SetMasterSelectWarning(bool Value);
bool MasterSelectWarning();
bool IsMainWindowAlive();
// True when the user refused the selection; false without a live main window.
bool AskSelectMasterFile(bool& DisableWarning);
void SetMainUserCheck(bool Value);

// The item's selection setter (TFileItem.SetSelected): nothing changes while the main window goes away; a
// master item asks first while the master warning is on. Returns whether fSelected now equals Value.
bool FileItemSetSelected(PFileItem Item, bool Value);
// fProcessed := Value; a processed item is then unselected.
void FileItemSetProcessed(PFileItem Item, bool Value);
