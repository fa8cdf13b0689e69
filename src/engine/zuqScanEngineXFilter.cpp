// Category and search filters of the result list. Hidden items are not freed: they move to one of the two
// hidden lists and back. Every item sits in exactly one of the three lists; one that fails both filters sits
// in the category list.
#include <vector>

#include "engine/zuqLongWork.h"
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

std::vector<char> TScanResults::FilterMarks(const std::vector<PFileItem>& Rows, const TSearchFilterFiles& AFilesFilter,
                                           TWorkProgress* Progress) {
  std::vector<char> Hide(Rows.size(), 0);
  if (Progress) Progress->Total.store(static_cast<std::int64_t>(Rows.size()));
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    const PFileItem It = Rows[I];
    Hide[I] = !AFilesFilter.IsFileSatisfy(It->Name, It->Size, It->Modified, It->DupGroup);
    if (Progress && (I & 0x1FFF) == 0) {
      if (Progress->Stopped()) return {};
      Progress->Done.store(static_cast<std::int64_t>(I));
    }
  }
  return Hide;
}

bool TScanResults::FilterResults(const TSearchFilterFiles& AFilesFilter) {
  TMoveGuard Guard(fDisableRemoveNotification, false);
  MoveAll(fFilesHiddenByFilter, fFiles);
  SetCategoryFilter(fCurrentCategoryFilter, false);
  // The names of a long list are matched on a worker (on a copy of the list's order); the rows that fail move
  // here. Stopped, the list stays without the search filter.
  const std::vector<PFileItem> Rows = fFiles.List();
  std::vector<char> Hide;
  const bool Done = RunLongWork(TLongWorkKind::lwFilter, static_cast<int>(Rows.size()),
                                [&](TWorkProgress& P) { Hide = FilterMarks(Rows, AFilesFilter, &P); });
  if (!Done || Hide.size() != fFiles.List().size()) return false;
  std::size_t I = 0;
  MoveIf(fFiles, fFilesHiddenByFilter, [&](PFileItem) { return Hide[I++] != 0; });
  return true;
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

std::array<double, 7> TScanResults::CategoryShares() const {
  // The chart's six shares of a long list are counted on a worker, in one pass instead of one per category.
  std::array<long double, 7> Part{};
  std::array<bool, 7> Found{};
  long double Total = 0;
  RunLongWork(TLongWorkKind::lwCount, fFiles.Count() + fFilesHiddenByFilter.Count() + fFilesHiddenByCategory.Count(),
              [&](TWorkProgress&) {
                for (const TFileItemList* List : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
                  for (PFileItem It : List->List()) {
                    if (It->fProcessed && It->ActionType != faRename) continue;
                    Total += It->Size;
                    const std::size_t C = It->Category;
                    if (C < Part.size()) {
                      Part[C] += It->Size;
                      Found[C] = true;
                    }
                  }
                }
              });
  std::array<double, 7> Share{};
  for (std::size_t C = 0; C < Share.size(); ++C)
    Share[C] = !Found[C] ? -1.0 : Total == 0 ? 0.0 : static_cast<double>(Part[C] * 100 / Total);
  return Share;
}
