// A sort or filter of a long list runs through the wait (zuqLongWork.h): the order and the rows it gives are the
// ones the list gets without a wait, and a stopped one leaves the list as it was (a sort) or unfiltered (a filter).
#include <QCollator>
#include <QLocale>

#include <random>
#include <thread>

#include "ResultsTestSupport.h"
#include "engine/zuqLongWork.h"

namespace {

// A wait as the window's: the work on a thread of its own. StopAt: the progress record is stopped first.
struct TThreadWaiter {
  bool Stop = false;
  int Calls = 0;
  bool operator()(TLongWorkKind, TWorkProgress& P, const std::function<void()>& Work) {
    ++Calls;
    if (Stop) P.Stop = true;
    std::thread T(Work);
    T.join();
    return !P.Stopped();
  }
};

class LongWorkTest : public ResultsTest {
 protected:
  void SetUp() override {
    ResultsTest::SetUp();
    SetLongWorkRows(200);  // the wait for lists of a few hundred rows, so the test stays small
    SetWorkWaiter([this](TLongWorkKind K, TWorkProgress& P, const std::function<void()>& W) { return Waiter(K, P, W); });
  }
  void TearDown() override {
    SetWorkWaiter(nullptr);
    SetLongWorkRows(50000);
    ResultsTest::TearDown();
  }
  // Rows with repeated names in both letter cases and numbers, repeated folders, sizes and times, so that ties
  // show whether their order is kept.
  void Fill(int N) {
    std::mt19937 G(7);
    static const char* const Names[] = {"file10.txt", "File2.txt", "file2.txt", "b.dat", "B.dat", "a b.dat", "äpfel", "Zed"};
    for (int I = 0; I < N; ++I) {
      Add({QString::fromUtf8(Names[G() % 8]) + QString::number(G() % 5), QStringLiteral("/d/disk %1").arg(G() % 12),
           static_cast<std::uint32_t>(1 + G() % 40), static_cast<std::int64_t>(G() % 6),
           45000.0 + static_cast<double>(G() % 4)});
    }
  }
  std::vector<PFileItem> Rows() const { return E->fFiles.List(); }

  TThreadWaiter Waiter;
};

}  // namespace

TEST_F(LongWorkTest, SortThroughTheWaitGivesTheOrderOfTheDirectSort) {
  Fill(600);
  TResultGridModel Grid;
  UpdateGrid(&Grid, -1, false);
  for (int Column = 0; Column < 5; ++Column) {
    for (TColumnSortOrder Order : {soAsc, soDesc}) {
      SCOPED_TRACE(testing::Message() << "column " << Column << (Order == soDesc ? " down" : " up"));
      // The expected order: the list sorted at once (no wait), from the same order the grid starts from.
      const std::vector<PFileItem> Before = Rows();
      SetWorkWaiter(nullptr);
      E->SortResults(Column, Order);
      const std::vector<PFileItem> Direct = Rows();
      E->fFiles.List() = Before;
      SetWorkWaiter([this](TLongWorkKind K, TWorkProgress& P, const std::function<void()>& W) { return Waiter(K, P, W); });
      const int Calls = Waiter.Calls;
      EXPECT_TRUE(SortGrid(&Grid, Column, Order));
      EXPECT_EQ(Waiter.Calls, Calls + 1);
      EXPECT_TRUE(Rows() == Direct);
    }
  }
  // Names and folders as a stable sort by each row's collation key has them: letters before case, numbers by
  // their value, equal words in the order the list had.
  QCollator C(QLocale(QLocale::English, QLocale::UnitedStates));
  C.setNumericMode(true);
  for (int Column : {0, 1}) {
    for (int Sign : {1, -1}) {
      SCOPED_TRACE(testing::Message() << "column " << Column << " sign " << Sign);
      std::vector<PFileItem> Expected = Rows();
      auto Word = [Column](PFileItem It) { return Column == 0 ? It->Name.ToString() : It->Path.Text(); };
      std::stable_sort(Expected.begin(), Expected.end(),
                       [&](PFileItem A, PFileItem B) { return Sign * C.compare(Word(A), Word(B)) < 0; });
      EXPECT_TRUE(SortGrid(&Grid, Column, Sign < 0 ? soDesc : soAsc));
      EXPECT_TRUE(Rows() == Expected);
    }
  }
}

TEST_F(LongWorkTest, StoppedSortLeavesTheListAndItsLastOrder) {
  Fill(300);
  TResultGridModel Grid;
  SortGrid(&Grid, 3, soAsc);
  const std::vector<PFileItem> Before = Rows();
  Waiter.Stop = true;
  EXPECT_FALSE(SortGrid(&Grid, 0, soDesc));
  EXPECT_TRUE(Rows() == Before);
  EXPECT_EQ(E->fLastSortColumn, 3);
  EXPECT_EQ(Grid.RowCount(), 300);
  // Asked again, the sort runs (it was not noted as done).
  Waiter.Stop = false;
  EXPECT_TRUE(SortGrid(&Grid, 0, soDesc));
  EXPECT_FALSE(Rows() == Before);
}

TEST_F(LongWorkTest, FilterThroughTheWaitHidesTheSameRowsAndAStoppedOneHidesNone) {
  Fill(400);
  TResultGridModel Grid;
  TSearchFilterFiles F;
  F.SetFileNamePattern(QStringLiteral("*2.txt*"));
  F.SetSearchBySize(true);
  F.SetSizeCondition(sscLargeThan);
  F.SetSizeMeasure(ssmBytes);
  F.SetFileSize(2);
  int Expected = 0;
  for (PFileItem It : Rows()) Expected += F.IsFileSatisfy(It->Name, It->Size, It->Modified, It->DupGroup);
  ASSERT_GT(Expected, 0);
  EXPECT_TRUE(EngineFilterResults(&Grid, F));
  EXPECT_EQ(E->ItemCount(), Expected);
  EXPECT_EQ(Grid.RowCount(), Expected);
  EXPECT_EQ(E->fFilesHiddenByFilter.Count(), 400 - Expected);
  for (PFileItem It : Rows()) EXPECT_TRUE(F.IsFileSatisfy(It->Name, It->Size, It->Modified, It->DupGroup));

  Waiter.Stop = true;
  F.SetFileNamePattern(QStringLiteral("Zed*"));
  EXPECT_FALSE(EngineFilterResults(&Grid, F));
  EXPECT_EQ(E->ItemCount(), 400);
  EXPECT_EQ(E->fFilesHiddenByFilter.Count(), 0);
  EXPECT_EQ(Grid.RowCount(), 400);
}

TEST_F(LongWorkTest, RulesThroughTheWaitCheckTheRowsTheDirectRulesCheck) {
  Fill(500);
  const std::vector<PFileItem> Start = Rows();
  struct TRule {
    const char* Name;
    std::function<void()> Run;
  } Cases[] = {{"keep newest", [this] { E->AutoSelect(TScanResults::smSelectAllLeaveNewest); }},
               {"keep original names", [this] { E->AutoSelect(TScanResults::smSelectAllLeaveOriginalName); }},
               {"keep newest in each folder", [this] { E->LeaveNewestOldestInEachFolder(true); }},
               {"keep oldest in each folder", [this] { E->LeaveNewestOldestInEachFolder(false); }}};
  for (const TRule& R : Cases) {
    SCOPED_TRACE(R.Name);
    E->fFiles.List() = Start;
    E->UnSelectAll();
    SetWorkWaiter(nullptr);
    R.Run();
    const std::string Direct = Selection();
    const std::vector<PFileItem> DirectOrder = Rows();
    E->fFiles.List() = Start;
    E->UnSelectAll();
    SetWorkWaiter([this](TLongWorkKind K, TWorkProgress& P, const std::function<void()>& W) { return Waiter(K, P, W); });
    const int Calls = Waiter.Calls;
    R.Run();
    EXPECT_EQ(Waiter.Calls, Calls + 1);
    EXPECT_EQ(Selection(), Direct);
    EXPECT_TRUE(Rows() == DirectOrder);
    EXPECT_NE(Direct.find('1'), std::string::npos);
  }
  // Stopped, a rule checks nothing and leaves the order.
  E->fFiles.List() = Start;
  E->UnSelectAll();
  Waiter.Stop = true;
  E->AutoSelect(TScanResults::smSelectAllLeaveNewest);
  E->LeaveNewestOldestInEachFolder(true);
  EXPECT_EQ(Selection().find('1'), std::string::npos);
  EXPECT_TRUE(Rows() == Start);
}

// The names' ranks a name sort keeps serve the next name sort only while they are right: a row renamed since, a
// row added, or the results cleared make the sort rank anew, so the order is always the one of the names now.
TEST_F(LongWorkTest, KeptNameRanksNeverOrderARenamedOrNewRow) {
  Fill(300);
  E->SortResults(0, soAsc);
  const auto Names = [this] {
    QStringList N;
    for (PFileItem It : Rows()) N << It->Name.ToString();
    return N;
  };
  QCollator C(QLocale(QLocale::English, QLocale::UnitedStates));
  C.setNumericMode(true);
  const auto Sorted = [&C](QStringList N, bool Desc) {
    std::stable_sort(N.begin(), N.end(), [&](const QString& A, const QString& B) { return C.compare(A, B) < 0; });
    if (Desc) std::reverse(N.begin(), N.end());
    return N;
  };
  Rows()[5]->Name = QStringLiteral("Aaa first now");
  Rows()[7]->Name = QStringLiteral("zzz last now");
  E->SortResults(0, soAsc);
  EXPECT_EQ(Names().last(), QStringLiteral("zzz last now"));
  EXPECT_EQ(Names(), Sorted(Names(), false));
  // Kept ranks, then a new row that had none.
  E->SortResults(0, soDesc);
  EXPECT_EQ(Names().first(), QStringLiteral("zzz last now"));
  Add({QStringLiteral("mmm new"), QStringLiteral("/d/new"), 99, 1, 45000.0});
  E->SortResults(0, soAsc);
  EXPECT_EQ(Names(), Sorted(Names(), false));
  EXPECT_TRUE(Names().contains(QStringLiteral("mmm new")));
}
