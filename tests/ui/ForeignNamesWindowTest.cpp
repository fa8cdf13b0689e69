// Names that are not UTF-8, scanned and acted on through the main window: the scan log and the action's failure
// report and log name each file by its bytes ("\xHH" for each byte outside UTF-8), so two names that differ only
// there never read the same, and no U+FFFD stands in for a byte.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MainWindowFixture.h"
#include "core/zuqScanLog.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqIniFile.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"
#include "engine/zuqUndo.h"
#include "ui/zuqUndoForm.h"

using namespace twinlark::test;

namespace {

class ForeignNamesWindowTest : public MainWindowFixture<> {};

void WriteNative(const QByteArray& Path, const QByteArray& Data, time_t MTime) {
  const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0) << Path.toStdString();
  ASSERT_EQ(::write(Fd, Data.constData(), static_cast<size_t>(Data.size())), Data.size());
  ::close(Fd);
  timespec T[2];
  T[0].tv_sec = T[1].tv_sec = MTime;
  T[0].tv_nsec = T[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, Path.constData(), T, 0);
}

}  // namespace

// Four duplicates named "a\xFF.bin", "a\xFE.bin", "b\xFF.bin" and "b\xFE.bin" go to the trash; the two "b" ones
// changed after the scan, so the trash refuses them: the report and the log tell them apart. New files then stand
// at the names of the two "a" ones, so the Undo cannot put them back: its list tells them apart too.
TEST_F(ForeignNamesWindowTest, TheLogAndTheFailureReportNameEachFileByItsBytes) {
  Settings.EnableLogging = true;
  Settings.LogDirectory = Tree.mkdir("logs");
  Settings.LogEvents.Include(leFileFound);
  const QString Dir = Tree.mkdir("n");
  const QByteArray Native = QFile::encodeName(Dir);
  const QByteArray Data = RandomBytes(3000, 4);
  WriteNative(Native + "/keep.bin", Data, 1000000000);
  for (const char* N : {"/a\xff.bin", "/a\xfe.bin", "/b\xff.bin", "/b\xfe.bin"}) WriteNative(Native + N, Data, 1100000000);
  InstallDialogHooks();
  OpenWindow();
  ScanFolder(Dir, 5);
  WriteNative(Native + "/b\xff.bin", Data + "x", 1100000000);
  WriteNative(Native + "/b\xfe.bin", Data + "y", 1100000000);
  Main->Actions()->ComposeSelectionMenu();
  QAction* Rule = Main->Actions()->MenuItem(QStringLiteral("miLeaveOldest"));
  ASSERT_NE(Rule, nullptr);
  Rule->trigger();
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Dlg.Answer(mrCancel);  // the failure report: no retry
  Main->Actions()->DeleteSelected();
  const QStringList Messages = MessageBoxTexts();
  ASSERT_FALSE(Messages.isEmpty());
  const QString Report = Messages.last();
  EXPECT_TRUE(Report.contains(Dir + "/b\\xFF.bin")) << Report.toStdString();
  EXPECT_TRUE(Report.contains(Dir + "/b\\xFE.bin")) << Report.toStdString();
  EXPECT_FALSE(Report.contains(QChar(0xFFFD))) << Report.toStdString();
  // The refused ones stay where they are, with the bytes they had; the others went, and new files take their names.
  for (const char* N : {"/b\xff.bin", "/b\xfe.bin"}) {
    const int Fd = ::open((Native + N).constData(), O_RDONLY);
    ASSERT_GE(Fd, 0) << N;
    QByteArray Got(Data.size() + 1, '\0');
    EXPECT_EQ(::read(Fd, Got.data(), static_cast<size_t>(Got.size())), Got.size());
    ::close(Fd);
    EXPECT_EQ(Got.left(Data.size()), Data);
  }
  for (const char* N : {"/a\xff.bin", "/a\xfe.bin"}) {
    struct stat St {};
    ASSERT_NE(::lstat((Native + N).constData(), &St), 0) << N;
    WriteNative(Native + N, "new", 1200000000);
  }
  // The Undo's list of what it could not put back, in its own window as the program shows it.
  InstallUndoErrorLogWindow(Main.get());
  QString UndoList;
  Dlg.DialogHandlers["TfmUndo"] = [&UndoList](QDialog& D) {
    UndoList = static_cast<TfmUndo&>(D).LogText();
    return 1;
  };
  Dlg.Answer(mrYes);  // the Undo's question
  Main->Actions()->UndoLastAction();
  EXPECT_TRUE(UndoList.contains(Dir + "/a\\xFF.bin")) << UndoList.toStdString();
  EXPECT_TRUE(UndoList.contains(Dir + "/a\\xFE.bin")) << UndoList.toStdString();
  EXPECT_FALSE(UndoList.contains(QChar(0xFFFD))) << UndoList.toStdString();
  UndoHooks.ShowUndoErrorLog = nullptr;
  // The two files stay in the Trash; gone with the test, by their bytes (the test's home is removed by names).
  QProcess::execute(QStringLiteral("find"), {qEnvironmentVariable("XDG_DATA_HOME") + "/Trash", QStringLiteral("-name"),
                                             QStringLiteral("a?.bin*"), QStringLiteral("-delete")});

  const QString LogName = GetLogger().LogFileName();
  Main.reset();
  QFile Log(LogName);
  ASSERT_TRUE(Log.open(QIODevice::ReadOnly)) << LogName.toStdString();
  const QString Text = ZuqDecodeText(Log.readAll());
  EXPECT_FALSE(Text.contains(QChar(0xFFFD))) << Text.toStdString();
  // Found by the scan, and refused by the action or by the Undo.
  for (const char* N : {"a\\xFF.bin", "a\\xFE.bin", "b\\xFF.bin", "b\\xFE.bin"})
    EXPECT_GE(Text.count(QLatin1String(N)), 2) << N << "\n" << Text.toStdString();
}

// The grid shows such a name and its folder as the report does (each byte outside UTF-8 as "\xHH"), and so do the
// cell's tooltip and a copy of the cell: "a\xE9.bin" and "a\xE8.bin" never both read "a\uFFFD.bin".
TEST_F(ForeignNamesWindowTest, TheGridShowsCopiesAndTipsTheEscapedName) {
  const QString Dir = Tree.mkdir("g");
  const QByteArray Native = QFile::encodeName(Dir) + "/d\xe9";
  ASSERT_EQ(::mkdir(Native.constData(), 0755), 0);
  const QByteArray Data = RandomBytes(2000, 7);
  for (const char* N : {"/a\xe9.bin", "/a\xe8.bin", "/plain.bin"}) WriteNative(Native + N, Data, 1100000000);
  OpenWindow();
  ScanFolder(Dir, 3);
  TZuqGrid* G = Grid();
  const int NameCol = Model()->ColumnIndex(TResultColumn::rcName);
  const int PathCol = Model()->ColumnIndex(TResultColumn::rcPath);
  ASSERT_GT(NameCol, 0);
  ASSERT_GT(PathCol, 0);
  QStringList Names;
  for (int R = 0; R < Model()->RowCount(); ++R) {
    const QString Name = Model()->index(R, NameCol).data(Qt::DisplayRole).toString();
    const QString Folder = Model()->index(R, PathCol).data(Qt::DisplayRole).toString();
    EXPECT_FALSE(Name.contains(QChar(0xFFFD))) << Name.toStdString();
    EXPECT_EQ(Folder, Dir + "/d\\xE9") << Folder.toStdString();
    EXPECT_EQ(G->GetCells(NameCol, R), Name);
    Names << Name;
  }
  Names.sort();
  EXPECT_EQ(Names, (QStringList{"a\\xE8.bin", "a\\xE9.bin", "plain.bin"}));
  // A copy of the current cell (the grid's Ctrl+C) and the tooltip of a cell too narrow for its text.
  const int Row = Model()->index(0, NameCol).data().toString() == "plain.bin" ? 1 : 0;
  G->setFocus();
  G->setCurrentIndex(Model()->index(Row, PathCol));
  QApplication::clipboard()->clear();
  QTest::keyClick(G, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), Dir + "/d\\xE9");
  auto* Painter = qobject_cast<TGridCellPainter*>(G->itemDelegate());
  ASSERT_NE(Painter, nullptr);
  const QString Tip = Painter->ToolTipText(Model()->index(Row, PathCol), QRect(0, 0, 40, 18), G->font());
  EXPECT_EQ(Tip, Dir + "/d\\xE9");
}
