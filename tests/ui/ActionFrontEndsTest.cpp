// The window and the command line run one action runner: on one fixture tree (copies in three folders, two names
// of one file and a copy of it, a name that is not UTF-8, a file changed after the scan) each action gives the same
// rows done and refused (with the same reason), the same tree afterwards and the same undo journal, whichever
// front end ran it. And the command line's own paths: a report whose files changed after the scan, --dry-run,
// the exit codes, undo after act, and the window's next start after an act that was killed.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QRadioButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqUtilsFormat.h"
#include "engine/zuqActionRunner.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqUndoJournal.h"
#include "MainWindowFixture.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/dialogs/zuqRenameDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainActionsLogic.h"

using namespace twinlark::test;

namespace {

const QString Cli = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-cli/twinlark-cli");

void SetYear(const QString& Path, int Year) {
  timespec T[2];
  T[0].tv_sec = T[1].tv_sec = QDateTime(QDate(Year, 6, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
  T[0].tv_nsec = T[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), T, AT_SYMLINK_NOFOLLOW), 0);
}

// The fixture tree under Root: what every front end starts from.
void MakeTree(TempTree& Tree) {
  const QByteArray One = RandomBytes(3000, 1), Two = RandomBytes(2500, 2), Three = RandomBytes(2000, 3);
  SetYear(Tree.write("a/one.txt", One), 2020);
  SetYear(Tree.write("b/one.txt", One), 2021);
  SetYear(Tree.write("c/one.txt", One), 2022);
  // Two names of one file, and a copy of it.
  const QString H1 = Tree.write("h/two.bin", Two);
  SetYear(H1, 2019);
  ASSERT_EQ(::link(QFile::encodeName(H1).constData(), QFile::encodeName(Tree.path("i/two.bin")).constData()) == 0 ||
                (QDir().mkpath(Tree.path("i")) &&
                 ::link(QFile::encodeName(H1).constData(), QFile::encodeName(Tree.path("i/two.bin")).constData()) == 0),
            true);
  SetYear(Tree.write("j/two.bin", Two), 2023);
  // A copy under a name that is not UTF-8.
  SetYear(Tree.write("k/three.dat", Three), 2018);
  QDir().mkpath(Tree.path("l"));
  const QByteArray Odd = QFile::encodeName(Tree.path("l")) + "/thr\xE9" "e.dat";
  {
    const int Fd = ::open(Odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::write(Fd, Three.constData(), static_cast<size_t>(Three.size())), Three.size());
    ::close(Fd);
    timespec T[2];
    T[0].tv_sec = T[1].tv_sec = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
    T[0].tv_nsec = T[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, Odd.constData(), T, 0);
  }
  // A file group whose newer copy changes after the scan.
  SetYear(Tree.write("m/four.txt", RandomBytes(1500, 4)), 2017);
  SetYear(Tree.write("n/four.txt", RandomBytes(1500, 4)), 2021);
}
// The file changed after the scan (same size, same time: only its bytes and change time tell).
void ChangeAfterScan(TempTree& Tree) {
  QFile F(Tree.path("n/four.txt"));
  ASSERT_TRUE(F.open(QIODevice::ReadWrite));
  F.seek(10);
  F.write("changed!");
  F.close();
  SetYear(Tree.path("n/four.txt"), 2021);
}

// Every entry below Root by its path relative to Root (bytes escaped): a file's kind, inode group and SHA-256; a
// link's target. Names of one file share a group number, counted in walk order.
QMap<QString, QString> Manifest(const QString& Root) {
  QMap<QString, QString> M;
  QMap<quint64, int> Inodes;
  QStringList Paths;
  QDirIterator It(Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (It.hasNext()) Paths << It.next();
  Paths.sort();
  for (const QString& P : Paths) {
    const QByteArray N = QFile::encodeName(P);
    const QString Rel = EscapeNativeBytes(N.mid(QFile::encodeName(Root).size() + 1));
    struct stat St {};
    if (::lstat(N.constData(), &St) != 0) continue;
    if (S_ISLNK(St.st_mode)) {
      M[Rel] = QStringLiteral("link -> ") + EscapeNativeBytes(QFile::encodeName(QFileInfo(P).symLinkTarget())
                                                                  .mid(QFile::encodeName(Root).size() + 1));
    } else if (S_ISDIR(St.st_mode)) {
      M[Rel] = QStringLiteral("dir");
    } else {
      QFile F(P);
      F.open(QIODevice::ReadOnly);
      if (!Inodes.contains(St.st_ino)) Inodes.insert(St.st_ino, static_cast<int>(Inodes.size()));
      M[Rel] = QStringLiteral("file %1 nlink %2 %3")
                   .arg(Inodes.value(St.st_ino))
                   .arg(St.st_nlink)
                   .arg(QString::fromLatin1(QCryptographicHash::hash(F.readAll(), QCryptographicHash::Sha256).toHex()));
    }
  }
  return M;
}

// The journal's open entries, with Root taken off every path.
QStringList JournalOf(const QString& File, const QString& Root) {
  QStringList L;
  const QByteArray R = QFile::encodeName(Root) + '/';
  const auto Rel = [&R](const QByteArray& P) { return EscapeNativeBytes(P.startsWith(R) ? P.mid(R.size()) : P); };
  for (const TJournalEntry& E : ReadUndoJournal(File))
    L << QStringLiteral("%1 %2 -> %3").arg(static_cast<int>(E.Action)).arg(Rel(E.Place), E.Trashed.isEmpty() ? Rel(E.Target) : QStringLiteral("(trash)"));
  L.sort();
  return L;
}

struct TRun {
  int Rows = 0;         // the scan's rows
  QStringList Done;     // relative paths
  QStringList Refused;  // relative paths of the chosen rows left as they were
  QMap<QString, QString> Tree;
  QStringList Journal;
};

QString RelOf(const QString& Shown, const QString& Root) {
  return Shown.startsWith(Root + '/') ? Shown.mid(Root.size() + 1) : Shown;
}

struct TCase {
  const char* Name;  // the command line's action
  QRadioButton* TfmDelete::*DeleteChoice;  // the delete dialog's choice, or none for move, rename and links
};
const TCase Cases[] = {
    {"trash", &TfmDelete::rbMoveToRecycleBin},     {"delete", &TfmDelete::rbDeletePermanently},
    {"move", nullptr},                             {"rename", nullptr},
    {"symlink", nullptr},                          {"hardlink", &TfmDelete::rbReplaceWithHardLink},
    {"share", &TfmDelete::rbShareStorage},
};

class ActionFrontEndsTest : public MainWindowFixture<> {
 protected:
  // A scan of Folder through the window's start button, then step 3; the rows it found.
  int ScanInWindow(const QString& Folder) {
    Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
    Main->AddIncludeFolder(Folder);
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    EXPECT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
    Main->SetActiveStep(3, true);
    return Model()->RowCount();
  }
  static int ReportRows(const QString& Report) {
    QFile F(Report);
    F.open(QIODevice::ReadOnly);
    int N = 0;
    for (const QJsonValue& G : QJsonDocument::fromJson(F.readAll()).object()["groups"].toArray())
      N += static_cast<int>(G.toObject()["items"].toArray().size());
    return N;
  }
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.AutoRemoveResolved = false;
    Settings.DisableSafetyLock = false;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
    Settings.ScanOptions.Exclude(soSkipNtfsHardLinks);
    Settings.SaveSettings(false);
    ASSERT_TRUE(QFileInfo(Cli).isExecutable()) << "build the twinlark-cli target first";
  }

  // twinlark-cli with Args; its exit code, standard output and error.
  int Run(const QStringList& Args, QString* Out = nullptr, QString* Err = nullptr) {
    QProcess P;
    P.start(Cli, Args);
    EXPECT_TRUE(P.waitForFinished(60000));
    if (Out) *Out = QString::fromUtf8(P.readAllStandardOutput());
    if (Err) *Err = QString::fromUtf8(P.readAllStandardError());
    return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
  }
  QString Settings_() const { return Home.path("cli-settings"); }
  QString CliJournal() const { return Settings_() + QStringLiteral("/Twinlark/undo.journal"); }
  QStringList ScanArgs(const QString& Root, const QString& Report) const {
    return {"scan", "--settings-dir", Settings_(), "--all-files", "--no-skip-hardlinks", "--mode", "0", "--output",
            Report, "--progress=none", Root};
  }
  QStringList ActArgs(const TCase& C, const QString& Root, const QString& Report) const {
    QStringList A = {"act", "--report", Report, "--action", C.Name, "--rule", "keep-oldest", "--settings-dir",
                     Settings_(), "--progress=none"};
    if (QLatin1String(C.Name) == QLatin1String("move")) A << "--to" << Root + "/moved";
    if (QLatin1String(C.Name) == QLatin1String("rename")) A << "--affix" << "old_" << "--prefix";
    return A;
  }

  TRun ThroughTheWindow(const TCase& C, TempTree& Tree) {
    TRun R;
    OpenWindow();
    R.Rows = ScanInWindow(Tree.root());
    Main->Actions()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    ChangeAfterScan(Tree);
    QDir().mkpath(Tree.path("moved"));
    Dlg.DialogHandlers["TfmDelete"] = [&C](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      (F.*C.DeleteChoice)->setChecked(true);
      F.bYes->click();
      return F.result();
    };
    Dlg.DialogHandlers["TfmMove"] = [&Tree](QDialog& D) {
      auto& F = static_cast<TfmMove&>(D);
      F.edFolder->setText(Tree.path("moved"));
      F.chkKFS->setChecked(false);
      F.Button1->click();
      return F.result();
    };
    Dlg.DialogHandlers["TfmRename"] = [](QDialog& D) {
      auto& F = static_cast<TfmRename&>(D);
      F.edPrefix->setText("old_");
      F.rbPrefix->setChecked(true);
      F.Button1->click();
      return F.result();
    };
    // The failure report (the first message of a run): Cancel, no Retry.
    Dlg.Answer(mrCancel);
    std::vector<PFileItem> Chosen;
    for (int Row = 0; Row < Model()->RowCount(); ++Row)
      if (GetItemSelected(EngineItem(Row))) Chosen.push_back(EngineItem(Row));
    const QString Name = QLatin1String(C.Name);
    if (C.DeleteChoice)
      Main->Actions()->DeleteSelected();
    else if (Name == "move")
      Main->Actions()->MoveSelected();
    else if (Name == "rename")
      Main->Actions()->RenameSelected();
    else
      Main->Actions()->ReplaceWithSymbolicLinks();
    // The failure report names the refused rows with their reasons; the rows themselves tell what was done.
    for (PFileItem Item : Chosen) {
      const QString Rel = RelOf(RunnerShownName(Item), Tree.root());
      if (GetItemProcessed(Item)) R.Done << Rel;
      else R.Refused << Rel;
    }
    R.Tree = Manifest(Tree.root());
    R.Journal = JournalOf(DefaultUndoJournalFile(), Tree.root());
    Main.reset();
    return R;
  }

  TRun ThroughTheCommandLine(const TCase& C, TempTree& Tree, int* Code = nullptr) {
    TRun R;
    const QString Report = Home.path("report.json");
    QString Err;
    EXPECT_EQ(Run(ScanArgs(Tree.root(), Report), nullptr, &Err), 0) << Err.toStdString();
    R.Rows = ReportRows(Report);
    ChangeAfterScan(Tree);
    QDir().mkpath(Tree.path("moved"));
    QString Out;
    const int Exit = Run(ActArgs(C, Tree.root(), Report), &Out, &Err);
    if (Code) *Code = Exit;
    for (const QString& L : Out.split('\n', Qt::SkipEmptyParts)) {
      const QStringList F = L.split('\t');
      if (F.value(0) == "done") R.Done << RelOf(F.value(2), Tree.root());
      // Rows left as they were: refused, or already what the action would make of them.
      if (F.value(0) == "refused" || F.value(0) == "already") R.Refused << RelOf(F.value(1), Tree.root());
    }
    R.Tree = Manifest(Tree.root());
    R.Journal = JournalOf(CliJournal(), Tree.root());
    return R;
  }

  TempTree Home;
};

}  // namespace

// The table: every action through both front ends on the same tree, one test per action.
class ActionTableTest : public ActionFrontEndsTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(ActionTableTest, TheWindowAndTheCommandLineDoTheSame) {
  const TCase& C = GetParam();
  TempTree W, L;
  MakeTree(W);
  MakeTree(L);
  const TRun ByWindow = ThroughTheWindow(C, W);
  int Code = -1;
  const TRun ByCli = ThroughTheCommandLine(C, L, &Code);
  QStringList Done = ByWindow.Done, Refused = ByWindow.Refused, CliDone = ByCli.Done, CliRefused = ByCli.Refused;
  Done.sort();
  Refused.sort();
  CliDone.sort();
  CliRefused.sort();
  EXPECT_EQ(ByCli.Rows, ByWindow.Rows);
  EXPECT_EQ(CliDone, Done);
  EXPECT_EQ(CliRefused, Refused);
  EXPECT_EQ(ByCli.Tree, ByWindow.Tree);
  EXPECT_EQ(ByCli.Journal, ByWindow.Journal);
  // The changed file is refused by both: the exit code says some rows were.
  EXPECT_TRUE(Refused.contains("n/four.txt")) << Refused.join(", ").toStdString();
  EXPECT_EQ(Code, 1);
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionTableTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TCase>& I) { return std::string(I.param.Name); });

// --dry-run says what it would do and what it would refuse, with the reason, and changes nothing: not the tree, not
// the journal.
TEST_F(ActionFrontEndsTest, DryRunChangesNothingAndSaysWhy) {
  TempTree T;
  MakeTree(T);
  const QString Report = Home.path("report.json");
  ASSERT_EQ(Run(ScanArgs(T.root(), Report)), 0);
  ChangeAfterScan(T);
  QDir().mkpath(T.path("moved"));
  const QMap<QString, QString> Before = Manifest(T.root());
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    QString Out, Err;
    EXPECT_EQ(Run(ActArgs(C, T.root(), Report) << "--dry-run", &Out, &Err), 1) << Err.toStdString();
    EXPECT_TRUE(Out.contains(QStringLiteral("would refuse\t%1\t").arg(T.path("n/four.txt")))) << Out.toStdString();
    EXPECT_TRUE(Out.contains(QStringLiteral("would %1\t%2").arg(QLatin1String(C.Name), T.path("c/one.txt"))))
        << Out.toStdString();
    EXPECT_EQ(Manifest(T.root()), Before);
    EXPECT_TRUE(ReadUndoJournal(CliJournal()).empty());
  }
}

// Every way a file can differ from the report refuses its row with the reason the window gives, and the run goes
// on with the rest; nothing refused is touched.
TEST_F(ActionFrontEndsTest, AReportWhoseFilesChangedIsRefusedRowByRowWithTheWindowsReasons) {
  const auto Change = [](TempTree& T) {
    // b/one.txt: other bytes, same size and time; c/one.txt: gone; j/two.bin: a link now; l's odd name untouched.
    QFile F(T.path("b/one.txt"));
    ASSERT_TRUE(F.open(QIODevice::ReadWrite));
    F.write("XXXX");
    F.close();
    SetYear(T.path("b/one.txt"), 2021);
    QFile::remove(T.path("c/one.txt"));
    QFile::remove(T.path("j/two.bin"));
    ASSERT_TRUE(QFile::link(T.path("h/two.bin"), T.path("j/two.bin")));
  };
  // The window: the same changes after its scan; its failure report names each file with its reason.
  TempTree W;
  MakeTree(W);
  OpenWindow();
  ScanInWindow(W.root());
  Main->Actions()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
  Change(W);
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Dlg.Answer(mrCancel);
  Main->Actions()->DeleteSelected();
  const QString WindowReport = MessageBoxTexts().join('\n');
  Main.reset();

  TempTree T;
  MakeTree(T);
  const QString Report = Home.path("report.json");
  ASSERT_EQ(Run(ScanArgs(T.root(), Report)), 0);
  Change(T);
  QString Out, Err;
  EXPECT_EQ(Run(ActArgs(Cases[0], T.root(), Report), &Out, &Err), 1) << Err.toStdString();
  QMap<QString, QString> Reasons;
  for (const QString& L : Out.split('\n', Qt::SkipEmptyParts)) {
    const QStringList F = L.split('\t');
    if (F.value(0) == "refused") Reasons[RelOf(F.value(1), T.root())] = F.value(2);
  }
  // The deleted file's row left the list when it was read (a file already gone is done); the others are refused.
  EXPECT_EQ(QStringList(Reasons.keys()), QStringList({"b/one.txt", "j/two.bin"}));
  for (auto It = Reasons.cbegin(); It != Reasons.cend(); ++It) {
    EXPECT_FALSE(It.value().isEmpty()) << It.key().toStdString();
    EXPECT_TRUE(WindowReport.contains(It.value())) << It.value().toStdString() << "\n" << WindowReport.toStdString();
  }
  EXPECT_TRUE(QFile::exists(T.path("b/one.txt")));
  EXPECT_TRUE(QFileInfo(T.path("j/two.bin")).isSymLink());
  // The rows that still are as listed went.
  EXPECT_TRUE(Out.contains(QStringLiteral("done\ttrash\t%1").arg(T.path("n/four.txt"))));
}

// Exit codes: 0 when every chosen row was done, 1 when some were refused, 2 for an error, with nothing done.
TEST_F(ActionFrontEndsTest, ExitCodes) {
  TempTree T;
  MakeTree(T);
  const QString Report = Home.path("report.json");
  ASSERT_EQ(Run(ScanArgs(T.root(), Report)), 0);
  // Every row of group 1 chosen: the safety lock refuses the whole run.
  QFile F(Report);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  QJsonObject O = QJsonDocument::fromJson(F.readAll()).object();
  F.close();
  QJsonArray Groups = O["groups"].toArray();
  QJsonObject G0 = Groups[0].toObject();
  QJsonArray Items = G0["items"].toArray();
  for (int K = 0; K < Items.size(); ++K) {
    QJsonObject I = Items[K].toObject();
    I["selected"] = true;
    Items[K] = I;
  }
  G0["items"] = Items;
  Groups[0] = G0;
  O["groups"] = Groups;
  const QString Locked = Home.write("locked.json", QJsonDocument(O).toJson());
  const QString NotJson = Home.write("not.json", "{\"groups\": [");
  const QMap<QString, QString> Before = Manifest(T.root());
  const struct {
    QStringList Args;
    int Code;
  } Table[] = {
      {{"act", "--report", NotJson, "--action", "trash", "--settings-dir", Settings_()}, 2},
      {{"act", "--report", Home.path("none.json"), "--action", "trash", "--settings-dir", Settings_()}, 2},
      {{"act", "--report", Report, "--action", "shred", "--settings-dir", Settings_()}, 2},
      {{"act", "--report", Report, "--action", "move", "--settings-dir", Settings_()}, 2},
      {{"act", "--report", Report, "--action", "rename", "--affix", "a/b", "--settings-dir", Settings_()}, 2},
      {{"act", "--report", Report, "--action", "trash", "--rule", "keep-folder", "--settings-dir", Settings_()}, 2},
      {{"frobnicate"}, 2},
  };
  for (const auto& C : Table) {
    QString Err;
    EXPECT_EQ(Run(C.Args, nullptr, &Err), C.Code) << C.Args.join(' ').toStdString() << ": " << Err.toStdString();
    EXPECT_EQ(Manifest(T.root()), Before) << C.Args.join(' ').toStdString();
  }
  // The report's own marks, unchanged files: all done.
  QString Out, Err;
  // A report whose every row of a group is marked: the list's reader keeps one of them, as a scan keeps one.
  QString LockedOut;
  EXPECT_EQ(Run({"act", "--report", Locked, "--action", "trash", "--settings-dir", Settings_()}, &LockedOut), 0);
  EXPECT_EQ(LockedOut.count("done\t"), Items.size() - 1) << LockedOut.toStdString();
  EXPECT_EQ(Run({"act", "--report", Report, "--action", "trash", "--rule", "keep-oldest", "--settings-dir", Settings_(),
                 "--progress=json"},
                &Out, &Err),
            0)
      << Err.toStdString();
  // Progress as JSON lines: one event a line, the last the end.
  const QStringList Lines = Err.split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(Lines.isEmpty());
  for (const QString& L : Lines)
    if (L.startsWith('{')) EXPECT_FALSE(QJsonDocument::fromJson(L.toUtf8()).isNull()) << L.toStdString();
  EXPECT_TRUE(Err.contains("\"event\": \"end\"")) << Err.toStdString();
}

// A scan's progress as JSON lines tells each step once, in order, ending with "done"; a step's share only grows.
TEST_F(ActionFrontEndsTest, ScanProgressTellsItsStepsInOrder) {
  TempTree T;
  MakeTree(T);
  QStringList Args = ScanArgs(T.root(), Home.path("steps.json"));
  Args.replaceInStrings(QStringLiteral("--progress=none"), QStringLiteral("--progress=json"));
  QString Err;
  ASSERT_EQ(Run(Args, nullptr, &Err), 0) << Err.toStdString();
  const QStringList Order = {"walk", "sizes", "reading", "byte_compare", "grouping", "done"};
  QStringList Steps;
  int Last = -1, Share = -1;
  for (const QString& L : Err.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject E = QJsonDocument::fromJson(L.toUtf8()).object();
    ASSERT_FALSE(E.isEmpty()) << L.toStdString();
    const int Step = static_cast<int>(Order.indexOf(E["phase"].toString()));
    ASSERT_GE(Step, 0) << L.toStdString();
    EXPECT_GE(Step, Last) << L.toStdString();
    if (E["event"].toString() == QLatin1String("phase")) {
      EXPECT_GT(Step, Last) << L.toStdString();  // each step told once
      Steps << E["phase"].toString();
      Share = -1;
    } else if (E.contains("share")) {
      EXPECT_GE(E["share"].toInt(), Share) << L.toStdString();
      Share = E["share"].toInt();
    }
    Last = Step;
  }
  ASSERT_FALSE(Steps.isEmpty());
  EXPECT_EQ(Steps.back(), "done");
}

// undo after act: every file back where it was, and the journal empty after.
TEST_F(ActionFrontEndsTest, UndoAfterActPutsTheTreeBack) {
  for (const TCase& C : Cases) {
    const QString Name = QLatin1String(C.Name);
    // A file deleted for good or replaced by a symbolic link is not put back from the journal (the window's next
    // start tells them as such too); Share Storage needs a volume that shares blocks.
    if (Name == "delete" || Name == "share" || Name == "symlink") continue;
    SCOPED_TRACE(C.Name);
    TempTree T;
    MakeTree(T);
    QDir().mkpath(T.path("moved"));
    const QMap<QString, QString> Before = Manifest(T.root());
    const QString Report = Home.path("report.json");
    ASSERT_EQ(Run(ScanArgs(T.root(), Report)), 0);
    QString Out, Err;
    ASSERT_EQ(Run(ActArgs(C, T.root(), Report), &Out, &Err), 0) << Err.toStdString();
    EXPECT_NE(Manifest(T.root()), Before);
    EXPECT_FALSE(ReadUndoJournal(CliJournal()).empty());
    EXPECT_EQ(Run({"undo", "--settings-dir", Settings_()}, &Out, &Err), 0) << Out.toStdString() << Err.toStdString();
    EXPECT_EQ(Manifest(T.root()), Before) << Out.toStdString();
    EXPECT_TRUE(ReadUndoJournal(CliJournal()).empty());
    EXPECT_EQ(Run({"undo", "--settings-dir", Settings_()}, &Out, &Err), 0);
    EXPECT_TRUE(Err.contains("nothing to undo")) << Err.toStdString();
  }
}

// An act killed halfway: the window's next start names the files it moved and, on Yes, puts them back.
TEST_F(ActionFrontEndsTest, TheWindowsNextStartOffersWhatAKilledActLeft) {
  TempTree T;
  for (int K = 0; K < 150; ++K) {
    const QByteArray Data = RandomBytes(700, 100 + K);
    SetYear(T.write(QStringLiteral("a/f%1").arg(K), Data), 2020);
    SetYear(T.write(QStringLiteral("b/f%1").arg(K), Data), 2021);
  }
  QDir().mkpath(T.path("moved"));
  const QMap<QString, QString> Before = Manifest(T.root());
  const QString Report = Home.path("report.json");
  // The window's own settings and journal (no --settings-dir): what the next start reads.
  ASSERT_EQ(Run({"scan", "--all-files", "--mode", "0", "--output", Report, T.root()}), 0);
  QProcess P;
  P.start(Cli, {"act", "--report", Report, "--action", "move", "--rule", "keep-oldest", "--to", T.path("moved"),
                "--progress=json"});
  ASSERT_TRUE(P.waitForStarted());
  QByteArray Seen;
  while (!Seen.contains("\"event\": \"row\"") && P.state() == QProcess::Running) {
    P.waitForReadyRead(100);
    Seen += P.readAllStandardError();
  }
  ::kill(static_cast<pid_t>(P.processId()), SIGKILL);
  P.waitForFinished();
  ASSERT_NE(Manifest(T.root()), Before) << "the act moved nothing before it was killed";

  Dlg.Answer(mrYes);
  OpenWindow();
  ASSERT_TRUE(WaitFor([&] { return !MessageBoxTexts().isEmpty(); }, 20000));
  EXPECT_TRUE(MessageBoxTexts().first().contains("could still be undone")) << MessageBoxTexts().first().toStdString();
  EXPECT_TRUE(MessageBoxTexts().first().contains(T.path("b/f"))) << MessageBoxTexts().first().toStdString();
  EXPECT_TRUE(WaitFor([&] { return Manifest(T.root()) == Before; }, 20000));
  EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());
}

namespace {

// Scripted answers that note, for each message, what the step button and the start button said then.
class TStatusDialogs : public TScriptedDialogs {
 public:
  std::function<QString()> Status;
  QStringList StatusAtMessage;
  int MessageDlgCheck(const QString& Msg, const QString& CheckText, bool& AChecked, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons) override {
    StatusAtMessage << (Status ? Status() : QString());
    // The failure report: Cancel, no Retry.
    TScriptedDialogs::MessageDlgCheck(Msg, CheckText, AChecked, DlgType, Buttons);
    return mrCancel;
  }
  int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    StatusAtMessage << (Status ? Status() : QString());
    const int R = TScriptedDialogs::MessageDlg(Msg, DlgType, Buttons);
    return Buttons.testFlag(mbRetry) ? mrCancel : R;
  }
};

class ActionRunWindowTest : public MainWindowFixture<TStatusDialogs> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.AutoRemoveResolved = false;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
    for (int K = 0; K < Files; ++K) {
      const QByteArray Data = RandomBytes(600, 500 + K);
      SetYear(Tree.write(QStringLiteral("a/f%1").arg(K), Data), 2020);
      SetYear(Tree.write(QStringLiteral("b/f%1").arg(K), Data), 2021);
    }
    Dlg.Status = [this] {
      QStringList L;
      for (QLabel* Label : Main->findChild<QPushButton*>("cbStep3")->findChildren<QLabel*>()) L << Label->text();
      return L.join('|') + " / " + Main->findChild<QPushButton*>("crbStart")->text();
    };
  }
  void MoveChecked() {
    QDir().mkpath(Tree.path("moved"));
    Dlg.DialogHandlers["TfmMove"] = [this](QDialog& D) {
      auto& F = static_cast<TfmMove&>(D);
      F.edFolder->setText(Tree.path("moved"));
      F.chkKFS->setChecked(false);
      F.Button1->click();
      return F.result();
    };
    Main->Actions()->MoveSelected();
  }
  static constexpr int Files = 40;
  TempTree Tree;
};

}  // namespace

// Stop is offered while an action runs: the start button reads "STOP  ACTION" and a click (or Escape) ends the run
// after the file in hand; the report names the files it never came to, and they stay where they are.
TEST_F(ActionRunWindowTest, StopEndsARunAndTheReportNamesWhatWasNotTried) {
  for (const bool ByKey : {false, true}) {
    SCOPED_TRACE(ByKey ? "Escape" : "click");
    Main.reset();
    OpenWindow();
    ScanFolder(Tree.root(), 2 * Files);
    Main->Actions()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    Dlg.Calls.clear();
    Dlg.StatusAtMessage.clear();
    QString Caption;
    // The move waits a second before its first file, serving the window meanwhile: the stop lands there, once the
    // start button has turned into a Stop (however long the question and the checks before the run take).
    QTimer Poll;
    Poll.setInterval(20);
    int Polls = 0;
    QObject::connect(&Poll, &QTimer::timeout, Main.get(), [&] {
      auto* Start = Main->findChild<QPushButton*>("crbStart");
      if (!Start->text().contains("STOP") && ++Polls < 1500) return;
      Poll.stop();
      Caption = Start->text();
      if (ByKey)
        QTest::keyClick(Main.get(), Qt::Key_Escape);
      else
        QTest::mouseClick(Start, Qt::LeftButton);
    });
    Poll.start();
    MoveChecked();
    Poll.stop();
    EXPECT_TRUE(Caption.contains("STOP")) << Caption.toStdString();
    ASSERT_FALSE(MessageBoxTexts().isEmpty());
    EXPECT_TRUE(MessageBoxTexts().last().contains("not tried: the run was stopped")) << MessageBoxTexts().last().toStdString();
    for (int K = 0; K < Files; ++K) EXPECT_TRUE(QFile::exists(Tree.path(QStringLiteral("b/f%1").arg(K))));
    // The window is itself again: step 3, the start button no longer a Stop.
    EXPECT_FALSE(Main->findChild<QPushButton*>("crbStart")->text().contains("STOP"));
    EXPECT_FALSE(Main->InterfaceDisabled());
  }
}

// The status says what runs: a trash is "Moving files to the Trash", not "Deleting".
TEST_F(ActionRunWindowTest, TheStatusNamesTheTrash) {
  OpenWindow();
  ScanFolder(Tree.root(), 2 * Files);
  Main->Actions()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
  // One file changed after the scan: its refusal report comes while the run's status still shows.
  QFile F(Tree.path("b/f3"));
  ASSERT_TRUE(F.open(QIODevice::ReadWrite));
  F.write("xx");
  F.close();
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Main->Actions()->DeleteSelected();
  ASSERT_FALSE(Dlg.StatusAtMessage.isEmpty());
  EXPECT_TRUE(Dlg.StatusAtMessage.first().contains("Moving files to the Trash")) << Dlg.StatusAtMessage.first().toStdString();
  EXPECT_FALSE(Dlg.StatusAtMessage.first().contains("Deleting")) << Dlg.StatusAtMessage.first().toStdString();
}
