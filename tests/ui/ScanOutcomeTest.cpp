// What the main window says of a finished scan and of its results afterwards: the folders its walk left out
// and why, and figures that follow the actions and count a file with two names once.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CompressedNamesSeam.h"
#include "MainWindowFixture.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqFolderLister.h"
#include "engine/zuqScanEngine.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainScan.h"

using namespace twinlark::test;

namespace {

class ScanOutcomeTest : public MainWindowFixture<> {
 protected:
  TMainScan* S() const { return Main->Scan(); }
  void Select(const QStringList& Paths) {
    EngineUnSelectAll(Model());
    for (const QString& P : Paths) SetItemSelected(EngineItem(RowOf(P)), true);
    S()->SetCheckAll();
  }
};

}  // namespace

// The test trees live in the temporary folder, which the default options leave out: the scan finds nothing
// and says why instead of a bare 0.
TEST_F(ScanOutcomeTest, ATreeInTheTemporaryFolderIsNamedAsLeftOut) {
  Settings.ScanOptions.Include(soSkipTemp);
  Tree.write("a/one.txt", RandomBytes(3000, 1));
  Tree.write("b/one.txt", RandomBytes(3000, 1));
  OpenWindow();
  Main->AddIncludeFolder(Tree.root());
  S()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return S()->StartTag() == 0 && !IsScanRunning(); }));
  ASSERT_TRUE(WaitFor([this] { return Control<QWidget>(Main.get(), "layProgress")->isHidden(); }, 5000));
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), "0");
  EXPECT_TRUE(Control<QLabel>(Main.get(), "lbScanNote")->isVisible());
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbScanNote")->text(),
            "Not scanned: 1 temporary folder. See the options; logging of skipped folders and files lists them.");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edScanNote")->text(), "Not scanned: 1 temporary folder.");
}

// Files left out by their names (system files, the masks) or by their compressed flag are told with their
// reasons under the figures; only the files compared are counted as scanned.
TEST_F(ScanOutcomeTest, FilesLeftOutByNameOrCompressionAreTold) {
  twinlark::test::TCompressedNamesSeam Seam;
  Settings.ScanOptions.Include(soProtectSystem);
  Settings.ScanOptions.Include(soSkipCompressed);
  Tree.write("a/one.dat", RandomBytes(3000, 1));
  Tree.write("b/one.dat", RandomBytes(3000, 1));
  Tree.write("c/packed.dat", RandomBytes(3000, 1));
  Tree.write("lib/libone.so.1", RandomBytes(3000, 1));
  Tree.write("lib/libone.so", RandomBytes(3000, 1));
  Tree.write("d/notes.log", RandomBytes(3000, 1));
  OpenWindow();
  Main->AddIncludeFolder(Tree.root());
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->setText(QStringLiteral("*.log"));
  S()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return S()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  ASSERT_TRUE(WaitFor([this] { return Control<QWidget>(Main.get(), "layProgress")->isHidden(); }, 5000));
  EXPECT_EQ(Model()->RowCount(), 2);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), "2");
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbScanNote")->text(),
            "Not scanned: 2 system files, 1 compressed file, 1 file outside the file masks. See the options; logging "
            "of skipped folders and files lists them.");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edScanNote")->text(),
            "Not scanned: 2 system files, 1 compressed file, 1 file outside the file masks.");
}

// With hidden objects left out (the default), a scan whose only duplicates are hidden files finds none and says
// why; symbolic links are named too, and "Files Scanned" is what find(1) gives for the files compared.
TEST_F(ScanOutcomeTest, HiddenFilesAndLinksLeftOutAreNamedAndNotCounted) {
  Settings.ScanOptions.Exclude(soIncludeHidden);
  Settings.ScanOptions.Include(soSkipZero);
  Tree.write("a/one.txt", RandomBytes(3000, 1));
  Tree.write("b/two.txt", RandomBytes(3000, 2));
  Tree.write("a/.same1", RandomBytes(2000, 3));
  Tree.write("b/.same2", RandomBytes(2000, 3));
  Tree.write(".cache/x", RandomBytes(3000, 1));
  Tree.write("b/empty", QByteArray());
  ASSERT_EQ(::symlink("one.txt", QFile::encodeName(Tree.path("a/link")).constData()), 0);
  QProcess Find;
  Find.start(QStringLiteral("find"), {Tree.root(), "-name", ".*", "-prune", "-o", "-type", "f", "-size", "+0", "-print"});
  ASSERT_TRUE(Find.waitForFinished(30000));
  const QString Compared = QString::number(Find.readAllStandardOutput().count('\n'));
  OpenWindow();
  Main->AddIncludeFolder(Tree.root());
  S()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return S()->StartTag() == 0 && !IsScanRunning(); }));
  ASSERT_TRUE(WaitFor([this] { return Control<QWidget>(Main.get(), "layProgress")->isHidden(); }, 5000));
  EXPECT_EQ(Model()->RowCount(), 0);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), Compared);
  EXPECT_EQ(Compared, "2");
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbScanNote")->text(),
            "Not scanned: 1 empty file, 1 symbolic link, 2 hidden files, 1 hidden folder. See the options; logging "
            "of skipped folders and files lists them.");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edScanNote")->text(),
            "Not scanned: 1 empty file, 1 symbolic link, 2 hidden files, 1 hidden folder.");
}

// After Trash the figures are those of what is left, and a duplicate that is a second name (hard link) of its
// original's file frees nothing, in the totals and in the selection.
TEST_F(ScanOutcomeTest, FiguresFollowTheActionsAndCountAFileOnce) {
  const QString A1 = Tree.write("a/one.txt", RandomBytes(3000, 1));
  const QString B1 = Tree.write("b/one.txt", RandomBytes(3000, 1));
  const QString C1 = Tree.path("c/one.txt");
  Tree.mkdir("c");
  ASSERT_EQ(::link(QFile::encodeName(A1).constData(), QFile::encodeName(C1).constData()), 0);
  const QString A2 = Tree.write("a/two.pdf", RandomBytes(2000, 2));
  const QString B2 = Tree.write("b/two.pdf", RandomBytes(2000, 2));
  OpenWindow();
  ScanFolder(Tree.root(), 5);
  // The three names of one.txt are two files: removing all but one frees 3,000 bytes, not 6,000.
  EXPECT_EQ(Control<QLabel>(Main.get(), "edOriginalFiles")->text(), " 2 + 3");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSizeStats")->text(), " " + FormatFileSize(3000 + 2000));
  EXPECT_EQ(S()->LastSummaryInfo().DuplicateItemsSize, 5000);
  // The hard link alone frees nothing while its other name stays.
  Select({C1});
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSelected")->text(), " 1 / " + FormatFileSize(0));
  Select({A1, C1});
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSelected")->text(), " 2 / " + FormatFileSize(3000));

  Select({B1, B2});
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Control<QAction>(Main.get(), "miDelete")->trigger();
  ASSERT_TRUE(WaitFor([&] { return Main->ActiveStep() == 3 && !QFile::exists(B1) && !QFile::exists(B2); }));
  ASSERT_TRUE(WaitFor([&] { return !Main->InterfaceDisabled(); }));
  // Left: one.txt under two names of one file, and two.pdf alone.
  EXPECT_EQ(Control<QLabel>(Main.get(), "edOriginalFiles")->text(), " 2 + 1");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSizeStats")->text(), " " + FormatFileSize(0));
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountDupl")->text(), "1");
  EXPECT_EQ(S()->LastSummaryInfo().DuplicateItemsCount, 1);
  EXPECT_EQ(S()->LastSummaryInfo().DuplicateItemsSize, 0);
  EXPECT_EQ(S()->LastSummaryInfo().TotalItemsCount, 5);  // the files scanned stay as the scan found them
}
