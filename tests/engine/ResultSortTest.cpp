// Column sort of the result list, the sorted refill of the grid, and the housekeeping routines.
#include <stdexcept>

#include "ResultsTestSupport.h"
#include "engine/zuqScanEngineBridge.h"
#include "plugins/mail/zuqScannerPlugin.h"

namespace {

// A mail scanner that records the rows it is asked to drop; the second request fails.
class TRecordingScanner : public TOlScannerBase {
 public:
  std::vector<int> Removed;
  void Connect() override {}
  bool IsContactScanner() const override { return false; }
  void RemoveItem(int Index) override {
    Removed.push_back(Index);
    if (Removed.size() == 2) throw std::runtime_error("store busy");
  }

 protected:
  QString NotAvailableMessage() const override { return QString(); }
};

void SetTags(PFileItem It, const char* Title, const char* Track = "") {
  It->MusicTags = new TMusicTagsInfo;
  It->MusicTags->Title = QString::fromUtf8(Title);
  It->MusicTags->Track = QString::fromUtf8(Track);
}

}  // namespace

TEST_F(ResultsTest, SortByEachFileColumnBothWays) {
  AddAll({{"b.txt", "/p/B", 2, 300, 3}, {"a.txt", "/p/c", 1, 100, 2}, {"C.txt", "/p/a", 3, 200, 1}});
  struct TCase {
    int Column;
    const char* Asc;
  } Cases[] = {{0, "a.txt,b.txt,C.txt"}, {1, "C.txt,b.txt,a.txt"}, {2, "a.txt,b.txt,C.txt"},
               {3, "a.txt,C.txt,b.txt"}, {4, "C.txt,a.txt,b.txt"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Column);
    E->SortResults(C.Column, soAsc);
    EXPECT_EQ(Names(), C.Asc);
    E->SortResults(C.Column, soDesc);
    QStringList Reversed = QString::fromLatin1(C.Asc).split(u',');
    std::reverse(Reversed.begin(), Reversed.end());
    EXPECT_EQ(Names(), Reversed.join(u',').toStdString());
  }
}

TEST_F(ResultsTest, NamesAndFoldersSortAsTheLocaleDoes) {
  // Letters before case, and numbers in names by their value, as a file manager lists them.
  AddAll({{"file10.txt", "/d/Disk 9"}, {"File1.txt", "/d/disk 10"}, {"file2.txt", "/d/disk 1"}});
  E->SortResults(0, soAsc);
  EXPECT_EQ(Names(), "File1.txt,file2.txt,file10.txt");
  E->SortResults(0, soDesc);
  EXPECT_EQ(Names(), "file10.txt,file2.txt,File1.txt");
  E->SortResults(1, soAsc);
  EXPECT_EQ(Names(), "file2.txt,file10.txt,File1.txt");
}

TEST_F(ResultsTest, SortRenumbersSortGroupPerRun) {
  AddAll({{"a", "/d", 7, 1}, {"b", "/d", 7, 3}, {"c", "/d", 9, 2}});
  E->SortResults(3, soAsc);  // by size: 7, 9, 7 -> three runs
  ASSERT_EQ(Names(), "a,c,b");
  EXPECT_EQ(E->fFiles[0]->SortGroup, 1u);
  EXPECT_EQ(E->fFiles[1]->SortGroup, 2u);
  EXPECT_EQ(E->fFiles[2]->SortGroup, 3u);
  EXPECT_TRUE(E->CheckRow(0));
  EXPECT_FALSE(E->CheckRow(1));
}

TEST_F(ResultsTest, MusicColumnsPutUntaggedItemsFirstAndReadNumbers) {
  SetMode(3);
  PFileItem None = Add({"none", "/m"});
  SetTags(Add({"x", "/m"}), "Beta", "10");
  SetTags(Add({"y", "/m"}), "Alpha", "9");
  E->SortResults(5, soAsc);
  EXPECT_EQ(Names(), "none,y,x");
  E->SortResults(5, soDesc);
  EXPECT_EQ(Names(), "none,x,y");
  E->SortResults(8, soAsc);  // tracks 9 and 10 as numbers
  EXPECT_EQ(Names(), "none,y,x");
  E->fFiles[1]->MusicTags->Track = QStringLiteral("9a");  // now compared as texts: "10" < "9a"
  E->SortResults(8, soAsc);
  EXPECT_EQ(Names(), "none,x,y");
  EXPECT_EQ(E->fFiles[0], None);
}

TEST_F(ResultsTest, MailColumnsAndMediaBitsAndInvalidColumn) {
  PFileItem A = Add({"a", "/d", 1, 10, 1, false, false, false, 4});
  PFileItem B = Add({"b", "/d", 1, 10, 1, false, false, false, 1});
  A->Emails = new TEmailInfo;
  A->Emails->Subject = QStringLiteral("zeta");
  E->SortResults(18, soAsc);  // subject: B has no mail data, so an empty subject
  EXPECT_EQ(Names(), "b,a");
  E->SortResults(28, soAsc);  // iTunes bit: outside the library first
  EXPECT_EQ(Names(), "a,b");
  E->SortResults(29, soAsc);
  EXPECT_EQ(Names(), "b,a");
  EXPECT_THROW(E->SortResults(35, soAsc), std::invalid_argument);  // 30-31: a picture's dimensions and similarity, 32-34: a recording's duration, format and bitrate
  EXPECT_EQ(Names(), "b,a");
  (void)B;
}

TEST_F(ResultsTest, SortGridMapsColumnsAndSkipsAnUnchangedSort) {
  Settings.ScanOptions.Include(soShowDupInMediaLib);
  SetMode(3);
  SetTags(Add({"a", "/d", 1, 10, 1, false, false, false, 1}), "Zed");
  SetTags(Add({"b", "/d", 2}), "Abe");
  TResultGridModel Grid;
  using enum TResultColumn;
  Grid.SetColumns({rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified, rcITunes, rcWMP, rcTitle});
  SortGrid(&Grid, 7, soAsc);  // grid column 8 = title
  EXPECT_EQ(Names(), "b,a");
  EXPECT_EQ(E->fLastSortColumn, 7);
  SortGrid(&Grid, 5, soAsc);  // grid column 6 = iTunes
  EXPECT_EQ(Names(), "b,a");
  SortGrid(&Grid, 5, soDesc);
  EXPECT_EQ(Names(), "a,b");
  // Same column, order and count with a full grid: nothing is done, even when the list was reordered since.
  std::swap(E->fFiles.List()[0], E->fFiles.List()[1]);
  SortGrid(&Grid, 5, soDesc);
  EXPECT_EQ(Names(), "b,a");
  Settings.ScanOptions.Exclude(soShowDupInMediaLib);
}

TEST_F(ResultsTest, SortGridInMailModeMapsDataColumnTwoToSize) {
  SetMode(4);
  AddAll({{"big", "/m", 1, 900}, {"small", "/m", 2, 5}});
  TResultGridModel Grid;
  RefreshSortedGrid(&Grid);  // no sort yet: data column 2, which is the size in the mail layout
  EXPECT_EQ(Names(), "small,big");
  EXPECT_EQ(Grid.RowCount(), 2);
}

TEST_F(ResultsTest, SortGridKeepsTheSelectedItemSelected) {
  AddAll({{"a", "/d", 2}, {"b", "/d", 1}, {"c", "/d", 3}});
  TResultGridModel Grid;
  UpdateGrid(&Grid, -1, false);
  Grid.SetSelectedRow(0);  // "a"
  SortGrid(&Grid, 2, soAsc);
  EXPECT_EQ(Names(), "b,a,c");
  EXPECT_EQ(Grid.SelectedRow(), 1);
}

TEST_F(ResultsTest, CleanResolvedRemovesProcessedItemsAndOrphans) {
  // Group 1 (three members, one processed) keeps two; group 2 (two members, one processed) goes entirely.
  // Hidden lists count as well: group 3 keeps its hidden partner.
  AddAll({{"a", "/d", 1}, {"b", "/d", 1, 10, 1, false, true}, {"c", "/d", 1}, {"d", "/d", 2},
          {"e", "/d", 2, 10, 1, false, true}, {"f", "/d", 3}, {"g", "/d", 3, 10, 1, false, true}});
  Add({"h", "/d", 3}, &E->fFilesHiddenByCategory);
  E->CleanResolved();
  EXPECT_EQ(Names(), "a,c,f");
  EXPECT_EQ(E->fFilesHiddenByCategory.Count(), 1);
  EXPECT_FALSE(E->Cleanup());
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 2);
  EXPECT_EQ(E->SummaryInfo().DuplicateFiles, 1);
}

TEST_F(ResultsTest, CleanResolvedWithoutProcessedItemsChangesNothing) {
  AddAll({{"a", "/d", 1}, {"b", "/d", 1}, {"c", "/d", 2}});
  E->fSummaryInfo.OriginalFiles = 42;
  E->CleanResolved();
  EXPECT_EQ(Names(), "a,b,c");
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 42);  // not recomputed
}

TEST_F(ResultsTest, CleanResolvedCountsHugeGroupsWithoutWrapping) {
  // 65,537 members of one group: a 16-bit counter would wrap to 1 and drop the whole group.
  for (int I = 0; I < 65537; ++I) Add({QStringLiteral("f%1").arg(I), "/d", 0xFFFFFFF0u});
  Add({"x", "/d", 0xFFFFFFF0u, 10, 1, false, true});
  E->CleanResolved();
  EXPECT_EQ(E->ItemCount(), 65537);
}

TEST_F(ResultsTest, RemoveByExtensionIgnoresCase) {
  AddAll({{"a.JPG", "/d"}, {"b.jpg", "/e"}, {"c.png", "/d"}, {"noext", "/d"}, {"d.jpeg", "/d"}});
  TResultGridModel Grid;
  EngineRemoveByExtension(&Grid, 1);
  EXPECT_EQ(Names(), "c.png,noext,d.jpeg");
  EXPECT_EQ(Grid.RowCount(), 3);
  E->RemoveByExtension(1);  // no extension: removes the items without one
  EXPECT_EQ(Names(), "c.png,d.jpeg");
}

TEST_F(ResultsTest, RemoveByFolderAndByFolderTree) {
  AddAll({{"a", "/data"}, {"b", "/data/sub"}, {"c", "/database"}, {"d", "/Data"}, {"e", "/data"}});
  E->RemoveByFolder(0);
  EXPECT_EQ(Names(), "b,c,d");
  E->fFiles.Clear();
  AddAll({{"a", "/data"}, {"b", "/data/sub"}, {"c", "/database"}, {"d", "/Data"}});
  E->RemoveByFolderSub(0);
  EXPECT_EQ(Names(), "c,d");
}

TEST_F(ResultsTest, RemoveByFolderInMailModeKeepsScannerRowsInStep) {
  SetMode(4);
  auto Mail = [&](const char* Name, const char* Folder, int Row, TFileItemList* List = nullptr) {
    PFileItem It = Add({Name, Folder}, List);
    It->Emails = new TEmailInfo;
    It->Emails->OutlookIndex = Row;
    return It;
  };
  PFileItem A = Mail("a", "/Inbox", 0);
  Mail("b", "/Trash", 1);
  PFileItem C = Mail("c", "/Inbox", 2);
  Mail("d", "/Trash", 3);
  PFileItem Hidden = Mail("e", "/Inbox", 4, &E->fFilesHiddenByFilter);
  InitScanEngineBridge();  // the mail bridge drops the scanner's rows
  auto Scanner = std::make_shared<TRecordingScanner>();
  E->fCurrentPlugin = Scanner;
  E->RemoveByFolder(1);  // rows 1 and 3 go: the scanner's rows 2 and 4 become 1 and 2
  E->fCurrentPlugin.reset();
  EXPECT_EQ(Scanner->Removed, (std::vector<int>{3, 1}));
  EXPECT_EQ(Names(), "a,c");  // the failed request for row 1 still removes the item
  EXPECT_EQ(A->Emails->OutlookIndex, 0);
  EXPECT_EQ(C->Emails->OutlookIndex, 1);
  EXPECT_EQ(Hidden->Emails->OutlookIndex, 2);
}

TEST_F(ResultsTest, HousekeepingIgnoresInvalidIndexes) {
  AddAll({{"a", "/d"}});
  E->RemoveByExtension(5);
  E->RemoveByFolder(-1);
  E->RemoveByFolderSub(1);
  EXPECT_EQ(Names(), "a");
}
