// Acting on duplicates in the main window, headless, on real temporary files: the selection rules from the
// Modify Selection menu, each batch action with its dialog answered by script, the safety lock, undo of each
// batch, the single-row commands and the resolve assistant's choices, with the files checked on disk.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPieSeries>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QRadioButton>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqFolderMonitor.h"
#include "core/zuqScanLog.h"
#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "MainWindowFixture.h"
#include "support/FakePlugins.h"
#include "support/ScriptedDialogs.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"
#include "ui/zuqDialogHooks.h"
#include "ui/dialogs/zuqCheckSelection.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqMediaDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/dialogs/zuqRenameDlg.h"
#include "ui/dialogs/zuqSelectCustomFolder.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqSummaryChart.h"
#include "ui/zuqUtilsGui.h"

using namespace twinlark::test;

namespace {

// Sets a file's modification time to the start of the given year (UTC).
void SetYear(const QString& Path, int Year) {
  timespec T[2];
  T[0].tv_sec = T[1].tv_sec = QDateTime(QDate(Year, 6, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
  T[0].tv_nsec = T[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), T, 0), 0);
}

QByteArray Read(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

bool IsLink(const QString& Path) { return QFileInfo(Path).isSymLink(); }

// Calls Then for every event of the given type that reaches Target.
class TEventProbe : public QObject {
 public:
  TEventProbe(QObject* Target, QEvent::Type Type, std::function<void()> Then)
      : fType(Type), fThen(std::move(Then)) {
    Target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == fType) fThen();
    return false;
  }

 private:
  QEvent::Type fType;
  std::function<void()> fThen;
};

// Scripted answers that also note, for every message, whether the main window was locked when it came.
class TRecordingDialogs : public TScriptedDialogs {
 public:
  std::function<bool()> Locked;
  std::vector<bool> LockedAtMessage;
  int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    LockedAtMessage.push_back(Locked && Locked());
    return TScriptedDialogs::MessageDlg(Msg, DlgType, Buttons);
  }
};

class MainActionsTest : public MainWindowFixture<TRecordingDialogs> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.KeepUserSettings = false;
    Settings.AutoRemoveResolved = false;
    Settings.DisableSafetyLock = false;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
    RecordShellCalls([](const QUrl& U) { return U.toString(); });
    Dlg.Locked = [this] { return Main && Main->InterfaceDisabled(); };

    // Group 1: four copies in three folders; group 2: two copies under different names; one unique file.
    const QByteArray One = RandomBytes(3000, 1), Two = RandomBytes(2000, 2);
    A1 = Tree.write("a/one.txt", One);
    A1b = Tree.write("a/one-again.txt", One);
    B1 = Tree.write("b/one.txt", One);
    C1 = Tree.write("c/sub/one.txt", One);
    A2 = Tree.write("a/two.pdf", Two);
    B2 = Tree.write("b/two (copy).pdf", Two);
    Tree.write("a/unique.bin", RandomBytes(1000, 3));
    SetYear(A1, 2020);
    SetYear(B1, 2021);
    SetYear(C1, 2022);
    SetYear(A1b, 2023);
    SetYear(A2, 2021);
    SetYear(B2, 2020);
  }

  void Open(std::uint8_t Mode = 0) {
    Settings.SetComparisonMode(Mode);
    OpenWindow();
  }
  // A scan of the tree through the main window's start button, then step 3.
  void ScanTree(int Rows = 6) {
    if (!Main) Open();
    ScanFolder(Tree.root(), Rows);
  }
  TMainActions* Act() const { return Main->Actions(); }
  PFileItem ItemOf(const QString& Path) const { return EngineItem(RowOf(Path)); }
  bool Sel(const QString& Path) const { return GetItemSelected(ItemOf(Path)); }
  QStringList SelectedPaths() const {
    QStringList L;
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      if (GetItemSelected(EngineItem(R))) L << S;
    }
    L.sort();
    return L;
  }
  void Select(const QStringList& Paths) {
    EngineUnSelectAll(Model());
    for (const QString& P : Paths) SetItemSelected(ItemOf(P), true);
  }
  void SetCurrent(const QString& Path) { Grid()->SetSelected(RowOf(Path)); }
  // Runs a menu item of Modify Selection as the user would: the menu is composed by the button first.
  void Rule(const char* Name) {
    Act()->ComposeSelectionMenu();
    QAction* A = Act()->MenuItem(QLatin1String(Name));
    ASSERT_NE(A, nullptr) << Name;
    A->trigger();
  }
  QStringList Messages() const { return MessageBoxTexts(); }
  static QStringList Sorted(QStringList L) {
    L.sort();
    return L;
  }
  // The delete dialog: Yes, to the trash or for good.
  void AnswerDelete(bool Permanent) {
    Dlg.DialogHandlers["TfmDelete"] = [Permanent](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      (Permanent ? F.rbDeletePermanently : F.rbMoveToRecycleBin)->setChecked(true);
      F.bYes->click();
      return F.result();
    };
  }
  QString TrashedPathOf(PFileItem Item) {
    TItemActionRecord Rec;
    return FindItemActionRecord(Item, Rec) ? QFile::decodeName(Rec.TrashedPath) : QString();
  }

  QString A1, A1b, B1, C1, A2, B2;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Selection rules

// Once every duplicate is gone the summary chart is empty, as the figures say "0 B": no shares of space no longer taken.
TEST_F(MainActionsTest, SummaryChartEmptiesWhenEveryDuplicateIsGone) {
  ScanTree();
  auto* Chart = Control<TSummaryChart>(Main.get(), "layChart");
  ASSERT_GT(Chart->Series1()->count(), 0);
  Rule("miLeaveOldest");
  AnswerDelete(true);
  Act()->DeleteSelected();
  ASSERT_FALSE(QFile::exists(B1));
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSizeStats")->text().trimmed(), QStringLiteral("0 B"));
  EXPECT_EQ(Chart->Series1()->count(), 0);
  EXPECT_FALSE(Chart->layLegend()->isVisible());
}

TEST_F(MainActionsTest, SelectionRulesFromTheMenu) {
  ScanTree();
  // The button pops up the menu composed for the mode.
  Act()->bDuplicatesClick();
  EXPECT_TRUE(Control<QMenu>(Main.get(), "pmDuplicates")->actions().contains(Act()->MenuItem("miSelDrive")));
  EXPECT_FALSE(Control<QMenu>(Main.get(), "pmDuplicates")->actions().contains(Act()->MenuItem("miLargest")));
  Control<QMenu>(Main.get(), "pmDuplicates")->hide();

  Rule("miLeaveOldest");
  EXPECT_EQ(SelectedPaths(), Sorted({A1b, B1, C1, A2}));
  Rule("miLeaveNewest");
  EXPECT_EQ(SelectedPaths(), Sorted({A1, B1, C1, B2}));
  Rule("miSelectOriginal");  // "one-again" and "two (copy)" carry the others' names
  EXPECT_EQ(SelectedPaths(), Sorted({A1b, B1, C1, B2}));
  Rule("miLeaveNewestInEachFolder");  // only folder a holds two copies of a group
  EXPECT_EQ(SelectedPaths(), QStringList{A1});
  Rule("miReverse");
  EXPECT_EQ(SelectedPaths(), Sorted({A1b, B1, C1, A2, B2}));
  Rule("miUnselect");
  EXPECT_TRUE(SelectedPaths().isEmpty());

  // Rules of the current row.
  SetCurrent(B1);
  Rule("miSelFolder");
  EXPECT_EQ(SelectedPaths(), Sorted({B1, B2}));
  Rule("miUnselect");
  SetCurrent(C1);
  Rule("miSelSub");
  EXPECT_EQ(SelectedPaths(), QStringList{C1});
  Rule("miAllInGroup");
  EXPECT_EQ(SelectedPaths(), Sorted({A1, A1b, B1}));
  SetCurrent(B2);
  Rule("miAllButFolder");  // keep what lies in b in the groups that have something there
  EXPECT_EQ(SelectedPaths(), Sorted({A1, A1b, C1, A2}));
  Rule("miUnselect");
  SetCurrent(A1);
  Rule("miSelDrive");  // the whole tree lies on one file system
  EXPECT_EQ(SelectedPaths().size(), 6);

  // Keep all files in custom folder: the picker offers each folder once, the current row's preselected.
  QStringList Offered;
  QString Preselected;
  Dlg.DialogHandlers["TfmSelectCustomFolder"] = [&](QDialog& D) {
    auto& F = static_cast<TfmSelectCustomFolder&>(D);
    for (int I = 0; I < F.cbFolderList->count(); ++I) Offered << F.cbFolderList->itemText(I);
    Preselected = F.SelectedFolder();
    QString Stored;
    GetItemPath(ItemOf(C1), 0, Stored);
    F.SetSelectedFolder(Stored);
    F.chkSubfoldes->setChecked(false);
    F.bOk->click();
    return F.result();
  };
  SetCurrent(B1);
  Rule("miAllButCustomFolder");
  EXPECT_EQ(Offered.size(), 3);
  EXPECT_EQ(Offered.removeDuplicates(), 0);
  EXPECT_EQ(QDir::cleanPath(Preselected), QDir::cleanPath(QFileInfo(B1).path()));
  EXPECT_EQ(SelectedPaths(), Sorted({A1, A1b, B1}));  // group 1 keeps c/sub; group 2 has nothing there
  Dlg.DialogHandlers["TfmSelectCustomFolder"] = [](QDialog&) { return int(mrCancel); };
  Rule("miUnselect");
  Rule("miAllButCustomFolder");
  EXPECT_TRUE(SelectedPaths().isEmpty());

  // A rule of the current row without one says so and changes nothing; the status shows the count.
  Grid()->SetSelected(-1);
  Dlg.Calls.clear();
  Rule("miAllInGroup");
  EXPECT_EQ(Messages(), QStringList{"No items selected in scan results list. Please select an item to proceed.    "});
  EXPECT_TRUE(SelectedPaths().isEmpty());
  Rule("miLeaveOldest");
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edSelected")->text().startsWith(" 4 / "));

  // Master-select mode: the button offers only "Unselect All".
  Settings.fMasterSelectMode = true;
  Act()->bDuplicatesClick();
  EXPECT_TRUE(Control<QMenu>(Main.get(), "pmMasterMode")->isVisible());
  Control<QMenu>(Main.get(), "pmMasterMode")->hide();
  Act()->MenuItem("miUnSelAll")->trigger();
  EXPECT_TRUE(SelectedPaths().isEmpty());
  Settings.fMasterSelectMode = false;
}

TEST_F(MainActionsTest, LargestFileRuleOfTheMusicMenu) {
  // The file-name mode groups copies of different sizes; the size rule picks the largest of each group.
  Tree.write("d/song.mp3", RandomBytes(500, 7));
  const QString Big = Tree.write("e/song.mp3", RandomBytes(900, 8));
  Open(2);
  Main->AddIncludeFolder(Tree.path("d"));
  Main->AddIncludeFolder(Tree.path("e"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  Main->SetActiveStep(3, true);
  Act()->MenuItem("miLargestFL")->trigger();
  EXPECT_EQ(SelectedPaths(), QStringList{Big});
}

// ---------------------------------------------------------------------------------------------------------
// Batch actions, each with its undo

TEST_F(MainActionsTest, TrashBatchTakesNamesWithSemicolonsAndUndoRestoresThem) {
  const QString Semi = Tree.write("b/x;y.txt", Read(A2));  // a ";" in a name is no separator
  ScanTree(7);  // group 2 has three copies now
  Select({B1, C1, Semi});
  AnswerDelete(false);
  Control<QAction>(Main.get(), "miDelete")->trigger();  // deferred, as from the menu
  ASSERT_TRUE(WaitFor([this] { return Main->ActiveStep() == 3 && !QFile::exists(B1); }));
  for (const QString& P : {B1, C1, Semi}) {
    EXPECT_FALSE(QFile::exists(P)) << P.toStdString();
    EXPECT_TRUE(GetItemProcessed(ItemOf(P)));
    EXPECT_TRUE(QFile::exists(TrashedPathOf(ItemOf(P)))) << P.toStdString();
  }
  EXPECT_TRUE(QFile::exists(A1) && QFile::exists(A1b) && QFile::exists(A2) && QFile::exists(B2));
  EXPECT_EQ(Main->ActionHistory().ActionNo, 1);
  EXPECT_TRUE(Control<QPushButton>(Main.get(), "btnUndo")->isEnabled());
  EXPECT_FALSE(Main->InterfaceDisabled());

  Act()->UndoLastAction();
  for (const QString& P : {B1, C1, Semi}) {
    EXPECT_TRUE(QFile::exists(P)) << P.toStdString();
    EXPECT_FALSE(GetItemProcessed(ItemOf(P)));
  }
  EXPECT_EQ(Read(Semi), Read(A2));
  EXPECT_EQ(Main->ActionHistory().ActionNo, 0);
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "btnUndo")->isEnabled());
}

// The user empties the trash (trash-cli's trash-empty where it is installed) before the undo: the files are made
// again from the kept copy, the report says so, and the status bar shows the figures of what came back while the
// report is up.
TEST_F(MainActionsTest, AnUndoAfterTheTrashWasEmptiedSaysTheFilesWereMadeAgainWithTheFiguresRight) {
  ScanTree();
  Select({B1, C1});
  AnswerDelete(false);
  Act()->DeleteSelected();
  ASSERT_FALSE(QFile::exists(B1) || QFile::exists(C1));
  const QString Trashed = TrashedPathOf(ItemOf(B1));
  ASSERT_TRUE(QFile::exists(Trashed));
  if (QProcess::execute(QStringLiteral("trash-empty"), {QStringLiteral("-f")}) != 0) {
    for (const QString& P : {TrashedPathOf(ItemOf(B1)), TrashedPathOf(ItemOf(C1))}) {
      QFile::remove(P);
      QFile::remove(QFileInfo(P).dir().absolutePath() + "/../info/" + QFileInfo(P).fileName() + ".trashinfo");
    }
  }
  ASSERT_FALSE(QFile::exists(Trashed));
  auto* Figures = Control<QLabel>(Main.get(), "edOriginalFiles");
  auto* Sizes = Control<QLabel>(Main.get(), "edSizeStats");
  QStringList AtMessage;
  Dlg.Locked = [&] {
    AtMessage << Figures->text() + " | " + Sizes->text();
    return false;
  };
  Dlg.Calls.clear();
  Act()->UndoLastAction();
  EXPECT_EQ(Read(B1), Read(A1));
  EXPECT_EQ(Read(C1), Read(A1));
  ASSERT_EQ(Messages().size(), 1) << Messages().join('|').toStdString();
  EXPECT_TRUE(Messages()[0].startsWith("Action completed successfully!")) << Messages()[0].toStdString();
  EXPECT_TRUE(Messages()[0].contains("2 files were no longer in the trash; they were made again from the kept copy."))
      << Messages()[0].toStdString();
  ASSERT_EQ(AtMessage.size(), 1);
  EXPECT_EQ(AtMessage[0], Figures->text() + " | " + Sizes->text());
}

TEST_F(MainActionsTest, PermanentDeleteAndItsUndoFromTheOriginal) {
  ScanTree();
  Select({A1b, B2});
  AnswerDelete(true);
  Act()->DeleteSelected();
  EXPECT_FALSE(QFile::exists(A1b));
  EXPECT_FALSE(QFile::exists(B2));
  EXPECT_TRUE(TrashedPathOf(ItemOf(A1b)).isEmpty());
  EXPECT_EQ(GetItemProcessed(ItemOf(A1b)), true);

  // Undo asks first; No keeps the batch and never locks the window.
  Settings.ShowConfMessages = true;
  Dlg.Calls.clear();
  Dlg.LockedAtMessage.clear();
  Dlg.Answer(mrNo);
  Act()->UndoLastAction();
  ASSERT_EQ(Messages().size(), 1);
  EXPECT_TRUE(Messages()[0].contains("Delete 2 items permanently."));
  EXPECT_EQ(Dlg.LockedAtMessage, std::vector<bool>{false});
  EXPECT_EQ(Main->ActionHistory().ActionNo, 1);
  EXPECT_FALSE(QFile::exists(A1b));

  Dlg.Answer(mrYes);
  Act()->UndoLastAction();
  EXPECT_EQ(Read(A1b), Read(A1));  // made again from the group's original
  EXPECT_EQ(Read(B2), Read(A2));
  EXPECT_EQ(Main->ActionHistory().ActionNo, 0);
}

// The delete dialog's two choices sit in two rows of their own; whatever the user clicks, exactly one is
// checked, and the run does what the dialog showed.
TEST_F(MainActionsTest, DeleteDialogShowsOneChoiceAndTheRunFollowsIt) {
  ScanTree();
  const struct {
    QStringList Clicks;
    bool Permanent;
  } Cases[] = {
      {{"rbDeletePermanently", "rbMoveToRecycleBin"}, false},
      {{"imgBinNo", "imgBin"}, false},
      {{"imgBinNo", "rbMoveToRecycleBin"}, false},
      {{"rbMoveToRecycleBin", "imgBinNo"}, true},
      {{"imgBinNo", "rbMoveToRecycleBin", "rbDeletePermanently"}, true},
  };
  const auto ClickAll = [](TfmDelete& D, const QStringList& Names) {
    for (const QString& N : Names) {
      auto* W = D.findChild<QWidget*>(N);
      if (!W) return;
      // A radio button takes clicks on its circle and text only, near its left edge.
      const bool Radio = qobject_cast<QRadioButton*>(W) != nullptr;
      QTest::mouseClick(W, Qt::LeftButton, {}, Radio ? QPoint(8, W->height() / 2) : W->rect().center());
    }
  };
  for (const auto& C : Cases) {
    TfmDelete D(Main.get());
    D.show();
    ClickAll(D, C.Clicks);
    const std::string Name = C.Clicks.join(", ").toStdString();
    EXPECT_NE(D.rbDeletePermanently->isChecked(), D.rbMoveToRecycleBin->isChecked()) << Name;
    EXPECT_EQ(D.rbDeletePermanently->isChecked(), C.Permanent) << Name;
  }
  // Through the window: the last click picked the trash, so the file goes to the trash.
  Dlg.DialogHandlers["TfmDelete"] = [&](QDialog& Dl) {
    auto& F = static_cast<TfmDelete&>(Dl);
    ClickAll(F, {"rbDeletePermanently", "rbMoveToRecycleBin"});
    F.bYes->click();
    return F.result();
  };
  Select({B1});
  Act()->DeleteSelected();
  EXPECT_FALSE(QFile::exists(B1));
  const QString Trashed = TrashedPathOf(ItemOf(B1));
  EXPECT_FALSE(Trashed.isEmpty());
  EXPECT_EQ(Read(Trashed), Read(A1));
}

TEST_F(MainActionsTest, MoveWithTheDialogAndUndo) {
  ScanTree();
  const QString Dest = Tree.path("moved");
  Select({B1, B2});
  QString Question;
  Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    Question = F.Text1->text();
    F.edFolder->setText(Dest);
    F.chkKFS->setChecked(false);
    F.Button1->click();
    return F.result();
  };
  Act()->MoveSelected();
  // The question counts the files it asks about.
  EXPECT_EQ(Question, QStringLiteral("Do you really want to move the 2 selected files?"));
  EXPECT_FALSE(QFile::exists(B1));
  EXPECT_FALSE(QFile::exists(B2));
  EXPECT_EQ(Read(Dest + "/one.txt"), Read(A1));
  EXPECT_EQ(Read(Dest + "/two (copy).pdf"), Read(A2));
  EXPECT_EQ(Settings.DupMovePathToMove, Dest);  // the next move proposes it

  Act()->UndoLastAction();
  EXPECT_EQ(Read(B1), Read(A1));
  EXPECT_EQ(Read(B2), Read(A2));
  EXPECT_FALSE(QFile::exists(Dest + "/one.txt"));
}

// A file edited where the move put it is no longer a duplicate once Undo brings it back: its row leaves step 3
// with its group's original, alone now, and the figures count what is still a duplicate (the four copies of
// group 1: one original and three duplicates, as jdupes counts the folders then).
TEST_F(MainActionsTest, UndoOfAFileEditedAfterItsMoveLeavesItOutOfStepThree) {
  ScanTree();
  auto* Figures = Control<QLabel>(Main.get(), "edOriginalFiles");
  EXPECT_EQ(Figures->text(), " 2 + 4");
  const QString Dest = Tree.path("moved");
  Select({B1, B2});
  Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    F.edFolder->setText(Dest);
    F.chkKFS->setChecked(false);
    F.Button1->click();
    return F.result();
  };
  Act()->MoveSelected();
  {
    QFile F(Dest + "/two (copy).pdf");
    ASSERT_TRUE(F.open(QIODevice::ReadWrite));
    F.write("edited");
  }
  Act()->UndoLastAction();
  EXPECT_EQ(Read(B1), Read(A1));
  EXPECT_TRUE(Read(B2).startsWith("edited"));
  EXPECT_EQ(Model()->RowCount(), 4);
  EXPECT_EQ(RowOf(B2), -1);
  EXPECT_EQ(RowOf(A2), -1);
  EXPECT_GE(RowOf(B1), 0);
  EXPECT_EQ(Figures->text(), " 1 + 3");
}

namespace {

// What another program tells of files: "stat" (size, modification time in ns, mode, names, inode) and "du"
// (room taken, in KiB), each line of the first column named by its place in Paths and the inode replaced by the
// place of the first listed name of the same file, so that two manifests compare across copies.
struct TManifest {
  QStringList Lines;
  QList<qint64> KiB;
};
QString RunTool(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  if (!P.waitForFinished(120000) || P.exitStatus() != QProcess::NormalExit) return QStringLiteral("<failed>");
  return QString::fromLocal8Bit(P.readAllStandardOutput()) + QString::fromLocal8Bit(P.readAllStandardError());
}
TManifest ManifestOf(const QStringList& Paths) {
  TManifest M;
  const QStringList Stat = RunTool("stat", QStringList{"--printf", "%s %.9Y %a %h %i\\n", "--"} + Paths)
                               .split('\n', Qt::SkipEmptyParts);
  QStringList Inodes;
  for (int I = 0; I < Paths.size(); ++I) {
    QStringList F = I < Stat.size() ? Stat[I].split(' ') : QStringList();
    if (F.size() != 5) {
      M.Lines << Paths[I] + " <unreadable>";
      continue;
    }
    const qsizetype First = Inodes.indexOf(F[4]);
    Inodes << F[4];
    F[4] = QString::number(First < 0 ? I : First);
    M.Lines << QString::number(I) + ": " + F.join(' ');
    M.KiB << RunTool("du", {"-k", "--", Paths[I]}).section('\t', 0, 0).toLongLong();
  }
  return M;
}
bool SameBytes(const QString& A, const QString& B) {
  QProcess P;
  P.start("cmp", {"-s", "--", A, B});
  return P.waitForFinished(120000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
}

}  // namespace

// A move through the Move dialog to another file system (a tmpfs), then Undo with the undo button, keeps what `mv`
// keeps, told by other programs: the two names of one file stay two names of one file there and back, a 1 GiB
// file with holes at its start and end takes only its data's room at both ends, sizes, times and modes stay, the
// contents equal the originals, and no folder the move made is left on the other file system.
TEST_F(MainActionsTest, MoveToAnotherFileSystemAndUndoKeepWhatMvKeeps) {
  if (RunTool("stat", {"-f", "-c", "%T", "/dev/shm"}).trimmed() != "tmpfs" || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable tmpfs at /dev/shm to serve as the other file system";
  if (RunTool("stat", {"-c", "%d", "/dev/shm"}) == RunTool("stat", {"-c", "%d", Tree.root()}))
    GTEST_SKIP() << "the temporary folder lies on /dev/shm itself: no second file system";
  char Template[] = "/dev/shm/twinlark-move-XXXXXX";
  ASSERT_NE(::mkdtemp(Template), nullptr);
  const QString Dest = QString::fromLocal8Bit(Template);
  const auto CleanUp = qScopeGuard([&] { QDir(Dest).removeRecursively(); });

  const QString Link = Tree.path("b/one-link.txt");
  ASSERT_EQ(::link(QFile::encodeName(B1).constData(), QFile::encodeName(Link).constData()), 0);
  constexpr qint64 Size = qint64(1) << 30;
  const QByteArray Data = RandomBytes(8192, 4);
  const auto Sparse = [&](const QString& Path) {
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    ASSERT_TRUE(F.seek(Size / 2));
    F.write(Data);
    ASSERT_TRUE(F.resize(Size));
  };
  const QString SparseA = Tree.path("a/disk.img"), SparseB = Tree.path("b/disk.img");
  Sparse(SparseA);
  Sparse(SparseB);
  SetYear(SparseA, 2019);
  SetYear(SparseB, 2024);
  ASSERT_EQ(::chmod(QFile::encodeName(SparseB).constData(), 0640), 0);
  ScanTree(9);
  const QStringList Moved{B1, Link, SparseB};
  const TManifest Before = ManifestOf(Moved);
  ASSERT_LE(Before.KiB[2], 64);
  EXPECT_EQ(Before.Lines[1].section(' ', 5), "0");  // b/one-link.txt is a name of b/one.txt

  Select(Moved);
  Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    F.edFolder->setText(Dest);
    F.chkKFS->setChecked(true);
    F.Button1->click();
    return F.result();
  };
  QAction* MoveItem = Main->findChild<QAction*>("miMove");
  ASSERT_NE(MoveItem, nullptr);
  MoveItem->trigger();
  ASSERT_TRUE(WaitFor([&] { return !QFile::exists(SparseB) && !Main->InterfaceDisabled(); }, 60000));
  QStringList There;
  for (const QString& P : Moved) There << Dest + P;
  const TManifest Away = ManifestOf(There);
  EXPECT_EQ(Away.Lines[1].section(' ', 4, 5), "2 0") << Away.Lines.join('\n').toStdString();
  EXPECT_LE(Away.KiB[2], 64);
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Away.Lines[I].section(' ', 1, 3), Before.Lines[I].section(' ', 1, 3)) << I;
  EXPECT_TRUE(SameBytes(There[0], A1));
  EXPECT_TRUE(SameBytes(There[2], SparseA));

  Control<QPushButton>(Main.get(), "btnUndo")->click();
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(SparseB) && !Main->InterfaceDisabled(); }, 60000));
  const TManifest After = ManifestOf(Moved);
  EXPECT_EQ(After.Lines, Before.Lines);
  EXPECT_LE(After.KiB[2], Before.KiB[2] + 16);
  EXPECT_TRUE(SameBytes(B1, A1));
  EXPECT_TRUE(SameBytes(SparseB, SparseA));
  EXPECT_TRUE(QDir(Dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
      << QDir(Dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
  EXPECT_EQ(Messages().last(), "Action completed successfully!    ");
}

// A move through the Move dialog onto a disk that fills up mid-copy: the file that does not fit stays whole where it
// was, nothing of it is left on the disk (no partial file, no temporary, no folder made for it alone), the report
// names it, and Undo takes back the file that did fit.
TEST_F(MainActionsTest, MoveOntoAFullDiskLeavesTheSourceWholeAndNoPartialFile) {
  SmallDisk Disk(256);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  const QByteArray Big = RandomBytes(1 << 20, 8);
  const QString BigA = Tree.write("a/big.bin", Big), BigC = Tree.write("c/big.bin", Big);
  SetYear(BigA, 2019);
  ScanTree(8);
  Select({B2, BigC});
  Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    F.edFolder->setText(Disk.Root());
    F.chkKFS->setChecked(true);
    F.Button1->click();
    return F.result();
  };
  Dlg.Answer(mrCancel);  // the report
  Act()->MoveSelected();
  EXPECT_FALSE(QFile::exists(B2));
  EXPECT_TRUE(SameBytes(BigC, BigA));
  QStringList Report;
  for (const TDialogCall& C : Dlg.Calls)
    if (C.Text.startsWith("1 file of 2 was not moved.")) Report << C.Text;
  ASSERT_EQ(Report.size(), 1);
  EXPECT_TRUE(Report[0].contains(BigC)) << Report[0].toStdString();
  // Only the file that fit and its folders are on the disk, as find lists it.
  const QString Listed = RunTool("find", {Disk.Root(), "-mindepth", "1", "-not", "-type", "d"}).trimmed();
  EXPECT_EQ(Listed, Disk.Root() + B2);
  EXPECT_FALSE(QFileInfo::exists(Disk.Root() + Tree.path("c")));

  Control<QPushButton>(Main.get(), "btnUndo")->click();
  EXPECT_TRUE(SameBytes(B2, A2));
  EXPECT_TRUE(QDir(Disk.Root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A destination reached through a symbolic link on the same disk: the files are renamed there (the same inodes)
// and back, and the folder behind the link and the link stay as they were.
TEST_F(MainActionsTest, MoveThroughASymbolicLinkOnTheSameDisk) {
  ScanTree();
  const QString Real = Tree.mkdir("real-dest"), Via = Tree.path("via-link");
  ASSERT_EQ(::symlink(QFile::encodeName(Real).constData(), QFile::encodeName(Via).constData()), 0);
  const TManifest Before = ManifestOf({B1, B2});
  const QString InodeB2 = RunTool("stat", {"-c", "%i", B2});
  Select({B1, B2});
  Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    F.edFolder->setText(Via);
    F.chkKFS->setChecked(false);
    F.Button1->click();
    return F.result();
  };
  Act()->MoveSelected();
  EXPECT_FALSE(QFile::exists(B2));
  EXPECT_EQ(RunTool("stat", {"-c", "%i", Real + "/two (copy).pdf"}), InodeB2);
  EXPECT_TRUE(SameBytes(Real + "/one.txt", A1));
  Control<QPushButton>(Main.get(), "btnUndo")->click();
  EXPECT_EQ(ManifestOf({B1, B2}).Lines, Before.Lines);
  EXPECT_EQ(RunTool("stat", {"-c", "%i", B2}), InodeB2);
  EXPECT_TRUE(QFileInfo(Via).isSymLink());
  EXPECT_TRUE(QDir(Real).isEmpty());
}

// A close request (the window manager's close button) while a move, a trash run or an undo runs: the action
// runs to its end, the window says it closes afterwards, the log keeps the request and the end, and then the
// window closes with its usual question.
TEST_F(MainActionsTest, ACloseDuringAnActionWaitsForItsEnd) {
  enum TKind { Move, Trash, Undo };
  for (const TKind Kind : {Move, Trash, Undo}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    const QString Root = Tree.path(QStringLiteral("twelve%1").arg(static_cast<int>(Kind)));
    const QString Dest = Root + "-moved";
    QStringList Dups;
    for (int I = 0; I < 12; ++I) {
      const QByteArray Bytes = RandomBytes(20000, 100 + I);
      Tree.write(QStringLiteral("twelve%1/keep/f%2.bin").arg(static_cast<int>(Kind)).arg(I), Bytes);
      Dups << Tree.write(QStringLiteral("twelve%1/dup/f%2.bin").arg(static_cast<int>(Kind)).arg(I), Bytes);
    }
    Settings.ShowConfMessages = true;
    Settings.EnableLogging = true;
    Settings.LogDirectory = Tree.path(QStringLiteral("logs%1").arg(static_cast<int>(Kind)));
    QDir().mkpath(Settings.LogDirectory);
    Open();
    ScanFolder(Root, 24);
    Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
      auto& F = static_cast<TfmMove&>(D);
      F.edFolder->setText(Dest);
      F.chkKFS->setChecked(false);
      F.Button1->click();
      return F.result();
    };
    AnswerDelete(false);
    auto Moved = [&] {
      for (const QString& P : Dups)
        if (QFile::exists(P) || !QFile::exists(Dest + "/" + QFileInfo(P).fileName())) return false;
      return true;
    };
    if (Kind == Undo) {
      Select(Dups);
      Act()->MoveSelected();
      ASSERT_TRUE(Moved());
    }
    Select(Dups);
    // The close request comes as soon as the action has locked the window.
    bool Requested = false, Refused = false;
    QString Said;
    TEventProbe Probe(Grid(), QEvent::EnabledChange, [&] {
      if (Requested || Grid()->isEnabled()) return;
      Requested = true;
      QTimer::singleShot(0, Main.get(), [&] {
        Refused = !Main->close();
        Said = Control<QLabel>(Main.get(), "StatusText")->text();
      });
    });
    QTest::qWait(1100);  // the action's first pump of the window's events is not held back
    Dlg.Calls.clear();
    Dlg.Answer(mrYes);  // the close question once the action is done
    if (Kind == Move) Control<QAction>(Main.get(), "miMove")->trigger();
    if (Kind == Trash) Control<QAction>(Main.get(), "miDelete")->trigger();
    if (Kind == Undo) {
      Dlg.Answers.push_front(TDialogAnswer{mrYes, false, false, {}});  // the undo's own question first
      Control<QPushButton>(Main.get(), "btnUndo")->click();
    }
    ASSERT_TRUE(WaitFor([&] { return Main->Exiting(); }, 60000));
    EXPECT_TRUE(Requested);
    EXPECT_TRUE(Refused);
    EXPECT_EQ(Said, "The program closes when the action in progress has finished.");
    // Every file went (or came back) whole.
    for (const QString& P : Dups) {
      const QString Moved = Dest + "/" + QFileInfo(P).fileName();
      EXPECT_EQ(QFile::exists(P), Kind == Undo) << P.toStdString();
      EXPECT_EQ(QFile::exists(Moved), Kind == Move) << Moved.toStdString();
    }
    // The close question came after the action, as the last message.
    ASSERT_FALSE(Dlg.Calls.empty());
    EXPECT_TRUE(Dlg.Calls.back().Text.startsWith("Are you sure you want to close the application?"));
    const QString LogName = GetLogger().LogFileName();
    Main.reset();
    QFile Log(LogName);
    ASSERT_TRUE(Log.open(QIODevice::ReadOnly)) << LogName.toStdString();
    const QString Text = ZuqDecodeText(Log.readAll());  // the log is UTF-16 with its byte-order mark
    const qsizetype Asked = Text.indexOf("Close requested while a file action runs");
    const qsizetype Ended = Text.indexOf("The file action has finished; closing as requested.");
    EXPECT_GE(Asked, 0) << Text.toStdString();
    EXPECT_GT(Ended, Asked);
  }
}

TEST_F(MainActionsTest, RenameRefusesAnAffixWithASlashAndUndoNamesBack) {
  ScanTree();
  Select({B1, C1});
  // "x/" would move the files out of their folders: the dialog says why and stays open.
  Dlg.DialogHandlers["TfmRename"] = [](QDialog& D) {
    auto& F = static_cast<TfmRename&>(D);
    F.edPrefix->setText("x/");
    F.Button1->click();
    return F.result();
  };
  Act()->RenameSelected();
  ASSERT_FALSE(Messages().isEmpty());
  EXPECT_TRUE(Messages().last().contains("\"/\""));
  EXPECT_TRUE(QFile::exists(B1) && QFile::exists(C1));
  EXPECT_EQ(Main->ActionHistory().ActionNo, 0);

  Dlg.DialogHandlers["TfmRename"] = [](QDialog& D) {
    auto& F = static_cast<TfmRename&>(D);
    F.edPrefix->setText("_old");
    F.rbPostfix->setChecked(true);
    F.Button1->click();
    return F.result();
  };
  const int RowB1 = RowOf(B1), RowC1 = RowOf(C1);
  Act()->RenameSelected();
  EXPECT_TRUE(QFile::exists(Tree.path("b/one_old.txt")));
  EXPECT_TRUE(QFile::exists(Tree.path("c/sub/one_old.txt")));
  EXPECT_FALSE(QFile::exists(B1));
  // The grid shows the new names, as drawn.
  auto Shown = [this](int Row) { return Grid()->GetCells(1, Row); };
  EXPECT_EQ(Shown(RowB1), QStringLiteral("one_old.txt"));
  EXPECT_EQ(Shown(RowC1), QStringLiteral("one_old.txt"));
  EXPECT_EQ(Model()->data(Model()->index(RowB1, 1), Qt::DisplayRole).toString(), QStringLiteral("one_old.txt"));
  Act()->UndoLastAction();
  EXPECT_TRUE(QFile::exists(B1) && QFile::exists(C1));
  EXPECT_FALSE(QFile::exists(Tree.path("b/one_old.txt")));
  EXPECT_EQ(Shown(RowB1), QStringLiteral("one.txt"));
}

TEST_F(MainActionsTest, SymbolicLinksAfterConfirmationAndUndo) {
  ScanTree();
  Select({B1, B2});
  Settings.ShowConfMessages = true;
  Dlg.Answer(mrYes);
  Act()->ReplaceWithSymbolicLinks();
  ASSERT_TRUE(IsLink(B1));
  ASSERT_TRUE(IsLink(B2));
  EXPECT_EQ(QFileInfo(B1).symLinkTarget(), QFileInfo(ItemOf(B1) ? EngineOriginalItem(ItemOf(B1))->FullName() : QString()).absoluteFilePath());
  EXPECT_EQ(Read(B1), Read(A1));
  Dlg.Answer(mrYes);
  Act()->UndoLastAction();
  EXPECT_FALSE(IsLink(B1));
  EXPECT_FALSE(IsLink(B2));
  EXPECT_EQ(Read(B1), Read(A1));
}

// With the folder monitor of the properties command watching the tree, the link action's own temporary renames
// must not reach the grid, and undo must put back every file, second hard-link names as names of one file again.
TEST_F(MainActionsTest, LinksAndTheirUndoWithTheFolderMonitorRunning) {
  // b/one-hard.txt is a second name of the original a/one.txt; c/sub/one.txt and c/sub/one-hard.txt are two
  // names of one copy, both replaced.
  const QString Hard = Tree.path("b/one-hard.txt"), CHard = Tree.path("c/sub/one-hard.txt");
  ASSERT_EQ(::link(QFile::encodeName(A1).constData(), QFile::encodeName(Hard).constData()), 0);
  ASSERT_EQ(::link(QFile::encodeName(C1).constData(), QFile::encodeName(CHard).constData()), 0);
  const QStringList Replaced{A1b, B1, C1, Hard, CHard, B2};
  const auto Inode = [](const QString& P) {
    struct stat St {};
    return ::lstat(QFile::encodeName(P).constData(), &St) == 0 ? St.st_ino : ino_t(0);
  };
  const auto Leftovers = [this] {
    QStringList L;
    for (const QString& F : QDir(Tree.root()).entryList(QDir::Files | QDir::System | QDir::Hidden)) L << F;
    for (const QString& D : {"a", "b", "c/sub"})
      for (const QString& F : QDir(Tree.path(D)).entryList({"*.sltmp"}, QDir::Files | QDir::System)) L << F;
    return L;
  };
  ScanTree(8);
  SetCurrent(A1);
  Act()->miFilePropertiesClick();  // the properties command starts the folder monitor over the include folders
  const auto* Monitor = Main->findChild<twinlark::TFolderMonitor*>("fFolderMonitor");
  ASSERT_TRUE(Monitor && Monitor->Active());
  // The first unchecked row of a group is the original the links lead to.
  Select(Replaced);
  ASSERT_EQ(EngineOriginalItem(ItemOf(Hard))->FullName(), A1);
  ASSERT_EQ(EngineOriginalItem(ItemOf(B2))->FullName(), A2);
  Act()->ReplaceWithSymbolicLinks();
  Pump(600);  // whatever the monitor saw is delivered now
  for (const QString& P : Replaced) {
    EXPECT_TRUE(IsLink(P)) << P.toStdString();
    EXPECT_NE(RowOf(P), -1) << "the grid lost " << P.toStdString();
  }
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
  EXPECT_TRUE(Monitor->Active());

  Dlg.Calls.clear();
  Act()->UndoLastAction();
  Pump(600);
  EXPECT_EQ(Messages(), QStringList{"Action completed successfully!    "});
  for (const QString& P : Replaced) {
    EXPECT_FALSE(IsLink(P)) << P.toStdString();
    EXPECT_EQ(Read(P), Read(P == B2 ? A2 : A1)) << P.toStdString();
    EXPECT_NE(RowOf(P), -1) << P.toStdString();
  }
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
  EXPECT_EQ(Inode(Hard), Inode(A1));
  EXPECT_EQ(Inode(CHard), Inode(C1));
  EXPECT_NE(Inode(C1), Inode(A1));
  // The monitor still follows a rename made by someone else.
  const QString Renamed = Tree.path("b/two renamed.pdf");
  ASSERT_TRUE(QFile::rename(B2, Renamed));
  EXPECT_TRUE(WaitFor([&] { return RowOf(Renamed) != -1; }, 5000));
}

TEST_F(MainActionsTest, TwoBatchesAreUndoneNewestFirst) {
  ScanTree();
  AnswerDelete(false);
  Select({B1});
  Act()->DeleteSelected();
  Select({C1});
  Act()->DeleteSelected();
  EXPECT_EQ(Main->ActionHistory().ActionNo, 2);
  Control<QPushButton>(Main.get(), "btnUndo")->click();
  EXPECT_TRUE(QFile::exists(C1));
  EXPECT_FALSE(QFile::exists(B1));
  Control<QPushButton>(Main.get(), "btnUndo")->click();
  EXPECT_TRUE(QFile::exists(B1));
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "btnUndo")->isEnabled());
}

TEST_F(MainActionsTest, FailureReportNamesTheChangedFileAndRetryKeepsTheBatch) {
  ScanTree();
  Select({B1, C1});
  // c/sub/one.txt is rewritten after the scan: it is no longer the file that was compared.
  Tree.write("c/sub/one.txt", RandomBytes(3000, 99));
  AnswerDelete(false);
  Dlg.Answer(mrCancel);  // the report
  Act()->DeleteSelected();
  EXPECT_FALSE(QFile::exists(B1));
  EXPECT_TRUE(QFile::exists(C1));
  EXPECT_EQ(Read(C1), RandomBytes(3000, 99));
  const TDialogCall* Report = nullptr;
  for (const TDialogCall& C : Dlg.Calls)
    if (C.Text.startsWith("1 file of 2 was not moved to the Recycle Bin.")) Report = &C;
  ASSERT_NE(Report, nullptr);
  EXPECT_EQ(Report->Kind, "MessageDlgCheck");  // logging is off: the box offers to switch it on
  EXPECT_TRUE(Report->Text.contains(" - " + C1 + ": ")) << Report->Text.toStdString();
  EXPECT_TRUE(GetItemSelected(ItemOf(C1)));
  EXPECT_FALSE(GetItemProcessed(ItemOf(C1)));
}

TEST_F(MainActionsTest, SafetyLockRefusesToTakeAWholeGroup) {
  ScanTree();
  Select({A2, B2});
  AnswerDelete(false);
  QString Warning;
  Dlg.DialogHandlers["TfmCheckSelection"] = [&](QDialog& D) {
    auto& F = static_cast<TfmCheckSelection&>(D);
    Warning = F.txtMessage->text();
    EXPECT_TRUE(F.btnOK->isVisibleTo(&F));  // delete allows the override
    F.btnCancel->click();
    return F.result();
  };
  Act()->DeleteSelected();
  EXPECT_TRUE(Warning.startsWith("You have selected ALL items in Duplicate Group #"));
  EXPECT_TRUE(QFile::exists(A2) && QFile::exists(B2));
  EXPECT_EQ(Main->ActionHistory().ActionNo, 0);
  // Links never offer the override.
  Dlg.DialogHandlers["TfmCheckSelection"] = [&](QDialog& D) {
    auto& F = static_cast<TfmCheckSelection&>(D);
    EXPECT_FALSE(F.btnOK->isVisibleTo(&F));
    EXPECT_FALSE(F.chkOverride->isVisibleTo(&F));
    return int(mrCancel);
  };
  Act()->ReplaceWithSymbolicLinks();
  EXPECT_FALSE(IsLink(A2) || IsLink(B2));
  // Overriding once lets the action go on without switching the lock off.
  Dlg.DialogHandlers["TfmCheckSelection"] = [&](QDialog& D) {
    auto& F = static_cast<TfmCheckSelection&>(D);
    F.chkOverride->setChecked(true);
    EXPECT_TRUE(F.rbThisTime->isChecked() && F.txtWarning->isVisibleTo(&F));
    F.btnOK->click();
    return F.result();
  };
  Select({B2});
  SetItemSelected(ItemOf(A2), true);
  Act()->DeleteSelected();
  EXPECT_FALSE(QFile::exists(B2));
  EXPECT_FALSE(Settings.DisableSafetyLock);
}

TEST_F(MainActionsTest, MergeIntoOriginalAndDeleteActsOnEveryCheckedGroup) {
  std::shared_ptr<FakeContactScanner> Contacts;
  SetOlScannerFactory([&](TOlScannerClass C) -> std::shared_ptr<TOlScannerBase> {
    if (C != TOlScannerClass::OlExContactScanner) {
      auto S = std::make_shared<FakeMailScanner>();
      S->ConnectError = "none";
      return S;
    }
    Contacts = std::make_shared<FakeContactScanner>();
    auto Row = [](int G, const char* Name, const char* Mail) {
      FakeScanRow R;
      R.Data.DupGroup = G;
      R.Data.Path = "Contacts\\";
      R.Data.Name = Name;
      R.Data.Address1 = Mail;
      R.Data.Size = 100;
      return R;
    };
    Contacts->Rows = {Row(1, "Ann", "ann@x"), Row(1, "Ann B", "ann@x"), Row(2, "Bob", "bob@x"),
                      Row(2, "Bob B", "bob@x"), Row(2, "Bob C", "bob@x")};
    return Contacts;
  });
  Open(5);
  ASSERT_NE(Contacts, nullptr);
  EngineSetOnFinishedScan([this](const TScanEngineSummaryInfo& I) { Main->Scan()->OnScanFinished(I); });
  EngineBuildFileList(Model(), Settings.ScanOptions);
  ASSERT_TRUE(WaitFor([this] { return !IsScanRunning() && Model()->RowCount() == 5; }));
  Main->SetActiveStep(3, true);
  for (int R : {1, 3, 4}) SetItemSelected(EngineItem(R), true);
  Act()->MergeContactsAndDelete();
  EXPECT_EQ(Contacts->Log.Count("MergeItem"), 3);
  EXPECT_EQ(Contacts->Calls().filter("DeleteItem").size(), 3);
  for (int R : {1, 3, 4}) {
    EXPECT_TRUE(Contacts->Rows[static_cast<std::size_t>(R)].Deleted) << R;
    EXPECT_TRUE(GetItemProcessed(EngineItem(R))) << R;
  }
  EXPECT_FALSE(Contacts->Rows[0].Deleted);
  EXPECT_FALSE(Contacts->Rows[2].Deleted);
  // Nothing of it can be undone.
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "btnUndo")->isEnabled());
}

TEST_F(MainActionsTest, MediaLibraryQuestionIsAskedWithConfirmationsOffAndRemembered) {
  ScanTree();
  Settings.ScanOptions.Include(soShowDupInMediaLib);
  Settings.fSync_WMP = true;
  ItemOf(B1)->MediaInfo = 4;
  ItemOf(C1)->MediaInfo = 4;
  ASSERT_FALSE(Settings.ShowConfMessages);
  TfmMediaDialog Media(Main.get());
  int Shown = 0;
  Dlg.DialogHandlers["TfmMediaDialog"] = [&](QDialog& D) {
    ++Shown;
    auto& F = static_cast<TfmMediaDialog&>(D);
    EXPECT_TRUE(F.Text1->text().contains("\"one.txt\"")) << F.Text1->text().toStdString();
    F.chkNotAsk->setChecked(true);
    return 102;  // uncheck and continue
  };
  Select({B1, C1});
  EXPECT_EQ(Act()->CheckMediaLibraryItem(Media, ItemOf(B1), RowOf(B1), false), 11);
  EXPECT_FALSE(Sel(B1));
  // "Do not ask me again": the same answer for the rest of the batch, without the dialog.
  EXPECT_EQ(Act()->CheckMediaLibraryItem(Media, ItemOf(C1), RowOf(C1), false), 11);
  EXPECT_EQ(Shown, 1);
  EXPECT_FALSE(Sel(C1));
  // A file outside the libraries passes without a question.
  EXPECT_EQ(Act()->CheckMediaLibraryItem(Media, ItemOf(A2), RowOf(A2), false), 1);
}

// Trashing files found in a media library asks its question once per file acted on: not again in the pass after
// the combined trash run, and not for a file whose group is refused because the copy that stays changed.
TEST_F(MainActionsTest, MediaLibraryQuestionIsAskedOncePerFileActedOn) {
  ScanTree();
  Settings.ScanOptions.Include(soShowDupInMediaLib);
  Settings.fSync_WMP = true;
  for (const QString& P : {B1, C1, B2}) ItemOf(P)->MediaInfo = 4;
  QStringList Asked;
  Dlg.DialogHandlers["TfmMediaDialog"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMediaDialog&>(D);
    Asked << F.Text1->text();
    return 103;  // go on
  };
  Select({B1, C1, B2});
  // The copy of the second group that stays is changed after the scan: its group is refused.
  Tree.write("a/two.pdf", "changed after the scan");
  AnswerDelete(false);
  Dlg.Answer(mrCancel);  // the report of the file left alone
  Act()->DeleteSelected();
  EXPECT_FALSE(QFile::exists(B1));
  EXPECT_FALSE(QFile::exists(C1));
  EXPECT_TRUE(QFile::exists(B2));
  EXPECT_EQ(Asked.size(), 2) << Asked.join(QLatin1Char('\n')).toStdString();
  for (const QString& Q : Asked) EXPECT_FALSE(Q.contains(QStringLiteral("two (copy).pdf"))) << Q.toStdString();
}

TEST_F(MainActionsTest, RemoveAllNowAndResolvedRowsLeavingByThemselves) {
  ScanTree();
  Settings.AutoRemoveResolved = true;
  AnswerDelete(false);
  Act()->crbRemoveAllClick();  // keeps the original names, deletes the rest at once
  for (const QString& P : {A1b, B1, C1, B2}) EXPECT_FALSE(QFile::exists(P)) << P.toStdString();
  EXPECT_TRUE(QFile::exists(A1) && QFile::exists(A2));
  // 1.5 seconds after the window is unlocked the resolved rows leave the list, and with them the undo history.
  ASSERT_TRUE(WaitFor([this] { return Model()->RowCount() == 0; }, 5000));
  EXPECT_EQ(Main->ActionHistory().ActionNo, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Single-row and list commands

TEST_F(MainActionsTest, DeleteThisFileAndTheLastCopyOfAGroup) {
  ScanTree();
  AnswerDelete(false);
  SetCurrent(B2);
  Act()->DeleteCurrentItem();
  EXPECT_FALSE(QFile::exists(B2));
  EXPECT_TRUE(GetItemProcessed(ItemOf(B2)));
  EXPECT_EQ(Main->ActionHistory().ActionNo, 1);

  // a/two.pdf is now the group's only file: the single-row lock asks, and Cancel leaves it unchecked.
  bool Asked = false;
  Dlg.DialogHandlers["TfmCheckSelection"] = [&](QDialog& D) {
    Asked = static_cast<TfmCheckSelection&>(D).txtMessage->text().contains("except this one are already processed");
    return int(mrCancel);
  };
  SetCurrent(A2);
  Act()->DeleteCurrentItem();
  EXPECT_TRUE(Asked);
  EXPECT_TRUE(QFile::exists(A2));
  EXPECT_FALSE(GetItemSelected(ItemOf(A2)));
  EXPECT_FALSE(Main->InterfaceDisabled());

  // Clearing resolved rows ends the undo history.
  Act()->CleanResolved();
  EXPECT_EQ(RowOf(B2), -1);
  EXPECT_EQ(RowOf(A2), -1);  // a group with a single file left is no group
  EXPECT_EQ(Model()->RowCount(), 4);
  EXPECT_EQ(Main->ActionHistory().ActionNo, 0);
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "btnUndo")->isEnabled());
}

TEST_F(MainActionsTest, RemoveFromResultsLeavesTheFilesAlone) {
  ScanTree();
  SetCurrent(B1);
  Act()->RemoveFolderFromResults();
  EXPECT_EQ(RowOf(B1), -1);
  EXPECT_EQ(RowOf(B2), -1);
  EXPECT_TRUE(QFile::exists(B1) && QFile::exists(B2));
  SetCurrent(A2);
  Act()->RemoveExtensionFromResults();
  EXPECT_EQ(RowOf(A2), -1);
  SetCurrent(A1);
  Act()->RemoveFolderSubFromResults();
  EXPECT_EQ(Model()->RowCount(), 1);  // only c/sub/one.txt is left
  EXPECT_TRUE(QFile::exists(A1));
}

TEST_F(MainActionsTest, OpenShowAndPropertiesOfTheCurrentRow) {
  ScanTree();
  SetCurrent(B2);
  Act()->miOpenFileWithAssocProgClick();
  Act()->miOpenFileFolderClick();
  Act()->miFilePropertiesClick();
  ASSERT_EQ(Opened.size(), 3);
  EXPECT_EQ(QUrl(Opened[0]).toLocalFile(), B2);
  EXPECT_TRUE(Opened[1].contains("ShowItems") || Opened[1].contains("ShowFolders")) << Opened[1].toStdString();
  EXPECT_TRUE(Opened[2].contains("ShowItemProperties")) << Opened[2].toStdString();
  // A rename reported by the folder monitor follows into that row only.
  const QString Renamed = Tree.path("b/two renamed.pdf");
  Act()->OnFolderMonitorRename(B2 + "->" + Renamed);
  EXPECT_NE(RowOf(Renamed), -1);
  EXPECT_NE(RowOf(A2), -1);
}

TEST_F(MainActionsTest, DeleteThisMailGoesToTheScanner) {
  std::shared_ptr<FakeMailScanner> Mail;
  SetOlScannerFactory([&](TOlScannerClass C) -> std::shared_ptr<TOlScannerBase> {
    auto S = std::make_shared<FakeMailScanner>();
    if (C != TOlScannerClass::OlExScanner) {
      S->ConnectError = "none";
      return S;
    }
    for (int I = 0; I < 4; ++I) {
      FakeScanRow R;
      R.Data.DupGroup = 1 + I / 2;
      R.Data.Path = "Inbox\\";
      R.Data.Subject = QStringLiteral("s%1").arg(I / 2);
      R.Data.Size = 10;
      S->Rows.push_back(R);
    }
    Mail = S;
    return S;
  });
  Open(4);
  EngineBuildFileList(Model(), Settings.ScanOptions);
  ASSERT_TRUE(WaitFor([this] { return !IsScanRunning() && EngineItemCount() == 4; }));
  UpdateGrid(Model(), -1, true);
  Main->SetActiveStep(3, true);
  Grid()->SetSelected(1);
  Act()->DeleteCurrentItem();
  EXPECT_TRUE(Mail->Rows[1].Deleted);
  EXPECT_TRUE(GetItemProcessed(EngineItem(1)));
  // A row the store refuses stays unprocessed and checked.
  Mail->DeleteFails = true;
  Grid()->SetSelected(3);
  Act()->DeleteCurrentItem();
  EXPECT_FALSE(Mail->Rows[3].Deleted);
  EXPECT_FALSE(GetItemProcessed(EngineItem(3)));
  EXPECT_TRUE(GetItemSelected(EngineItem(3)));
}

// ---------------------------------------------------------------------------------------------------------
// Resolve assistant

TEST_F(MainActionsTest, AssistantKeepsTheOldestAndRemovesTheRestWithoutTheDeleteDialog) {
  ScanTree();
  Dlg.DialogHandlers["TfmDuplicatesResolveWizard"] = [](QDialog& D) {
    auto& W = static_cast<TfmDuplicatesResolveWizard&>(D);
    W.imgOldestClick();
    W.imgRemoveClick();
    EXPECT_EQ(W.txtResolveMethod->text(), "Remove Duplicates");
    W.rbDeletePermanently->setChecked(true);
    W.imgGetStartedClick();
    return W.result();
  };
  Act()->LaunchResolveWizard();
  for (const QString& P : {A1b, B1, C1, A2}) EXPECT_FALSE(QFile::exists(P)) << P.toStdString();
  EXPECT_TRUE(QFile::exists(A1) && QFile::exists(B2));
  EXPECT_FALSE(Settings.DupDeleteMoveToTrash);
  for (const TDialogCall& C : Dlg.Calls) EXPECT_NE(C.Text, "TfmDelete");
  EXPECT_FALSE(Act()->LRWMode());
}

TEST_F(MainActionsTest, AssistantMovesAndRenamesWithItsOwnOptions) {
  ScanTree();
  const QString Dest = Tree.path("kept/away");
  Dlg.DialogHandlers["TfmDuplicatesResolveWizard"] = [&](QDialog& D) {
    auto& W = static_cast<TfmDuplicatesResolveWizard&>(D);
    W.imgNewestClick();
    W.imgMoveClick();
    W.edFolder->setText(Dest);
    W.chkKFS->setChecked(false);
    W.imgGetStartedClick();
    return W.result();
  };
  Act()->LaunchResolveWizard();
  EXPECT_TRUE(QFile::exists(Dest + "/one.txt"));  // one of the three older copies of group 1
  EXPECT_TRUE(QFile::exists(A1b) && QFile::exists(A2));
  EXPECT_FALSE(QFile::exists(B2));

  // "Original" keeps the user's own selection; the rename takes the assistant's affix.
  Act()->UndoLastAction();
  Select({B1});
  Dlg.DialogHandlers["TfmDuplicatesResolveWizard"] = [](QDialog& D) {
    auto& W = static_cast<TfmDuplicatesResolveWizard&>(D);
    W.imgOriginalsClick();
    EXPECT_EQ(W.ActiveStep(), 2);
    W.imgRenameClick();
    W.edPrefix->setText("kept_");
    W.rbPrefix->setChecked(true);
    W.imgGetStartedClick();
    return W.result();
  };
  Act()->LaunchResolveWizard();
  EXPECT_TRUE(QFile::exists(Tree.path("b/kept_one.txt")));
  EXPECT_FALSE(QFile::exists(B1));
  EXPECT_TRUE(QFile::exists(C1));
  for (const TDialogCall& C : Dlg.Calls) EXPECT_NE(C.Text, "TfmRename");
}

TEST_F(MainActionsTest, AssistantStepsChecksAndClosing) {
  ScanTree();
  EngineUnSelectAll(Model());
  TfmDuplicatesResolveWizard W(Model());
  EXPECT_EQ(W.ActiveStep(), 1);
  // "Original" with nothing selected says so and stays.
  W.imgOriginalsClick();
  EXPECT_EQ(W.ActiveStep(), 1);
  EXPECT_TRUE(Messages().last().startsWith("You haven't selected any duplicates."));
  // ... and with a whole group selected the safety lock refuses without override.
  Select({A2, B2});
  Dlg.DialogHandlers["TfmCheckSelection"] = [](QDialog&) { return int(mrCancel); };
  W.imgOriginalsClick();
  EXPECT_EQ(W.ActiveStep(), 1);
  // Back and Start Over.
  W.imgNewestClick();
  W.imgRenameClick();
  EXPECT_EQ(W.ActiveStep(), 3);
  EXPECT_EQ(W.txtSelectMethod->text(), "Newest");
  W.imgBackClick();
  EXPECT_EQ(W.ActiveStep(), 2);
  EXPECT_EQ(W.SelectMethod(), smSelectAllLeaveNewest);
  W.imgRenameClick();
  W.StartOver();
  EXPECT_EQ(W.ActiveStep(), 1);
  // The example follows the affix at once.
  W.imgOldestClick();
  W.imgRenameClick();
  W.rbPostfix->setChecked(true);
  W.edPrefix->setText("_b");
  EXPECT_EQ(W.lExample->text(), "Example: Filename_b.ext");
  // A blank affix and an empty folder are refused with their reasons; the window stays open.
  W.edPrefix->setText("  ");
  Dlg.Calls.clear();
  W.imgGetStartedClick();
  EXPECT_EQ(W.result(), 0);
  EXPECT_EQ(Messages(), QStringList{"Prefix must be specified"});
  W.imgBackClick();
  W.imgMoveClick();
  W.edFolder->setText("");
  Dlg.Calls.clear();
  W.imgGetStartedClick();
  EXPECT_EQ(Messages(), (QStringList{"Folder must be specified", "Folder must exist"}));
  // The close picture stores nothing.
  Settings.DupRenamePrefixStr = "keep";
  W.imgCloseClick();
  EXPECT_EQ(W.result(), int(mrCancel));
  EXPECT_EQ(Settings.DupRenamePrefixStr, "keep");
}

// ---------------------------------------------------------------------------------------------------------
// Dialogs on their own

TEST_F(MainActionsTest, ActionDialogsOnTheirOwn) {
  Open();
  // Rename: the example follows typing and the prefix choice.
  TfmRename R(Main.get());
  R.edPrefix->setText("_D_");
  EXPECT_EQ(R.lExample->text(), "Example: _D_Filename.ext");
  R.rbPostfix->setChecked(true);
  EXPECT_EQ(R.lTitle->text(), "Rename files with a Postfix:");
  EXPECT_EQ(R.lExample->text(), "Example: Filename_D_.ext");

  // Move: the first move proposes Documents/ZUQ<date>; an empty folder is refused but still stored.
  Settings.DupMovePathToMove.clear();
  TfmMove M(Main.get());
  EXPECT_TRUE(M.edFolder->text().endsWith("/ZUQ" + QDate::currentDate().toString("yyyyMMdd")));
  M.edFolder->setText(" ");
  Dlg.Calls.clear();
  M.Button1->click();
  EXPECT_EQ(Messages(), QStringList{"Folder must be specified"});
  EXPECT_EQ(M.result(), 0);
  EXPECT_EQ(Settings.DupMovePathToMove, " ");
  const QString Made = Tree.path("new/deeper");
  M.edFolder->setText(Made);
  M.Button1->click();
  EXPECT_EQ(M.result(), int(mrYes));
  EXPECT_TRUE(QFileInfo(Made).isDir());

  // Delete: a click on a picture picks its choice.
  TfmDelete D(Main.get());
  D.show();
  EXPECT_TRUE(D.rbMoveToRecycleBin->isChecked());
  QTest::mouseClick(D.imgBinNo, Qt::LeftButton);
  EXPECT_TRUE(D.rbDeletePermanently->isChecked());
  D.hide();

  // Media library: both libraries named, iTunes first; closing counts as Cancel.
  TfmMediaDialog Media(Main.get());
  Media.SetInfo("song;1.mp3", 1 | 4, false);
  Dlg.DialogHandlers["TfmMediaDialog"] = [&](QDialog& Dl) {
    EXPECT_EQ(static_cast<TfmMediaDialog&>(Dl).Text1->text(),
              "Attention! File \"song;1.mp3\" was found in the following media libraries: ITunes, WMP.");
    EXPECT_FALSE(static_cast<TfmMediaDialog&>(Dl).chkAllPath->isVisibleTo(&Dl));
    return 0;
  };
  EXPECT_EQ(Media.Execute(), 2);

  // Custom folder: a long path widens the picker up to the main window's width.
  TfmSelectCustomFolder F(Main.get());
  F.InitFolderList({"/a", "/" + QString(400, 'x')});
  EXPECT_EQ(F.SelectedFolder(), "/a");
  EXPECT_EQ(F.width(), Main->width());
  F.SetSelectedFolder("/A");  // paths compare case-sensitively
  EXPECT_EQ(F.SelectedFolder(), "/a");
}

// Replace with Hard Link from the delete dialog: offered with its line in a content mode, the checked duplicate's
// name becomes another name of a copy that stays, the report names the space given back, and Undo gives the name
// a file of its own again with the same bytes. Outside the content modes the two choices are not offered.
TEST_F(MainActionsTest, HardLinkFromTheDeleteDialogAndUndo) {
  ScanTree();
  const QByteArray Bytes = Read(B1);
  // What the duplicate's blocks take, as du counts them: the space its link gives back.
  const qint64 Blocks = RunTool("du", {"-B1", B1}).section('\t', 0, 0).toLongLong();
  const auto Inode = [](const QString& P) {
    struct stat St {};
    ::lstat(QFile::encodeName(P).constData(), &St);
    return St.st_ino;
  };
  Select({B1});
  bool Offered = false;
  QString Question;
  Dlg.DialogHandlers["TfmDelete"] = [&](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    Offered = F.rbReplaceWithHardLink->isVisibleTo(&F) && F.rbShareStorage->isVisibleTo(&F) &&
              !F.lbHardLinkInfo->text().isEmpty();
    F.rbReplaceWithHardLink->click();
    Question = F.Text1->text();
    F.bYes->click();
    return F.result();
  };
  Act()->DeleteSelected();
  EXPECT_TRUE(Offered);
  EXPECT_TRUE(Question.contains("hard link")) << Question.toStdString();
  EXPECT_TRUE(GetItemProcessed(ItemOf(B1)));
  EXPECT_TRUE(Inode(B1) == Inode(A1) || Inode(B1) == Inode(A1b) || Inode(B1) == Inode(C1));
  EXPECT_TRUE(Messages().join('\n').contains("Space given back")) << Messages().join('\n').toStdString();
  // Step 3's sizes and step 2's Space Used tell what the link gave back, until the undo takes it again.
  const QString Given = "given back: " + FormatFileSize(Blocks);
  const auto Shows = [&](const char* Name) { return Control<QLabel>(Main.get(), Name)->text().contains(Given); };
  EXPECT_TRUE(Shows("edSizeStats")) << Control<QLabel>(Main.get(), "edSizeStats")->text().toStdString();
  EXPECT_TRUE(Shows("lbSpaceUsage")) << Control<QLabel>(Main.get(), "lbSpaceUsage")->text().toStdString();

  Act()->UndoLastAction();
  EXPECT_FALSE(Shows("edSizeStats"));
  EXPECT_FALSE(Shows("lbSpaceUsage"));
  EXPECT_FALSE(GetItemProcessed(ItemOf(B1)));
  for (const QString& P : {A1, A1b, C1}) EXPECT_NE(Inode(B1), Inode(P)) << P.toStdString();
  EXPECT_EQ(Read(B1), Bytes);

  TfmDelete Plain(Main.get());
  Plain.OfferSpaceActions(false);
  Plain.rbShareStorage->setChecked(true);
  EXPECT_FALSE(Plain.rbShareStorage->isVisibleTo(&Plain));
  EXPECT_FALSE(Plain.SpaceActionChosen());
}

// A checked duplicate that is already another name of its original's file: Replace with Hard Link tells it as one
// file in its closing message, offers no retry (nothing failed), gives nothing back and leaves the row as it was.
TEST_F(MainActionsTest, HardLinkTellsADuplicateThatIsAlreadyANameOfItsOriginal) {
  ASSERT_TRUE(QFile::remove(B2));
  ASSERT_EQ(::link(QFile::encodeName(A2).constData(), QFile::encodeName(B2).constData()), 0);
  Settings.ScanOptions.Exclude(soSkipNtfsHardLinks);
  ScanTree();
  Select({B2, B1});
  // What B1's blocks take, as du counts them: the only space this run gives back.
  const qint64 Blocks = RunTool("du", {"-B1", B1}).section('\t', 0, 0).toLongLong();
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbReplaceWithHardLink->click();
    F.bYes->click();
    return F.result();
  };
  Act()->DeleteSelected();
  const QString Said = Messages().join('\n');
  EXPECT_TRUE(Said.contains("Files that were already names of their original's file (no space to give back): 1"))
      << Said.toStdString();
  EXPECT_TRUE(Said.contains("Files replaced with hard links: 1")) << Said.toStdString();
  EXPECT_FALSE(Said.contains("not replaced")) << Said.toStdString();
  EXPECT_TRUE(Said.contains("Space given back: " + FormatFileSize(Blocks))) << Said.toStdString();
  EXPECT_FALSE(GetItemProcessed(ItemOf(B2)));
  EXPECT_TRUE(GetItemProcessed(ItemOf(B1)));
}

// Replace with Hard Link and its undo cost per file the same look-ups of the result list and of the run's action
// records on a list of 24 pairs and on one of 96 pairs: each link and each undo moves the kept copy's change time
// on, and only the records of that file follow it (a walk of every record per file would make the larger list's
// figure four times the smaller one's).
TEST_F(MainActionsTest, EveryHardLinkOfALargerRunCostsTheSameLookUps) {
  Open();
  Settings.ShowConfMessages = false;
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbReplaceWithHardLink->click();
    F.bYes->click();
    return F.result();
  };
  const auto LookUpsPerFile = [&](const QString& Set, int From, int Count) -> double {
    std::vector<std::pair<QString, QString>> Pairs;
    for (int I = From; I < From + Count; ++I) {
      const QByteArray Data = RandomBytes(700 + I, 3000 + static_cast<std::uint32_t>(I));
      Pairs.emplace_back(Tree.write(QStringLiteral("%1/a/f%2.bin").arg(Set).arg(I), Data),
                         Tree.write(QStringLiteral("%1/b/f%2 copy.bin").arg(Set).arg(I), Data));
      SetYear(Pairs.back().first, 2020);
      SetYear(Pairs.back().second, 2021);
    }
    ScanFolder(Tree.path(Set), 2 * Count);
    const auto Linked = [&] {
      int N = 0;
      for (const auto& [Kept, Copy] : Pairs) {
        struct stat K {}, C {};
        N += ::lstat(QFile::encodeName(Kept).constData(), &K) == 0 &&
             ::lstat(QFile::encodeName(Copy).constData(), &C) == 0 && K.st_ino == C.st_ino;
      }
      return N;
    };
    EngineUnSelectAll(Model());
    for (const auto& P : Pairs) SetItemSelected(ItemOf(P.second), true);
    TScanEngine* Engine = GetScanEngine();
    const std::uint64_t Rows = Engine->RowsLookedAt(), Records = ActionRecordsLookedAt();
    Act()->DeleteSelected();
    EXPECT_EQ(Linked(), Count);
    Act()->UndoLastAction();
    EXPECT_EQ(Linked(), 0);
    return double(Engine->RowsLookedAt() - Rows + ActionRecordsLookedAt() - Records) / Count;
  };
  const double Small = LookUpsPerFile(QStringLiteral("small"), 0, 24);
  Main.reset();
  Open();
  const double Large = LookUpsPerFile(QStringLiteral("large"), 24, 96);
  EXPECT_GT(Small, 0);
  EXPECT_LE(Large, Small * 1.1) << "look-ups per file: " << Small << " of 24 pairs, " << Large << " of 96";
}

// What a file of a run costs in look-ups of the result list does not grow with the list: the window's trash,
// permanent delete and symbolic links, each with its undo, on every copy of a list of 24 pairs and then of one of
// 96 pairs (the rows each look-up walked, as the results count them; a walk of the list per file would make the
// larger list's figure four times the smaller one's).
TEST_F(MainActionsTest, EveryFileOfALargerRunCostsTheSameLookUps) {
  Open();
  Settings.ShowConfMessages = false;
  const auto WritePairs = [&](const QString& Set, int From, int Count) {
    for (int I = From; I < From + Count; ++I) {
      const QByteArray Data = RandomBytes(700 + I, 1000 + static_cast<std::uint32_t>(I));
      Tree.write(QStringLiteral("%1/a/f%2.bin").arg(Set).arg(I), Data);
      Tree.write(QStringLiteral("%1/b/f%2 copy.bin").arg(Set).arg(I), Data);
    }
  };
  // The rows looked at per file over the three actions and their undos, every copy (a "/b/" row) chosen.
  const auto LookUpsPerFile = [&]() -> double {
    std::vector<QString> Copies;
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      if (S.contains(QLatin1String("/b/"))) Copies.push_back(S);
    }
    const auto ChooseCopies = [&] {
      EngineUnSelectAll(Model());
      for (int R = 0; R < Model()->RowCount(); ++R) {
        QString S;
        GetItemFullName(EngineItem(R), S);
        SetItemSelected(EngineItem(R), S.contains(QLatin1String("/b/")));
      }
    };
    const auto CopiesThere = [&] {
      int N = 0;
      for (const QString& C : Copies) N += QFileInfo(C).isFile() && !QFileInfo(C).isSymLink();
      return N;
    };
    TScanEngine* Engine = GetScanEngine();
    const std::uint64_t Before = Engine->RowsLookedAt();
    for (const int Step : {0, 1, 2}) {
      ChooseCopies();
      if (Step == 2) {
        Act()->ReplaceWithSymbolicLinks();
      } else {
        AnswerDelete(Step == 1);
        Act()->DeleteSelected();
      }
      EXPECT_EQ(CopiesThere(), 0) << "step " << Step;
      Act()->UndoLastAction();
      EXPECT_EQ(CopiesThere(), int(Copies.size())) << "step " << Step;
    }
    return double(Engine->RowsLookedAt() - Before) / double(Copies.size());
  };
  WritePairs(QStringLiteral("small"), 0, 24);
  ScanFolder(Tree.path("small"), 48);
  const double Small = LookUpsPerFile();
  WritePairs(QStringLiteral("large"), 24, 96);
  // A new window scans the larger set.
  Main.reset();
  Open();
  ScanFolder(Tree.path("large"), 192);
  const double Large = LookUpsPerFile();
  EXPECT_GT(Small, 0);
  EXPECT_LE(Large, Small * 1.1) << "rows looked at per file: " << Small << " of 48 rows, " << Large << " of 192";
}
