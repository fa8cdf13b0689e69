// Selection rules: a table of groups in, the selection out; the master question and its refusals.
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ResultsTestSupport.h"

namespace {

// One row of the rule table: the items are added in the listed order, the rule runs once, then the
// 0/1 selection string and, if given, the name order are compared.
struct TRuleCase {
  const char* Title;
  // Brace order as the rows use it: name, folder, group, size, date, selected, processed, master,
  // media-library value; trailing values may be left out.
  std::vector<TItemSpec> Items;
  // Takes the engine by reference, so one lambda type can hold any selection method together with
  // its arguments.
  std::function<void(TScanEngine&)> Rule;
  std::string Expected;       // selection in list order after the rule
  std::string ExpectedOrder;  // names in list order after the rule; empty = unchanged
};

using SM = TScanEngine::TSelectMethod;

// Builds the table anew on each call; the instantiation calls it once for the count and each test
// once for its row, so index N names the same case both times.
std::vector<TRuleCase> RuleCases() {
  // First row traced: dates 1, 3 and 2 sort under leave-newest to b (3), c (2), a (1); the first
  // of the group is kept, so the selection reads "011" in that order. In the third row the
  // processed a is never selected and does not count as the kept item, so b is kept in group 1 and
  // d in group 2, giving "00101".
  return {
      {"leave newest keeps the file dated 3",
       {{"a", "/d", 1, 10, 1}, {"b", "/d", 1, 10, 3}, {"c", "/d", 1, 10, 2}},
       [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveNewest); }, "011", "b,c,a"},
      {"leave oldest keeps the file dated 1",
       {{"a", "/d", 1, 10, 2}, {"b", "/d", 1, 10, 3}, {"c", "/d", 1, 10, 1}},
       [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveOldest); }, "011", "c,a,b"},
      {"a processed first item passes the keep to the next one, also in the first group",
       {{"a", "/d", 1, 10, 1, false, true}, {"b", "/d", 1, 10, 2}, {"c", "/d", 1, 10, 3},
        {"d", "/d", 2, 10, 1}, {"e", "/d", 2, 10, 2}},
       [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveOldest); }, "00101", "a,b,c,d,e"},
      {"original name: the copy with ' (1)' is selected",
       {{"photo (1).jpg", "/d", 1, 10, 1}, {"photo.jpg", "/e", 1, 10, 5}},
       [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveOriginalName); }, "01", "photo.jpg,photo (1).jpg"},
      {"a media-library member is kept before an older file",
       {{"a", "/d", 1, 10, 1}, {"b", "/d", 1, 10, 9, false, false, false, 1}},
       [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveOldest); }, "01", "b,a"},
      {"reverse selection leaves processed items alone",
       {{"a", "/d", 1, 10, 1, true}, {"b", "/d", 1, 10, 1, false}, {"c", "/d", 1, 10, 1, false, true}},
       [](TScanEngine& E) { E.ReverseSelection(); }, "010", ""},
      {"select all skips processed items",
       {{"a", "/d"}, {"b", "/d", 1, 10, 1, false, true}, {"c", "/d", 2}},
       [](TScanEngine& E) { E.SelectAll(); }, "101", ""},
      {"unselect all also unselects processed items",
       {{"a", "/d", 1, 10, 1, true, true}, {"b", "/d", 1, 10, 1, true}},
       [](TScanEngine& E) { E.UnSelectAll(); }, "00", ""},
      {"keep this folder: duplicates elsewhere are selected, other groups unselected",
       {{"a", "/keep", 1}, {"b", "/other", 1}, {"c", "/keep/sub", 1}, {"d", "/x", 2, 10, 1, true}, {"e", "/y", 2}},
       [](TScanEngine& E) { E.SelectAllThisGroupsExceptThisFolder(QStringLiteral("/keep"), false); }, "01100", ""},
      {"keep this folder and subfolders",
       {{"a", "/keep", 1}, {"b", "/other", 1}, {"c", "/keep/sub", 1}, {"d", "/keeping", 1}},
       [](TScanEngine& E) { E.SelectAllThisGroupsExceptThisFolder(QStringLiteral("/keep"), true); }, "0101", ""},
      {"keep the folder of item 1",
       {{"a", "/p", 1}, {"b", "/q", 1}, {"c", "/q", 2}, {"d", "/r", 2}},
       [](TScanEngine& E) { E.SelectAllThisGroupsExceptThisFolder(1, false); }, "1001", ""},
      {"all in group except this one",
       {{"a", "/d", 1, 10, 1, true}, {"b", "/d", 1}, {"c", "/d", 1}, {"d", "/d", 2}},
       [](TScanEngine& E) { E.SelectAllInGroupButThisOne(1); }, "1010", ""},
      {"same folder without subfolders matches the exact path and letter case",
       {{"a", "/Data"}, {"b", "/data"}, {"c", "/Data/sub"}, {"d", "/Data", 2, 10, 1, false, true}},
       [](TScanEngine& E) { E.SelectDuplicatesInSameFolder(QStringLiteral("/Data"), false); }, "1000", ""},
      {"same folder with subfolders, nothing unselected",
       {{"a", "/Data"}, {"b", "/Database", 1, 10, 1, true}, {"c", "/Data/sub"}, {"d", "/other"}},
       [](TScanEngine& E) { E.SelectDuplicatesInSameFolder(QStringLiteral("/Data"), true); }, "1110", ""},
      {"largest size in mixed groups only",
       {{"a", "/d", 1, 5, 1, true}, {"b", "/d", 1, 9}, {"c", "/d", 1, 9}, {"d", "/d", 2, 7}, {"e", "/d", 2, 7}},
       [](TScanEngine& E) { E.SelectLargestSizeInGroup(); }, "01100", ""},
      {"iTunes duplicates: members outside the library in groups with a member in it",
       {{"a", "/d", 1, 10, 1, false, false, false, 1}, {"b", "/d", 1}, {"c", "/d", 1, 10, 1, false, false, false, 4},
        {"d", "/d", 2, 10, 1, true}, {"e", "/d", 2}},
       [](TScanEngine& E) { E.SelectMediaDuplicates(1); }, "01100", ""},
      {"newest in each folder: one kept per folder and group",
       {{"a", "/x", 1, 10, 1}, {"b", "/x", 1, 10, 3}, {"c", "/y", 1, 10, 2}, {"d", "/x", 2, 10, 5},
        {"e", "/x", 2, 10, 5}},
       [](TScanEngine& E) { E.LeaveNewestOldestInEachFolder(true); }, "10001", ""},
      {"oldest in each folder",
       {{"a", "/x", 1, 10, 1}, {"b", "/x", 1, 10, 3}, {"c", "/y", 1, 10, 2}},
       [](TScanEngine& E) { E.LeaveNewestOldestInEachFolder(false); }, "010", ""},
  };
}

}  // namespace

// The parameter is a row index into RuleCases().
class SelectionRules : public ResultsTest, public ::testing::WithParamInterface<int> {};

TEST_P(SelectionRules, GroupsInSelectionOut) {
  // A copy rather than a reference: RuleCases() returns a temporary vector that ends with this
  // statement, so a reference would dangle.
  const TRuleCase C = RuleCases()[static_cast<std::size_t>(GetParam())];
  // Failures print the row's title, since the parameter alone is only a number.
  SCOPED_TRACE(C.Title);
  // The list order before the rule is the add order, and ExpectedOrder is measured against it.
  for (const TItemSpec& S : C.Items) Add(S);
  C.Rule(*E);
  EXPECT_EQ(Selection(), C.Expected);
  // Only a non-empty ExpectedOrder is checked; with an empty one the order after the rule is not
  // compared at all.
  if (*C.ExpectedOrder.c_str()) {
    EXPECT_EQ(Names(), C.ExpectedOrder);
  }
}

// One test instance per row, so adding a row adds a test with no other change.
INSTANTIATE_TEST_SUITE_P(Table, SelectionRules, ::testing::Range(0, static_cast<int>(RuleCases().size())));

TEST_F(ResultsTest, HighestBitRateSelectsTheTopOrTheRestOfMixedGroups) {
  // Attaches the tags after Add, so the bit rate is set on the item already in the list.
  auto AddTrack = [&](const char* Name, std::uint32_t Group, const char* Rate) {
    PFileItem It = Add({Name, "/m", Group});
    It->MusicTags = new TMusicTagsInfo;
    It->MusicTags->BitRate = QString::fromLatin1(Rate);
  };
  // Group 1 mixes 128 and 320 kbps; group 2 has only 192 kbps plus f, which has no tags.
  AddTrack("a", 1, "128 kbps");
  AddTrack("b", 1, "320 kbps");
  AddTrack("c", 1, "320 kbps");
  AddTrack("d", 2, "192 kbps");
  AddTrack("e", 2, "192 kbps");
  Add({"f", "/m", 2, 10, 1, true});  // no tags: only unselected
  // With false, the rule selects the highest rate in groups whose rates differ: b and c in group
  // 1. Group 2 has a single rate, so nothing is selected there, and f, added as selected, ends
  // unselected: "011000".
  E->SelectHighestBitRateInGroup(false);
  EXPECT_EQ(Selection(), "011000");
  // With true, the rest is selected instead: only a, the 128 kbps track, while b and c end
  // unselected.
  E->SelectHighestBitRateInGroup(true);
  EXPECT_EQ(Selection(), "100000");

  // A bit rate that is not a number ends the rule after the unselecting pass.
  E->fFiles[1]->fSelected = true;
  E->fFiles[3]->MusicTags->BitRate = QStringLiteral("fast");
  // b was set selected by hand; the all-zero result shows that the unselecting pass cleared it
  // before d's rate ended the rule, and no group got a new selection.
  E->SelectHighestBitRateInGroup(false);
  EXPECT_EQ(Selection(), "000000");
}

TEST_F(ResultsTest, MasterQuestionRefusalStopsTheRuleAndTheBoxSilencesIt) {
  // The master m sits between two plain items, so a stop at m leaves b untouched and makes that
  // visible.
  AddAll({{"a", "/d", 1}, {"m", "/master", 1, 10, 1, false, false, true}, {"b", "/d", 1}});
  SetMasterSelectWarning(true);
  int Asked = 0;
  // Setting Disable stands for ticking the box that silences the question.
  SelectionHooks.AskSelectMasterFile = [&](bool& Disable) {
    ++Asked;
    Disable = true;
    return true;  // No
  };
  // Reverse flips a to selected, asks at m, gets No and stops there, giving "100".
  E->ReverseSelection();
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Selection(), "100");  // stopped at the master; "b" kept its state
  EXPECT_FALSE(MasterSelectWarning());

  // a flips back to 0, while m and b become 1 without a question.
  E->ReverseSelection();  // the warning is off for this result set: no question
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Selection(), "011");
}

TEST_F(ResultsTest, MasterQuestionYesSelectsAndKeepsAsking) {
  AddAll({{"m", "/master", 1, 10, 1, false, false, true}, {"a", "/d", 1}});
  SetMasterSelectWarning(true);
  int Asked = 0;
  // Disable is left untouched, so the warning stays on for later rules.
  SelectionHooks.AskSelectMasterFile = [&](bool&) {
    ++Asked;
    return false;  // Yes
  };
  E->ReverseSelection();
  EXPECT_EQ(Selection(), "11");
  EXPECT_EQ(Asked, 1);
  EXPECT_TRUE(MasterSelectWarning());
}

TEST_F(ResultsTest, SelectAllInMasterModeLeavesMastersOut) {
  // Master mode makes SelectAll leave m out, even though m was added as selected.
  Settings.fMasterSelectMode = true;
  AddAll({{"m", "/master", 1, 10, 1, true, false, true}, {"a", "/d", 1}, {"b", "/d", 1}});
  E->SelectAll();
  EXPECT_EQ(Selection(), "011");
  // EXPECT_* never returns early, so this reset runs even when the check above fails.
  Settings.fMasterSelectMode = false;
}

TEST_F(ResultsTest, NothingChangesWhileTheMainWindowGoesAway) {
  AddAll({{"a", "/d", 1, 10, 1, true}, {"b", "/d", 1}});
  // With the hook reporting the window gone, neither rule changes anything: a stays selected and b
  // stays unselected.
  SelectionHooks.IsMainWindowAlive = [] { return false; };
  E->ReverseSelection();
  E->UnSelectAll();
  EXPECT_EQ(Selection(), "10");
}

TEST_F(ResultsTest, SetProcessedUnselectsAndUserCheckFlagIsCleared) {
  PFileItem It = Add({"a", "/d", 1, 10, 1, true});
  bool UserCheck = true;
  SelectionHooks.SetMainUserCheck = [&](bool V) { UserCheck = V; };
  // Marking an item processed clears its selection and reports the user-check state as false
  // through the hook.
  SetItemProcessed(It, true);
  EXPECT_TRUE(It->fProcessed);
  EXPECT_FALSE(It->fSelected);
  EXPECT_FALSE(UserCheck);
  SetItemSelected(nullptr, true);  // nil is accepted
}

TEST_F(ResultsTest, SelectedInfoCountsSelectionAndActiveItems) {
  QString Text;
  int Sel = -1, Active = -1;
  // With no items the count is 0 and the text shows zero bytes; Active is not checked here.
  E->GetSelectedInfo(Sel, Active, Text);
  EXPECT_EQ(Sel, 0);
  EXPECT_EQ(Text, QStringLiteral("0 / 0 B"));
  // a is 1000 bytes and selected, b is 500 and processed, c is 24 and selected.
  AddAll({{"a", "/d", 1, 1000, 1, true}, {"b", "/d", 1, 500, 1, false, true}, {"c", "/d", 1, 24, 1, true}});
  E->GetSelectedInfo(Sel, Active, Text);
  // Two are selected, a and c, worth 1000 + 24 = 1024 bytes, shown as "1 KiB"; the processed b is
  // left out of the active count, 3 − 1 = 2.
  EXPECT_EQ(Sel, 2);
  EXPECT_EQ(Active, 2);
  EXPECT_EQ(Text, QStringLiteral("2 / 1 KiB"));
}

TEST_F(ResultsTest, LayerRulesRefreshTheGridAndAutoSelectRefills) {
  AddAll({{"a", "/d", 1, 10, 3}, {"b", "/d", 1, 10, 1}});
  TResultGridModel Grid;
  // The grid is filled before the signal counters are connected, so the fill's own signals are not
  // counted.
  UpdateGrid(&Grid, -1, false);
  int Changed = 0, Resets = 0;
  QObject::connect(&Grid, &QAbstractItemModel::dataChanged, [&] { ++Changed; });
  QObject::connect(&Grid, &QAbstractItemModel::modelReset, [&] { ++Resets; });
  // Selecting changes cells in place, which shows up as dataChanged.
  EngineSelectAll(&Grid);
  EXPECT_EQ(Selection(), "11");
  EXPECT_GE(Changed, 1);
  // Leave-newest puts a (dated 3) first and keeps it while b is selected; the reordering shows up
  // as a model reset.
  EngineAutoSelect(&Grid, smSelectAllLeaveNewest);
  EXPECT_EQ(Names(), "a,b");
  EXPECT_EQ(Selection(), "01");
  EXPECT_GE(Resets, 1);
  EXPECT_EQ(Grid.CellText(1, 0), QStringLiteral("1"));
}

// "Keep files with original names" orders by name containment, which is not a strict weak order, so which item
// a sort puts first depends on the sort. Random small groups are sorted here by a quicksort and an order both
// written from the rule's own wording; the engine must give the same list order and the same selection.
namespace {

// The reference's copy of one item's sort keys; Id is the add index, used to match items in the
// engine's reordered list.
struct TRefItem {
  QString Name, Path;
  double Modified = 0;
  std::uint8_t MediaInfo = 0;
  std::uint32_t Group = 0;
  bool Processed = false;
  int Id = 0;
};

// Folds QString::compare's result, which may be any negative or positive number, to -1, 0 or 1.
int SignOf(int C) { return C < 0 ? -1 : (C > 0 ? 1 : 0); }

// Cuts at the last dot: "photo copy.jpg" gives "photo copy", and a name without a dot stays whole.
QString WithoutExtension(const QString& Name) {
  const qsizetype Dot = Name.lastIndexOf(u'.');
  return Dot < 0 ? Name : Name.left(Dot);
}

// Equal dates (no include folders here): the shorter path first, then folder and name in code-unit order.
int ReferenceTie(const TRefItem& L, const TRefItem& R) {
  // Length of folder plus name: "/p" + "ab.txt" is 8 against 5 for "/p/a" + "a", so the latter
  // comes first.
  const qsizetype LL = L.Path.size() + L.Name.size(), LR = R.Path.size() + R.Name.size();
  if (LL != LR) return LL < LR ? -1 : 1;
  // This compare counts letter case, so "/P" sorts before "/p", since 'P' has the lower code unit.
  const int C = SignOf(QString::compare(L.Path, R.Path));
  return C != 0 ? C : SignOf(QString::compare(L.Name, R.Name));
}

// The automatic selection's order for a file mode with smSelectAllLeaveOriginalName.
int ReferenceCompare(const TRefItem& L, const TRefItem& R) {
  // Groups ascend; within one group, a higher MediaInfo comes first.
  if (L.Group != R.Group) return L.Group < R.Group ? -1 : 1;
  if (L.MediaInfo != R.MediaInfo) return L.MediaInfo > R.MediaInfo ? -1 : 1;
  const QString LN = WithoutExtension(L.Name), RN = WithoutExtension(R.Name);
  // Equal base names, ignoring letter case: the older date comes first, then the tie rule decides.
  if (QString::compare(LN, RN, Qt::CaseInsensitive) == 0) {
    if (L.Modified == R.Modified) return ReferenceTie(L, R);
    return L.Modified < R.Modified ? -1 : 1;
  }
  // A name that contains the other sorts after it: "photo copy" after "photo", "a (1)" after "a".
  // Unrelated names fall back to date and then the tie rule.
  if (LN.contains(RN, Qt::CaseInsensitive)) return 1;
  if (RN.contains(LN, Qt::CaseInsensitive)) return -1;
  if (L.Modified == R.Modified) return ReferenceTie(L, R);
  return L.Modified < R.Modified ? -1 : 1;
}

// The quicksort as the sorts of the results are defined: the middle item of the range is the pivot, kept while
// the range is partitioned.
void ReferenceQuickSort(std::vector<TRefItem>& A, int L, int R) {
  int I, J;
  do {
    I = L;
    J = R;
    // The pivot is copied, so swaps that move its slot do not change it; for L = 0 and R = 4 it is
    // item 2.
    const TRefItem P = A[static_cast<std::size_t>(L + (R - L) / 2)];
    do {
      while (ReferenceCompare(A[static_cast<std::size_t>(I)], P) < 0) ++I;
      while (ReferenceCompare(A[static_cast<std::size_t>(J)], P) > 0) --J;
      // Items on the wrong side are swapped and both scans step past them; the loop ends once the
      // scans cross.
      if (I <= J) {
        std::swap(A[static_cast<std::size_t>(I)], A[static_cast<std::size_t>(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) ReferenceQuickSort(A, L, J);
    L = I;
  } while (I < R);
}

}  // namespace

TEST_F(ResultsTest, OriginalNameSelectionFollowsTheQuicksortOnRandomGroups) {
  // The names include containment pairs ("a" inside "a (1)", "ab", "x a") and a pair differing
  // only in case ("a", "A"); "/P" and "/p" tie on length and differ only in case.
  static const char* const Names[] = {"a", "a (1)", "ab", "b", "ba", "A", "x a", "a b", "photo", "photo copy"};
  static const char* const Exts[] = {".jpg", ".txt", ""};
  static const char* const Paths[] = {"/p", "/q", "/P", "/p/a"};
  // A fixed seed gives the same 2000 rounds on every run, so a failing round number can be run
  // again.
  std::mt19937 Rng(7);
  const auto Pick = [&Rng](std::size_t N) { return static_cast<std::size_t>(Rng() % N); };
  for (int Round = 0; Round < 2000; ++Round) {
    E->fFiles.Clear();
    std::vector<TRefItem> Ref;
    // Each round has 2 to 12 items.
    const int Count = 2 + static_cast<int>(Pick(11));
    for (int K = 0; K < Count; ++K) {
      TRefItem R;
      R.Name = QString::fromLatin1(Names[Pick(std::size(Names))]) + QLatin1String(Exts[Pick(std::size(Exts))]);
      R.Path = QLatin1String(Paths[Pick(std::size(Paths))]);
      // There are only three dates, so equal dates, and with them the tie rule, come up often.
      R.Modified = 45000 + static_cast<double>(Pick(3));
      R.MediaInfo = Pick(8) == 0 ? 1 : 0;
      R.Group = 1 + static_cast<std::uint32_t>(Pick(3));
      R.Processed = Pick(10) == 0;
      R.Id = K;
      Ref.push_back(R);
      TItemSpec S;
      S.Name = R.Name;
      S.Path = R.Path;
      S.Group = R.Group;
      S.Modified = R.Modified;
      S.Processed = R.Processed;
      S.MediaInfo = R.MediaInfo;
      Add(S);
    }
    // Built before AutoSelect reorders the list, so each engine item maps back to its add index.
    std::unordered_map<PFileItem, int> IdOf;
    for (int K = 0; K < Count; ++K) IdOf[E->fFiles[K]] = K;
    E->AutoSelect(SM::smSelectAllLeaveOriginalName);
    ReferenceQuickSort(Ref, 0, Count - 1);
    std::string Want, Have, WantSel;
    // Expected selection: in each group the first item that is not processed is kept and the rest
    // are selected; processed items stay unselected and pass the keep on. A group sorted as
    // processed, x, y gives "001".
    bool Kept = false;
    std::uint32_t Group = 0;
    for (const TRefItem& R : Ref) {
      Want += std::to_string(R.Id) + ' ';
      if (R.Processed) {
        WantSel += '0';
        continue;
      }
      // Group is tracked only on unprocessed items, which is enough because the sorted list keeps
      // each group together.
      const bool First = !Kept || R.Group != Group;
      Kept = true;
      Group = R.Group;
      WantSel += First ? '0' : '1';
    }
    for (PFileItem It : E->fFiles.List()) Have += std::to_string(IdOf[It]) + ' ';
    // ASSERT stops at the first bad round, and the message shows its number.
    ASSERT_EQ(Have, Want) << "round " << Round;
    ASSERT_EQ(Selection(), WantSel) << "round " << Round;
  }
}

// Where the rule's key ties (equal dates, equal names), the kept copy is the one under the include folder listed
// first, then the one with the shorter path, then the first in path order, whatever order the list was in; the
// rule itself still decides wherever it can.
TEST_F(ResultsTest, TiesKeepTheSameCopyEveryTime) {
  // One tie scenario: include folders, items given as folder and name, optional dates, the rule,
  // and the one full name expected to stay unselected.
  struct TTieCase {
    const char* Title;
    QStringList Includes;
    std::vector<std::pair<QString, QString>> Items;  // folder, name
    std::vector<double> Dates;                      // per item; empty: all equal
    std::function<void(TScanEngine&)> Rule;
    QString Kept;
  };
  const auto Newest = [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveNewest); };
  const auto Oldest = [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveOldest); };
  const auto Original = [](TScanEngine& E) { E.AutoSelect(SM::smSelectAllLeaveOriginalName); };
  const std::vector<TTieCase> Cases = {
      {"include folder listed first, though its path sorts later", {"/home/u/Photos", "/home/u/Backup"},
       {{"/home/u/Backup/Photos", "x.jpg"}, {"/home/u/Photos", "x.jpg"}}, {}, Newest, "/home/u/Photos/x.jpg"},
      {"same include folder: the shorter path", {"/data"},
       {{"/data/old/deep", "x"}, {"/data", "x"}}, {}, Oldest, "/data/x"},
      {"same length: path order, letter case counted", {"/data"},
       {{"/data/a", "x"}, {"/data/B", "x"}}, {}, Oldest, "/data/B/x"},
      {"outside every include folder comes last", {"/m"},
       {{"/other", "x"}, {"/m/deeper", "x"}}, {}, Newest, "/m/deeper/x"},
      {"original name, equal names and dates", {"/m", "/b"},
       {{"/b", "photo.jpg"}, {"/m", "photo.jpg"}}, {}, Original, "/m/photo.jpg"},
      {"original name, unrelated names and equal dates", {"/z", "/a"},
       {{"/a", "a.jpg"}, {"/z", "zz.jpg"}}, {}, Original, "/z/zz.jpg"},
      {"the date still decides", {"/m", "/b"},
       {{"/m", "x"}, {"/b", "x"}}, {45002, 45001}, Oldest, "/b/x"},
      {"the name still decides", {"/m", "/b"},
       {{"/m", "photo (1).jpg"}, {"/b", "photo.jpg"}}, {}, Original, "/b/photo.jpg"},
      {"newest in each folder, equal dates: the shorter name", {"/d"},
       {{"/d", "zz-long"}, {"/d", "a"}}, {}, [](TScanEngine& E) { E.LeaveNewestOldestInEachFolder(true); },
       "/d/a"},
  };
  for (const TTieCase& C : Cases) {
    // Each case runs in both add orders; getting the same kept name both times shows that the
    // choice does not depend on list order.
    for (const bool Reversed : {false, true}) {
      SCOPED_TRACE(std::string(C.Title) + (Reversed ? " (reversed)" : ""));
      E->fFiles.Clear();
      E->IncludeFilePaths() = C.Includes;
      for (std::size_t K = 0; K < C.Items.size(); ++K) {
        const std::size_t I = Reversed ? C.Items.size() - 1 - K : K;
        TItemSpec S;
        S.Path = C.Items[I].first;
        S.Name = C.Items[I].second;
        // Without dates every item keeps the spec's default date, so the rule's date key ties.
        if (!C.Dates.empty()) S.Modified = C.Dates[I];
        Add(S);
      }
      C.Rule(*E);
      // Collects the unselected full names in list order, joined with '|'; each case expects
      // exactly one.
      QStringList Kept;
      for (PFileItem It : E->fFiles.List())
        if (!It->fSelected) Kept << It->FullName();
      EXPECT_EQ(Kept.join(u'|').toStdString(), C.Kept.toStdString());
    }
  }
}
