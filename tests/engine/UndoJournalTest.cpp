// The undo journal on its own: what a run that ended without its close left, read back line by line, and put
// back without ever replacing a file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>

#include "engine/zuqUndoJournal.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QByteArray N(const QString& S) { return QFile::encodeName(S); }

TJournalEntry Move(const QByteArray& Place, const QByteArray& Target) {
  TJournalEntry E;
  E.Action = faMove;
  E.Place = Place;
  E.Target = Target;
  return E;
}

class UndoJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUndoJournalFile(Journal); }
  void TearDown() override {
    SetUndoJournalFile(QString());
    UndoJournalHooks = TUndoJournalHooks{};
  }
  TempTree Tree;
  QString Journal = Tree.path("undo.journal");
};

}  // namespace

// Names of any bytes (not UTF-8, with a tab or a line end) come back as they were; an undo takes back the newest
// action of its file; a line the end of the program cut off counts as not written.
TEST_F(UndoJournalTest, LinesComeBackAsWrittenAndUndoneOnesGo) {
  const QByteArray Odd = N(Tree.root()) + "/caf\xe9\tx\ny|z,%.bin";
  const TJournalEntry A = Move(Odd, N(Tree.root()) + "/moved/one.bin");
  TJournalEntry B = Move(N(Tree.root()) + "/two.bin", N(Tree.root()) + "/moved/two.bin");
  B.Folders.push_back({N(Tree.root()) + "/moved", 7, 9});
  TJournalEntry T;
  T.Action = faRecycle;
  T.Place = N(Tree.root()) + "/three.bin";
  T.Trashed = "/trash/files/three.bin";
  ASSERT_TRUE(JournalActionDone(A));
  ASSERT_TRUE(JournalActionDone(B));
  ASSERT_TRUE(JournalActionDone(T));
  ASSERT_TRUE(JournalActionUndone(B));
  std::vector<TJournalEntry> Open = ReadUndoJournal(Journal);
  ASSERT_EQ(Open.size(), 2u);
  EXPECT_EQ(Open[0].Place, Odd);
  EXPECT_EQ(Open[0].Target, A.Target);
  EXPECT_EQ(Open[1].Trashed, T.Trashed);

  // Moved again after its undo: open again, with its folders.
  ASSERT_TRUE(JournalActionDone(B));
  {
    QFile F(Journal);
    ASSERT_TRUE(F.open(QIODevice::Append));
    F.write("A\t2\t/cut/off");  // no line end: the program ended inside the write
  }
  Open = ReadUndoJournal(Journal);
  ASSERT_EQ(Open.size(), 3u);
  ASSERT_EQ(Open[2].Folders.size(), 1u);
  EXPECT_EQ(Open[2].Folders[0].Device, 7u);
  EXPECT_EQ(Open[2].Folders[0].Inode, 9u);

  DiscardUndoJournal();
  EXPECT_FALSE(QFile::exists(Journal));
}

// Put back newest first, never over a file that is at the place now (that one's moved copy stays and is named);
// the folders the move made go when empty; what cannot be taken back is named; each file put back is struck off
// the journal at once.
TEST_F(UndoJournalTest, RestorePutsBackWithoutReplacing) {
  Tree.write("moved/deep/a.bin", "a");
  Tree.write("moved/deep/b.bin", "b-moved");
  Tree.write("src/b.bin", "b-new");  // a new file took b's place since
  struct stat St {};
  ASSERT_EQ(::lstat(N(Tree.path("moved/deep")).constData(), &St), 0);
  TJournalEntry A = Move(N(Tree.path("src/a.bin")), N(Tree.path("moved/deep/a.bin")));
  A.Folders.push_back({N(Tree.path("moved/deep")), static_cast<std::uint64_t>(St.st_dev),
                       static_cast<std::uint64_t>(St.st_ino)});
  const TJournalEntry B = Move(N(Tree.path("src/b.bin")), N(Tree.path("moved/deep/b.bin")));
  TJournalEntry D;
  D.Action = faDelete;
  D.Place = N(Tree.path("src/c.bin"));
  D.Target = N(Tree.path("keep/c.bin"));
  for (const TJournalEntry& E : {A, B, D}) ASSERT_TRUE(JournalActionDone(E));
  const TJournalRestore R = RestoreUndoJournal({A, B, D});
  EXPECT_EQ(R.Done, QStringList{Tree.path("src/a.bin")});
  // A start ended now (a kill, a power cut) leaves only what is still out for the next one.
  const std::vector<TJournalEntry> Left = ReadUndoJournal(Journal);
  ASSERT_EQ(Left.size(), 2u);
  EXPECT_EQ(Left[0].Place, B.Place);
  EXPECT_EQ(Left[1].Place, D.Place);
  ASSERT_EQ(R.Failed.size(), 2);
  EXPECT_TRUE(R.Failed[0].startsWith(Tree.path("src/c.bin") + " -> ")) << R.Failed[0].toStdString();
  EXPECT_TRUE(R.Failed[1].startsWith(Tree.path("src/b.bin") + " -> [17]")) << R.Failed[1].toStdString();
  QFile Bnew(Tree.path("src/b.bin"));
  ASSERT_TRUE(Bnew.open(QIODevice::ReadOnly));
  EXPECT_EQ(Bnew.readAll(), "b-new");
  EXPECT_TRUE(QFile::exists(Tree.path("moved/deep/b.bin")));
  // b's copy still lies in the folder: it stays.
  EXPECT_TRUE(QDir(Tree.path("moved/deep")).exists());
}

// The claim on a journal is a lock other processes see (flock(1) here): not granted while another process holds
// it, granted once that one has ended, held while the journal is in use and let go with it.
TEST_F(UndoJournalTest, AJournalAnotherRunningProgramHoldsIsNotClaimed) {
  if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty()) GTEST_SKIP() << "flock(1) is not installed";
  const QString Lock = Journal + ".lock";
  const auto HeldElsewhere = [&] {
    return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), Lock, QStringLiteral("true")}) == 1;
  };
  QProcess Other;  // holds the lock until its input ends
  Other.start(QStringLiteral("flock"), {Lock, QStringLiteral("cat")});
  ASSERT_TRUE(Other.waitForStarted());
  QElapsedTimer T;
  T.start();
  while (!HeldElsewhere() && T.elapsed() < 10000) QThread::msleep(20);
  ASSERT_TRUE(HeldElsewhere());
  EXPECT_FALSE(ClaimUndoJournal(Journal));
  Other.closeWriteChannel();
  ASSERT_TRUE(Other.waitForFinished(10000));

  EXPECT_TRUE(ClaimUndoJournal(Journal));
  EXPECT_TRUE(ClaimUndoJournal(Journal));  // claimed again by the same program: still its own
  EXPECT_TRUE(HeldElsewhere());
  SetUndoJournalFile(Journal);
  EXPECT_TRUE(HeldElsewhere());
  SetUndoJournalFile(QString());
  EXPECT_FALSE(HeldElsewhere());
}

// Two names of one file that a move took to another file system come back as two names of one file, as stat
// counts them, not as two copies.
TEST_F(UndoJournalTest, NamesOfOneFileComeBackFromAnotherFileSystemAsOneFile) {
  SmallDisk Disk(256);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  const QString A = Disk.Root() + "/moved/a.bin", B = Disk.Root() + "/moved/b.bin";
  QDir().mkpath(Disk.Root() + "/moved");
  {
    QFile F(A);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("one file, two names");
  }
  ASSERT_EQ(::link(N(A).constData(), N(B).constData()), 0);
  QDir().mkpath(Tree.path("src"));
  const TJournalEntry EA = Move(N(Tree.path("src/a.bin")), N(A)), EB = Move(N(Tree.path("src/b.bin")), N(B));
  const TJournalRestore R = RestoreUndoJournal({EA, EB});
  EXPECT_EQ(R.Done.size(), 2);
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('|').toStdString();
  const auto Stat = [](const QString& P) {
    QProcess S;
    S.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%i %h"), P});
    S.waitForFinished();
    return QString::fromUtf8(S.readAllStandardOutput()).trimmed();
  };
  EXPECT_EQ(Stat(Tree.path("src/a.bin")), Stat(Tree.path("src/b.bin")));
  EXPECT_TRUE(Stat(Tree.path("src/a.bin")).endsWith(" 2")) << Stat(Tree.path("src/a.bin")).toStdString();
  EXPECT_FALSE(QFile::exists(A));
  EXPECT_FALSE(QFile::exists(B));
}
