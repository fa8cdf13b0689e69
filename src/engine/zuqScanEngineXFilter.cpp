// Category and search filters of the result list. Hidden items are not freed: they move to one of the two
// hidden lists and back. Every item sits in exactly one of the three lists; one that fails both filters sits
// in the category list.
#include <vector>

#include "engine/zuqScanResults.h"
#include "engine/zuqSearchFilterDlg.h"

namespace {

// Raises the engine's "items are moving, do not free them" flag and restores or clears it on every way out.
struct TMoveGuard {
  bool& Flag;
  bool After;
  TMoveGuard(bool& F, bool AfterValue) : Flag(F), After(AfterValue) { Flag = true; }
  ~TMoveGuard() { Flag = After; }
};

// Appends every item of From to the end of To.
void MoveAll(TFileItemList& From, TFileItemList& To) {
  auto& F = From.List();
  To.List().insert(To.List().end(), F.begin(), F.end());
  F.clear();
}

// Moves the items of From for which Hide is true to the end of To, keeping the order of both.
template <typename P>
void MoveIf(TFileItemList& From, TFileItemList& To, P Hide) {
  std::vector<PFileItem> Keep;
  Keep.reserve(From.List().size());
  for (PFileItem It : From.List()) {
    if (Hide(It)) To.List().push_back(It);
    else Keep.push_back(It);
  }
  From.List().swap(Keep);
}

}  // namespace

void TScanResults::SetCategoryFilter(TFilterCategory AFilter, bool ASetOnly) {
  fCurrentCategoryFilter = AFilter;
  if (ASetOnly) return;
  TMoveGuard Guard(fDisableRemoveNotification, fDisableRemoveNotification);
  MoveAll(fFilesHiddenByCategory, fFiles);
  if (AFilter == fcAllFiles) return;
  auto Other = [AFilter](PFileItem It) { return It->Category != AFilter; };
  MoveIf(fFiles, fFilesHiddenByCategory, Other);
  MoveIf(fFilesHiddenByFilter, fFilesHiddenByCategory, Other);
}

void TScanResults::FilterResults(const TSearchFilterFiles& AFilesFilter) {
  TMoveGuard Guard(fDisableRemoveNotification, false);
  MoveAll(fFilesHiddenByFilter, fFiles);
  SetCategoryFilter(fCurrentCategoryFilter, false);
  MoveIf(fFiles, fFilesHiddenByFilter, [&](PFileItem It) {
    return !AFilesFilter.IsFileSatisfy(It->Name, It->Size, It->Modified, It->DupGroup);
  });
}

void TScanResults::CloseFilterResults() {
  TMoveGuard Guard(fDisableRemoveNotification, false);
  MoveAll(fFilesHiddenByFilter, fFiles);
  SetCategoryFilter(fCurrentCategoryFilter, false);
}

double TScanResults::GetStatsByCategory(TFilterCategory AFilter, bool& Found) const {
  Found = false;
  long double Total = 0, Part = 0;
  for (const TFileItemList* List : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
    for (PFileItem It : List->List()) {
      // A file an action took away no longer takes its share; a renamed one is still there (as in the summary).
      if (It->fProcessed && It->ActionType != faRename) continue;
      Total += It->Size;
      if (It->Category == AFilter) {
        Part += It->Size;
        Found = true;
      }
    }
  }
  if (Total == 0) return 0;
  return static_cast<double>(Part * 100 / Total);
}
