// The result grid's model under Qt's model tester, over the results of a real scan: the first fill, a user's
// tick, a refill after a second scan, a sort and a category filter. A model that breaks the item-model rules
// shows wrong rows or crashes the view that draws it.
#include <QAbstractItemModelTester>
#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

#include "ResultsTestSupport.h"
#include "core/zuqUtilsFs.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

// The model tester reports each broken rule as a warning in its own logging category; they are collected here
// so the test fails on them.
class ModelTesterLog {
 public:
  ModelTesterLog() {
    Instance = this;
    fPrevious = qInstallMessageHandler(&Handler);
  }
  ~ModelTesterLog() {
    qInstallMessageHandler(fPrevious);
    Instance = nullptr;
  }
  ModelTesterLog(const ModelTesterLog&) = delete;
  ModelTesterLog& operator=(const ModelTesterLog&) = delete;

  // The complaints so far, one a line; empty when the model kept every rule.
  std::string Take() {
    const std::string S = fMessages.join(u'\n').toStdString();
    fMessages.clear();
    return S;
  }

 private:
  static void Handler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
    if (Instance && Type != QtDebugMsg && Type != QtInfoMsg && Context.category &&
        qstrcmp(Context.category, "qt.modeltest") == 0) {
      Instance->fMessages << Message;
      return;
    }
    if (Instance && Instance->fPrevious) Instance->fPrevious(Type, Context, Message);
  }

  static inline ModelTesterLog* Instance = nullptr;
  QtMessageHandler fPrevious = nullptr;
  QStringList fMessages;
};

// A table model that gives its cells children: the tester must complain about it, or the log above would
// catch nothing.
class BrokenTable : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex&) const override { return 2; }
  int columnCount(const QModelIndex&) const override { return 2; }
  QVariant data(const QModelIndex&, int) const override { return QVariant(); }
};

class ResultGridModel : public ResultsTest {
 protected:
  void SetUp() override {
    ResultsTest::SetUp();
    fSavedExclusions = Settings.PermanentExclusions;
    fSavedScanOptions = Settings.ScanOptions;
    Settings.AutoSaveDuplicateList = false;
    Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
    // The default exclusions hold the program's folder, which may be any folder here.
    Settings.PermanentExclusions = TZuqSpecialFolders::GetSystemDirectories();
    E->SetIncludeFileMasks(QStringLiteral("*.*"));
    E->IncludeFilePaths().append(Tree.root());
  }
  void TearDown() override {
    Settings.PermanentExclusions = fSavedExclusions;
    Settings.ScanOptions = fSavedScanOptions;
    ResultsTest::TearDown();
  }

  void RunScan() {
    EngineBuildFileList(&Grid, TZuqScanOptions{soScanSubdirs});
    ASSERT_TRUE(E->WaitForScan(60000));
  }

  // Every cell the view would read agrees with the engine's visible item of that row.
  void ExpectCellsFollowTheItems() {
    ASSERT_EQ(Grid.rowCount(), E->ItemCount());
    const int Name = Grid.ColumnIndex(TResultColumn::rcName);
    const int Group = Grid.ColumnIndex(TResultColumn::rcGroup);
    ASSERT_GE(Name, 0);
    ASSERT_GE(Group, 0);
    for (int R = 0; R < Grid.rowCount(); ++R) {
      const PFileItem It = E->Item(R);
      for (int C = 0; C < Grid.columnCount(); ++C) {
        EXPECT_EQ(Grid.data(Grid.index(R, C)).toString(), Grid.CellText(R, C)) << R << "," << C;
      }
      EXPECT_EQ(Grid.data(Grid.index(R, Name)).toString(), It->Name);
      EXPECT_EQ(Grid.data(Grid.index(R, Group)).toString(), QString::number(It->DupGroup));
      EXPECT_EQ(Grid.data(Grid.index(R, 0), Qt::CheckStateRole).toInt(), It->fSelected ? Qt::Checked : Qt::Unchecked);
    }
  }

  QStringList VisibleNames() const {
    QStringList L;
    for (int R = 0; R < Grid.rowCount(); ++R) L << Grid.CellText(R, Grid.ColumnIndex(TResultColumn::rcName));
    return L;
  }

  TempTree Tree;
  TResultGridModel Grid;

 private:
  QStringList fSavedExclusions;
  TZuqScanOptions fSavedScanOptions;
};

TEST(ResultGridModelLog, CatchesABrokenModel) {
  ModelTesterLog Log;
  BrokenTable Model;
  QAbstractItemModelTester Tester(&Model, QAbstractItemModelTester::FailureReportingMode::Warning);
  EXPECT_FALSE(Log.Take().empty());
}

TEST_F(ResultGridModel, KeepsTheModelRulesAcrossRefillSortAndCategory) {
  Tree.write("music/a.mp3", RandomBytes(500, 1));
  Tree.write("music/old/a.mp3", RandomBytes(500, 1));
  Tree.write("pictures/x.jpg", RandomBytes(700, 2));
  Tree.write("pictures/y.jpg", RandomBytes(700, 2));
  Tree.write("docs/r.txt", RandomBytes(900, 3));
  Tree.write("docs/s.txt", RandomBytes(900, 3));
  Tree.write("docs/t.txt", RandomBytes(900, 3));
  Tree.write("docs/alone.txt", RandomBytes(900, 4));

  ModelTesterLog Log;
  QAbstractItemModelTester Tester(&Grid, QAbstractItemModelTester::FailureReportingMode::Warning);
  RunScan();
  UpdateGrid(&Grid, -1, true);
  EXPECT_EQ(Log.Take(), "");
  ASSERT_EQ(Grid.rowCount(), 7);
  ExpectCellsFollowTheItems();

  // A user's tick, then a rule that redraws the check column.
  ASSERT_TRUE(Grid.setData(Grid.index(1, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(E->Item(1)->fSelected);
  EngineReverseSelection(&Grid);
  EXPECT_EQ(Log.Take(), "");
  ExpectCellsFollowTheItems();

  // A second scan finds one more group; the grid is refilled with it.
  Tree.write("docs/u.bin", RandomBytes(300, 5));
  Tree.write("music/v.bin", RandomBytes(300, 5));
  RunScan();
  UpdateGrid(&Grid, -1, true);
  EXPECT_EQ(Log.Take(), "");
  ASSERT_EQ(Grid.rowCount(), 9);
  ExpectCellsFollowTheItems();

  // Sorted by name, descending: the rows follow the new order.
  SortGrid(&Grid, Grid.ColumnIndex(TResultColumn::rcName) - 1, soDesc);
  EXPECT_EQ(Log.Take(), "");
  ExpectCellsFollowTheItems();
  const QStringList Names = VisibleNames();
  EXPECT_EQ(Names.first(), QStringLiteral("y.jpg"));
  EXPECT_EQ(Names.last(), QStringLiteral("a.mp3"));

  // The music category alone, then every file again.
  EngineSetCategoryFilter(&Grid, fcMusic, false);
  EXPECT_EQ(Log.Take(), "");
  EXPECT_EQ(VisibleNames(), (QStringList{"a.mp3", "a.mp3"}));
  ExpectCellsFollowTheItems();
  EngineSetCategoryFilter(&Grid, fcAllFiles, false);
  EXPECT_EQ(Log.Take(), "");
  EXPECT_EQ(Grid.rowCount(), 9);
  ExpectCellsFollowTheItems();
}

}  // namespace
