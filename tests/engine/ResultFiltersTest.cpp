// The search filter record (matcher, group patterns, settings section) and the engine's category and search
// filters with their hidden lists.
#include <QDate>

#include "ResultsTestSupport.h"
#include "platform/zuqIniFile.h"
#include "engine/zuqSearchFilterDlg.h"

namespace {

// Turns a calendar date into a whole day count from 30 December 1899, so Day(1900, 1, 1) is 2; the
// tests add fractions to it to give a time within that day.
double Day(int Y, int M, int D) { return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(Y, M, D))); }

}  // namespace

// Going by these cases, '*' also matches nothing and '?' must match exactly one character. The
// pattern must cover the whole text, so "*x" fails on "xyz". Case is ignored for ASCII letters
// only, since "ÄB" does not match "äb". The many-star case must still end false when its final 'b'
// never occurs.
TEST(SearchFilter, WildcardMatch) {
  struct {
    const char* Pattern;
    const char* Text;
    bool Match;
  } Cases[] = {
      {"*", "anything", true},       {"*", "", true},           {"*.JPG", "holiday.jpg", true},
      {"a?c", "ac", false},          {"a?c", "abc", true},      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},    {"*x", "xyz", false},      {"ÄB", "äb", false},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(WildcardMatch(QString::fromUtf8(C.Pattern), QString::fromUtf8(C.Text)), C.Match)
        << C.Pattern << " vs " << C.Text;
  }
}

// Empty parts and doubled dashes are dropped, and non-digit characters are stripped. A reversed
// range such as "7-3" is stored as typed but prepared as 3 to 7. "1-4-9" spans its first and last
// number. A number too large for unsigned stays in the text but yields no range.
TEST(SearchFilter, GroupPatternNormalisationAndRanges) {
  struct {
    const char* Input;
    const char* Stored;
    std::vector<std::pair<unsigned, unsigned>> Ranges;
  } Cases[] = {
      {",,5--8,,", "5-8", {{5, 8}}},
      {"7-3", "7-3", {{3, 7}}},
      {"2,5-9,12", "2,5-9,12", {{2, 2}, {5, 9}, {12, 12}}},
      {"1-4-9", "1-4-9", {{1, 9}}},
      {"a1b,-,c", "1", {{1, 1}}},
      {"abc", "", {}},
      {"99999999999,3", "99999999999,3", {{3, 3}}},
  };
  for (const auto& C : Cases) {
    TSearchFilterFiles F;
    F.SetDupGroupPattern(QString::fromLatin1(C.Input));
    EXPECT_EQ(F.DupGroupPattern().toStdString(), C.Stored) << C.Input;
    std::vector<std::pair<unsigned, unsigned>> Got;
    for (const TDupGroupRange& R : F.PreparedDupGroupRanges()) Got.emplace_back(R.GroupFrom, R.GroupTo);
    EXPECT_EQ(Got, C.Ranges) << C.Input;
  }
}

// A default filter accepts any item, with no criterion enabled.
TEST(SearchFilter, IsFileSatisfyCriteria) {
  TSearchFilterFiles F;
  EXPECT_TRUE(F.IsFileSatisfy(QStringLiteral("x"), 5, 0, 1));

  F.SetSearchBySize(true);
  F.SetSizeCondition(sscEqual);
  F.SetFileSize(1);
  F.SetSizeMeasure(ssmKBytes);
  // Equal at 1 KiB accepts every size whose whole-kibibyte count is 1: 1023 gives 0 and fails,
  // 1024 and 2047 give 1, and 2048 gives 2.
  for (auto [Size, Ok] : {std::pair{1023, false}, {1024, true}, {2047, true}, {2048, false}}) {
    EXPECT_EQ(F.IsFileSatisfy(QStringLiteral("x"), Size, 0, 1), Ok) << Size;
  }
  F.SetSizeCondition(sscLargeThan);
  EXPECT_TRUE(F.IsFileSatisfy(QStringLiteral("x"), 2048, 0, 1));
  F.SetSizeCondition(sscLessThan);
  EXPECT_TRUE(F.IsFileSatisfy(QStringLiteral("x"), 1023, 0, 1));
  F.SetSearchBySize(false);

  F.SetSearchByDate(true);
  F.SetStartDate(Day(2024, 5, 1));
  F.SetEndDate(Day(2024, 5, 1));
  // The date test works on whole days. With start and end both on 1 May, a time late on 1 May
  // passes, while late on 30 April or early on 2 May fails.
  EXPECT_TRUE(F.IsFileSatisfy(QStringLiteral("x"), 0, Day(2024, 5, 1) + 0.99, 1));
  EXPECT_FALSE(F.IsFileSatisfy(QStringLiteral("x"), 0, Day(2024, 4, 30) + 0.99, 1));
  EXPECT_FALSE(F.IsFileSatisfy(QStringLiteral("x"), 0, Day(2024, 5, 2) + 0.01, 1));
  F.SetSearchByDate(false);

  F.SetSearchByDupGroup(true);
  F.SetDupGroupPattern(QStringLiteral("5-8"));
  EXPECT_TRUE(F.IsFileSatisfy(QStringLiteral("x"), 0, 0, 5));
  EXPECT_FALSE(F.IsFileSatisfy(QStringLiteral("x"), 0, 0, 9));
  F.SetDupGroupPattern(QString());  // no range: every item fails
  EXPECT_FALSE(F.IsFileSatisfy(QStringLiteral("x"), 0, 0, 5));
  F.SetSearchByDupGroup(false);

  F.SetFileNamePattern(QString());
  EXPECT_EQ(F.FileNamePattern(), QStringLiteral("*"));
}

// The settings file lies under a path that does not exist, so saving and loading go through the
// object without a real file on disk.
TEST(SearchFilter, SettingsSectionRoundTripAndDamagedValues) {
  TZuqIniFile Ini(QStringLiteral("/nonexistent/test.settings"));
  TSearchFilterFiles F;
  F.SetFileNamePattern(QStringLiteral("*.mp3"));
  F.SetSearchBySize(true);
  F.SetSizeCondition(sscLessThan);
  F.SetFileSize(std::int64_t(1) << 40);  // beyond 32 bits
  F.SetSizeMeasure(ssmGBytes);
  F.SetSearchByDate(true);
  F.SetStartDate(Day(2020, 2, 29));
  F.SetEndDate(Day(2021, 1, 1));
  F.SetSearchByDupGroup(true);
  F.SetDupGroupPattern(QStringLiteral("3,9-11"));
  F.SaveToIniFile(Ini);

  TSearchFilterFiles G;
  G.LoadFromIniFile(Ini);
  EXPECT_EQ(G.FileNamePattern(), QStringLiteral("*.mp3"));
  EXPECT_EQ(G.FileSize(), std::int64_t(1) << 40);
  EXPECT_EQ(G.SizeCondition(), sscLessThan);
  EXPECT_EQ(G.SizeMeasure(), ssmGBytes);
  EXPECT_EQ(G.StartDate(), Day(2020, 2, 29));
  EXPECT_EQ(G.EndDate(), Day(2021, 1, 1));
  EXPECT_TRUE(G.SearchByDate() && G.SearchBySize() && G.SearchByDupGroup());
  // The stored pattern "3,9-11" gives back two ranges, 3 to 3 and 9 to 11.
  EXPECT_EQ(G.PreparedDupGroupRanges().size(), 2u);

  // Out-of-range enumerations test nothing; an empty pattern becomes "*"; a missing section gives defaults.
  Ini.WriteInteger(QStringLiteral("SearchFilterFiles"), QStringLiteral("SizeCondition"), 7);
  Ini.WriteInteger(QStringLiteral("SearchFilterFiles"), QStringLiteral("SizeMeathure"), 200);
  Ini.WriteString(QStringLiteral("SearchFilterFiles"), QStringLiteral("FileNamePattern"), QString());
  G.LoadFromIniFile(Ini);
  // The date 1 June 2020 lies inside the loaded range, and group 10 lies in 9-11. The item passes
  // even with size search on, because the out-of-range condition tests nothing.
  EXPECT_TRUE(G.IsFileSatisfy(QStringLiteral("x"), 123456, Day(2020, 6, 1), 10));
  EXPECT_EQ(G.FileNamePattern(), QStringLiteral("*"));

  TZuqIniFile Empty(QStringLiteral("/nonexistent/empty.settings"));
  TSearchFilterFiles D;
  D.LoadFromIniFile(Empty);
  // With the section missing, the size defaults to 1 KiB, the end date to today and date search to
  // off.
  EXPECT_EQ(D.FileSize(), 1);
  EXPECT_EQ(D.SizeMeasure(), ssmKBytes);
  EXPECT_EQ(D.EndDate(), SearchFilterToday());
  EXPECT_FALSE(D.SearchByDate());
}

// The label lists only the criteria that are enabled, joined by "; ", so the date part is absent
// here.
TEST(SearchFilter, TextLabel) {
  TSearchFilterFiles F;
  F.SetFileNamePattern(QStringLiteral("*.doc"));
  F.SetSearchBySize(true);
  F.SetSizeCondition(sscLargeThan);
  F.SetFileSize(3);
  F.SetSizeMeasure(ssmMBytes);
  F.SetSearchByDupGroup(true);
  F.SetDupGroupPattern(QStringLiteral("1-2"));
  EXPECT_EQ(F.SearchFilterToTextLabel(),
            QStringLiteral("Filter by: '*.doc'; File size: larger than 3 MiB; Duplicate Group: 1-2"));
}

// Three of the five items are music. The two others move to the category's hidden list, and
// RealItemCount still counts every list.
TEST_F(ResultsTest, CategoryThenSearchThenCloseLeavesTheCategory) {
  AddAll({{"a.mp3", "/d", 1}, {"b.mp3", "/d", 2}, {"c.jpg", "/d", 1}, {"d.txt", "/d", 3}, {"e.mp3", "/d", 3}});
  ASSERT_EQ(E->fFiles[0]->Category, fcMusic);
  TResultGridModel Grid;
  EngineSetCategoryFilter(&Grid, fcMusic, false);
  EXPECT_EQ(E->ItemCount(), 3);
  EXPECT_EQ(E->fFilesHiddenByCategory.Count(), 2);

  TSearchFilterFiles F;
  F.SetSearchByDupGroup(true);
  F.SetDupGroupPattern(QStringLiteral("1,3"));
  // Of the visible a (group 1), b (group 2) and e (group 3), only b fails "1,3" and moves to the
  // filter's hidden list.
  EngineFilterResults(&Grid, F);
  EXPECT_EQ(Names(), "a.mp3,e.mp3");
  EXPECT_EQ(E->fFilesHiddenByFilter.Count(), 1);
  EXPECT_EQ(E->RealItemCount(), 5);
  EXPECT_FALSE(E->fDisableRemoveNotification);

  // Closing the search brings back only the items it hid, in their former order. The category
  // stays in force, so three rows remain.
  EngineCloseFilterResults(&Grid);
  EXPECT_EQ(Names(), "a.mp3,b.mp3,e.mp3");
  EXPECT_EQ(Grid.RowCount(), 3);

  EngineSetCategoryFilter(&Grid, fcAllFiles, false);
  EXPECT_EQ(E->ItemCount(), 5);
  EXPECT_EQ(E->fFilesHiddenByCategory.Count(), 0);
}

TEST_F(ResultsTest, SearchWhileCategoryIsShownAppliesBoth) {
  AddAll({{"a.mp3", "/d", 1}, {"b.jpg", "/d", 1}, {"c.mp3", "/d", 2}});
  E->SetCategoryFilter(fcMusic, false);
  TSearchFilterFiles F;
  F.SetFileNamePattern(QStringLiteral("c*"));
  E->FilterResults(F);
  EXPECT_EQ(Names(), "c.mp3");
  // The category buttons store the category only, then filter again: an item failing both sits with the
  // category list.
  E->SetCategoryFilter(fcPictures, true);
  E->FilterResults(F);
  EXPECT_EQ(E->ItemCount(), 0);
  EXPECT_EQ(E->fFilesHiddenByFilter.Count(), 1);  // b.jpg: right category, wrong name
  EXPECT_EQ(E->fFilesHiddenByCategory.Count(), 2);
  // Clearing the results frees hidden items too.
  E->ClearResults();
  EXPECT_EQ(E->RealItemCount(), 0);
}

// Only an empty result list gives 0 with Found false.
TEST_F(ResultsTest, StatsByCategoryCountsEveryList) {
  bool Found = true;
  EXPECT_EQ(E->GetStatsByCategory(fcMusic, Found), 0.0);
  EXPECT_FALSE(Found);
  Add({"a.mp3", "/d", 1, 300});
  Add({"b.jpg", "/d", 1, 100}, &E->fFilesHiddenByCategory);
  Add({"c.mp3", "/d", 2, 600}, &E->fFilesHiddenByFilter);
  // Music holds a (300) and c (600, hidden by the filter) out of 1000 bytes in all lists, which
  // gives 90 percent.
  EXPECT_DOUBLE_EQ(EngineGetStatsByCategory(fcMusic, Found), 90.0);
  EXPECT_TRUE(Found);
  EXPECT_DOUBLE_EQ(E->GetStatsByCategory(fcVideo, Found), 0.0);
  EXPECT_FALSE(Found);
}

// The global filter is saved first and put back at the end, so later tests see it unchanged.
TEST(SearchFilter, SettingsHooksReadAndWriteTheGlobalFilter) {
  RegisterSearchFilterSettingsHooks();
  TZuqIniFile Ini(QStringLiteral("/nonexistent/hooks.settings"));
  const TSearchFilterFiles Saved = SearchFilter;
  SearchFilter.SetFileNamePattern(QStringLiteral("*.iso"));
  SettingsHooks.WriteSearchFilter(Ini);
  EXPECT_EQ(Ini.ReadString(QStringLiteral("SearchFilterFiles"), QStringLiteral("FileNamePattern"), QString()),
            QStringLiteral("*.iso"));
  SearchFilter.SetFileNamePattern(QStringLiteral("*"));
  // Resetting the pattern to "*" before the read shows the value really comes from the file.
  SettingsHooks.ReadSearchFilter(Ini);
  EXPECT_EQ(SearchFilter.FileNamePattern(), QStringLiteral("*.iso"));
  SearchFilter = Saved;
}
