// A folder and its mirror both added in step 1, scanned and acted on through the main window's controls: a FUSE
// mirror (bindfs, also with modification times shown as change times), an overlay's lower folder with its merged
// view, a bind mount (the control) and single files mounted onto names of their own, each with Trash, Delete
// permanently and Move. Afterwards every file is readable through the source folder (sha256sum) but the real copy
// the user removed, and no row is reached through the view. Where a mount cannot be made the test says so; the
// window's answer to the last guard (the run stops, the report counts every chosen file and names why) is tested
// through its seam, and a file saved anew while the read-only question is shown through the question.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <fcntl.h>
#include <sys/stat.h>

#include "MainWindowFixture.h"
#include "engine/zuqProcessing.h"
#include "support/MirrorMounts.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"

using namespace twinlark::test;

namespace {

enum class TAct { Trash, Delete, Move };
const char* ActName(TAct A) { return A == TAct::Delete ? "delete" : A == TAct::Trash ? "trash" : "move"; }

// sha256sum of every file below Folder but the trash folders, by path relative to Folder.
QString Manifest(const QString& Folder) {
  QStringList Rel;
  QDirIterator It(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString F = It.next();
    if (!F.contains("/.Trash")) Rel << QDir(Folder).relativeFilePath(F);
  }
  Rel.sort();
  if (Rel.isEmpty()) return QString();
  QProcess P;
  P.setWorkingDirectory(Folder);
  P.start("sha256sum", QStringList{"--"} + Rel);
  P.waitForFinished(30000);
  return QString::fromLocal8Bit(P.readAllStandardOutput());
}

void SetMTime(const QString& Path, time_t Secs) {
  timespec T[2];
  T[0].tv_sec = T[1].tv_sec = Secs;
  T[0].tv_nsec = T[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), T, 0);
}

class MirrorWindowBase : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.KeepUserSettings = false;
    Settings.AutoRemoveResolved = false;
    Settings.DisableSafetyLock = true;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
  }
  void TearDown() override {
    ProcessingHooks.AfterTakenAway = nullptr;
    MainWindowFixture::TearDown();
  }
  // Step 1 with Folders, the start button, the end of the scan (whatever it found), then step 3.
  void ScanFolders(const QStringList& Folders) {
    Main.reset();
    // Each scan starts as after a close the user confirmed: no earlier action is offered back at its start.
    QFile::remove(DefaultUndoJournalFile());
    OpenWindow();
    Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
    for (const QString& F : Folders) Main->AddIncludeFolder(F);
    Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
    ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
    Main->SetActiveStep(3, true);
  }
  QStringList RowPaths() const {
    QStringList L;
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      L << S;
    }
    L.sort();
    return L;
  }
  // "Keep the oldest version" from the selection menu, then the action through its dialog.
  void KeepOldestAndAct(TAct A, const QString& Dest) {
    Main->Actions()->ComposeSelectionMenu();
    QAction* Rule = Main->Actions()->MenuItem(QStringLiteral("miLeaveOldest"));
    ASSERT_NE(Rule, nullptr);
    Rule->trigger();
    if (A == TAct::Move) {
      Dlg.DialogHandlers["TfmMove"] = [Dest](QDialog& D) {
        auto& F = static_cast<TfmMove&>(D);
        F.edFolder->setText(Dest);
        F.chkKFS->setChecked(false);
        F.Button1->click();
        return F.result();
      };
      Main->Actions()->MoveSelected();
    } else {
      Dlg.DialogHandlers["TfmDelete"] = [A](QDialog& D) {
        auto& F = static_cast<TfmDelete&>(D);
        (A == TAct::Delete ? F.rbDeletePermanently : F.rbMoveToRecycleBin)->setChecked(true);
        F.bYes->click();
        return F.result();
      };
      Main->Actions()->DeleteSelected();
    }
  }
};

struct TKind {
  const char* Name;
  enum { Bindfs, BindfsCtimeFromMtime, Overlay, Bind, FileBind } Kind;
};

class MirrorWindowTest : public MirrorWindowBase, public ::testing::WithParamInterface<TKind> {};

}  // namespace

// One mount per kind serves its three actions, each in a folder of its own.
TEST_P(MirrorWindowTest, TheSourceKeepsEveryFileAndTheViewShowsNoGroup) {
  MirrorMounts Mounts;
  const QString Src = Tree.mkdir("src"), View = Tree.path("view");
  const TAct Acts[] = {TAct::Trash, TAct::Delete, TAct::Move};
  for (const TAct A : Acts) {
    const QString F = Src + "/" + ActName(A);
    const QByteArray Data = RandomBytes(3000, 1 + int(A));
    Tree.write(QStringLiteral("src/%1/orig.bin").arg(ActName(A)), Data);
    Tree.write(QStringLiteral("src/%1/sub/copy.bin").arg(ActName(A)), Data);
    Tree.write(QStringLiteral("src/%1/own.bin").arg(ActName(A)), RandomBytes(2000, 10 + int(A)));
    SetMTime(F + "/orig.bin", 1000000000);
    SetMTime(F + "/sub/copy.bin", 1100000000);
  }
  QString Why;
  switch (GetParam().Kind) {
    case TKind::Bindfs: Why = Mounts.Bindfs(Src, View); break;
    case TKind::BindfsCtimeFromMtime: Why = Mounts.Bindfs(Src, View, {QStringLiteral("--ctime-from-mtime")}); break;
    case TKind::Overlay: Why = Mounts.Overlay(Src, Tree.path("upper"), Tree.path("work"), View); break;
    case TKind::Bind: Why = Mounts.Bind(Src, View); break;
    case TKind::FileBind:
      // Single files mounted onto names of their own in another folder.
      for (const TAct A : Acts)
        for (const char* N : {"orig.bin", "own.bin"})
          if (Why.isEmpty())
            Why = Mounts.BindFile(QStringLiteral("%1/%2/%3").arg(Src, ActName(A), N),
                                  QStringLiteral("%1/%2/%3").arg(View, ActName(A), N));
      break;
  }
  if (!Why.isEmpty())
    GTEST_SKIP() << GetParam().Name << " cannot be mounted here: " << Why.toStdString()
                 << " (the window's last guard is tested through its seam)";

  for (const TAct A : Acts) {
    SCOPED_TRACE(ActName(A));
    const QString F = Src + "/" + ActName(A), V = View + "/" + ActName(A);
    const QString Before = Manifest(F);
    ScanFolders({F, V});
    ASSERT_EQ(RowPaths(), QStringList({F + "/orig.bin", F + "/sub/copy.bin"}));
    KeepOldestAndAct(A, Tree.mkdir(QStringLiteral("moved-%1").arg(ActName(A))));
    // The real copy went; every other file is as it was, read through the source folder.
    QStringList Left = Before.split('\n', Qt::SkipEmptyParts);
    Left.removeIf([](const QString& L) { return L.endsWith("sub/copy.bin"); });
    EXPECT_EQ(Manifest(F).split('\n', Qt::SkipEmptyParts), Left);
    EXPECT_FALSE(QFile::exists(F + "/sub/copy.bin"));
    // A new scan of both shows no group.
    ScanFolders({F, V});
    EXPECT_EQ(Model()->RowCount(), 0) << RowPaths().join(", ").toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, MirrorWindowTest,
                         ::testing::Values(TKind{"bindfs", TKind::Bindfs},
                                           TKind{"bindfs_ctime_from_mtime", TKind::BindfsCtimeFromMtime},
                                           TKind{"overlay", TKind::Overlay}, TKind{"bind", TKind::Bind},
                                           TKind{"file_bind", TKind::FileBind}),
                         [](const auto& I) { return std::string(I.param.Name); });

class MirrorGuardWindowTest : public MirrorWindowBase {};

// The seam plays a file system that takes the kept copy along with the first duplicate: the file comes straight
// back, the run stops there (the second duplicate is not tried) and the report names the reason; a permanent
// delete refuses that row only.
TEST_F(MirrorGuardWindowTest, TheRunStopsWithTheReasonWhenTheKeptCopyWentAlong) {
  for (const TAct A : {TAct::Trash, TAct::Move, TAct::Delete}) {
    SCOPED_TRACE(ActName(A));
    const QString F = Tree.mkdir(ActName(A));
    const QByteArray One = RandomBytes(3000, 1), Two = RandomBytes(2000, 2);
    Tree.write(QStringLiteral("%1/a/one.bin").arg(ActName(A)), One);
    Tree.write(QStringLiteral("%1/b/one.bin").arg(ActName(A)), One);
    Tree.write(QStringLiteral("%1/a/two.bin").arg(ActName(A)), Two);
    Tree.write(QStringLiteral("%1/b/two.bin").arg(ActName(A)), Two);
    for (const char* N : {"a/one.bin", "a/two.bin"}) SetMTime(F + "/" + N, 1000000000);
    for (const char* N : {"b/one.bin", "b/two.bin"}) SetMTime(F + "/" + N, 1100000000);
    const QString Before = Manifest(F);
    ScanFolders({F});
    ASSERT_EQ(Model()->RowCount(), 4);
    int Calls = 0;
    ProcessingHooks.AfterTakenAway = [&](const QByteArray& Kept) {
      if (Calls++ == 0) QFile::rename(QFile::decodeName(Kept), QFile::decodeName(Kept) + ".away");
    };
    const int MessagesBefore = int(MessageBoxTexts().size());
    Dlg.Answer(mrCancel);  // the failure report: no retry
    KeepOldestAndAct(A, Tree.mkdir(QStringLiteral("moved-%1").arg(ActName(A))));
    ProcessingHooks.AfterTakenAway = nullptr;
    // Put the kept copy back where the seam took it.
    QDirIterator It(F, {"*.away"}, QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext()) {
      const QString P = It.next();
      QFile::rename(P, P.chopped(5));
    }
    const QStringList Messages = MessageBoxTexts().mid(MessagesBefore);
    ASSERT_FALSE(Messages.isEmpty());
    EXPECT_TRUE(Messages.last().contains("the copy that stays was removed or changed meanwhile, or is this very file "
                                         "under another path"))
        << Messages.last().toStdString();
    if (A == TAct::Delete) {
      // The other duplicate went as asked.
      EXPECT_EQ(Calls, 2);
      EXPECT_EQ(int(QDir(F + "/b").entryList(QDir::Files).size()), 1);
    } else {
      EXPECT_EQ(Calls, 1);
      EXPECT_EQ(Manifest(F), Before);
      // The stopped run counts both chosen files and names the one it never came to.
      EXPECT_TRUE(Messages.last().contains(QStringLiteral("2 files of 2 were not"))) << Messages.last().toStdString();
      EXPECT_EQ(Messages.last().count(QStringLiteral(": not tried: the run stopped at an earlier file")), 1)
          << Messages.last().toStdString();
    }
  }
}

// A trash run of three chosen files whose names are not UTF-8: the original of one group is edited after the scan,
// and the copy that stays goes along with whichever duplicate the run reaches first. The report counts each chosen
// file once ("3 of 3"), names the refused one with its own reason wherever it stands in the list, and only the one
// the run never came to as not tried.
TEST_F(MirrorGuardWindowTest, AStoppedTrashRunNamesEachChosenFileOnceWithItsOwnReason) {
  const QString F = Tree.mkdir("stop");
  const QByteArray Root = QFile::encodeName(F);
  for (const char* Sub : {"/a", "/b"}) ASSERT_EQ(::mkdir((Root + Sub).constData(), 0755), 0);
  const auto WriteRaw = [](const QByteArray& Path, const QByteArray& Data, time_t Secs) {
    const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::write(Fd, Data.constData(), size_t(Data.size())), Data.size());
    ::close(Fd);
    const timespec Times[2] = {{Secs, 0}, {Secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.constData(), Times, 0), 0);
  };
  for (int I = 0; I < 3; ++I) {
    const QByteArray Name = "file-\xff" + QByteArray::number(I) + ".bin", Data = RandomBytes(3000 + I, 10 + I);
    WriteRaw(Root + "/a/" + Name, Data, 1000000000);
    WriteRaw(Root + "/b/" + Name, Data, 1100000000);
  }
  ScanFolders({F});
  ASSERT_EQ(Model()->RowCount(), 6);
  // The original of the second group is edited meanwhile: its duplicate is refused before anything goes.
  WriteRaw(Root + "/a/file-\xff" "1.bin", RandomBytes(3001, 99), 1000000001);
  int Calls = 0;
  ProcessingHooks.AfterTakenAway = [&](const QByteArray& Kept) {
    if (Calls++ == 0) ::rename(Kept.constData(), (Kept + ".away").constData());
  };
  const int MessagesBefore = int(MessageBoxTexts().size());
  Dlg.Answer(mrCancel);  // the failure report: no retry
  KeepOldestAndAct(TAct::Trash, QString());
  ProcessingHooks.AfterTakenAway = nullptr;
  EXPECT_EQ(Calls, 1);
  const QStringList Messages = MessageBoxTexts().mid(MessagesBefore);
  ASSERT_FALSE(Messages.isEmpty());
  const QString Report = Messages.last();
  EXPECT_TRUE(Report.contains(QStringLiteral("3 files of 3 were not"))) << Report.toStdString();
  EXPECT_EQ(Report.count(QStringLiteral(": not tried: the run stopped at an earlier file")), 1) << Report.toStdString();
  EXPECT_TRUE(Report.contains(QStringLiteral("The original of this group was changed or removed after the scan")))
      << Report.toStdString();
  EXPECT_TRUE(Report.contains(QStringLiteral("the copy that stays was removed or changed meanwhile")))
      << Report.toStdString();
  // Every duplicate is where it was.
  for (int I = 0; I < 3; ++I) {
    struct stat St {};
    EXPECT_EQ(::stat((Root + "/b/file-\xff" + QByteArray::number(I) + ".bin").constData(), &St), 0) << I;
  }
}

// Another program saves the read-only duplicate, or its kept copy, anew while the window asks about the read-only
// file: Yes no longer removes or moves anything, since every check runs again after the answer. The new bytes are
// where the program saved them, the scanned ones where they were, and the report names why.
TEST_F(MirrorGuardWindowTest, AFileSavedAnewWhileTheReadOnlyQuestionIsShownIsLeftAlone) {
  for (const TAct A : {TAct::Delete, TAct::Move})
    for (const bool SaveKept : {false, true}) {
      SCOPED_TRACE(std::string(ActName(A)) + (SaveKept ? ", kept copy saved" : ", duplicate saved"));
      const QString Rel = QStringLiteral("ro-%1-%2").arg(ActName(A)).arg(SaveKept), F = Tree.mkdir(Rel);
      const QByteArray Old = RandomBytes(3000, 3), New = RandomBytes(3000, 4);
      const QString Kept = Tree.write(Rel + "/a/one.bin", Old), Dup = Tree.write(Rel + "/b/one.bin", Old);
      const auto Read = [](const QString& Path) {
        QFile In(Path);
        return In.open(QIODevice::ReadOnly) ? In.readAll() : QByteArray("<missing>");
      };
      SetMTime(Kept, 1000000000);
      SetMTime(Dup, 1100000000);
      ASSERT_EQ(::chmod(QFile::encodeName(Dup).constData(), 0444), 0);
      ScanFolders({F});
      ASSERT_EQ(Model()->RowCount(), 2);
      Settings.ShowConfMessages = true;
      const auto Question = ProcessingHooks.ConfirmReadOnly;
      int Asked = 0;
      ProcessingHooks.ConfirmReadOnly = [&](const QString& Text) {
        ++Asked;
        // The editor writes a new file and renames it over the old name, its date put back.
        const QString Target = SaveKept ? Kept : Dup, Tmp = Target + ".new";
        EXPECT_TRUE(QFile::remove(Tmp) || !QFile::exists(Tmp));
        QFile Out(Tmp);
        EXPECT_TRUE(Out.open(QIODevice::WriteOnly));
        Out.write(New);
        Out.close();
        SetMTime(Tmp, SaveKept ? 1000000000 : 1100000000);
        EXPECT_EQ(::rename(QFile::encodeName(Tmp).constData(), QFile::encodeName(Target).constData()), 0);
        return Question(Text);
      };
      const int MessagesBefore = int(MessageBoxTexts().size());
      Dlg.Answer(mrYes);     // the read-only question
      Dlg.Answer(mrCancel);  // the failure report: no retry
      KeepOldestAndAct(A, Tree.mkdir(QStringLiteral("moved-ro-%1-%2").arg(ActName(A)).arg(SaveKept)));
      ProcessingHooks.ConfirmReadOnly = Question;
      Settings.ShowConfMessages = false;
      EXPECT_EQ(Asked, 1);
      EXPECT_EQ(Read(Dup), SaveKept ? Old : New);
      EXPECT_EQ(Read(Kept), SaveKept ? New : Old);
      EXPECT_TRUE(QDir(Tree.path(QStringLiteral("moved-ro-%1-%2").arg(ActName(A)).arg(SaveKept)))
                      .entryList(QDir::Files)
                      .isEmpty());
      const QStringList Messages = MessageBoxTexts().mid(MessagesBefore);
      ASSERT_FALSE(Messages.isEmpty());
      EXPECT_TRUE(Messages.last().contains(QStringLiteral("1 file of 1 was not")))
          << Messages.last().toStdString();
      EXPECT_TRUE(Messages.last().contains(SaveKept ? QStringLiteral("The original of this group was changed")
                                                    : QStringLiteral("The file was replaced after the scan")))
          << Messages.last().toStdString();
    }
}
