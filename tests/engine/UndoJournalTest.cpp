// The undo journal on its own: what a run that ended without its close left, read back line by line, and put
// back without ever replacing a file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <QCryptographicHash>

#include <functional>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqTrash.h"
#include "support/MirrorMounts.h"
#include "support/RemovableVolume.h"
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

// The entry a move writes once the file is at Target: its identity there and the SHA-256 of its bytes.
TJournalEntry MoveAsWritten(const QByteArray& Place, const QByteArray& Target) {
  TJournalEntry E = Move(Place, Target);
  EXPECT_EQ(twinlark::platform::ReadFileIdentity(Target, E.Identity), 0);
  QFile F(QFile::decodeName(Target));
  EXPECT_TRUE(F.open(QIODevice::ReadOnly));
  E.Print = QCryptographicHash::hash(F.readAll(), QCryptographicHash::Sha256);
  return E;
}

QByteArray Bytes(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(unreadable)");
}

// A tmpfs mounted on a folder for as long as the object lives.
struct TTmpfsOn {
  QByteArray Folder;
  bool Mounted = false;
  explicit TTmpfsOn(const QString& F) : Folder(QFile::encodeName(F)) {
    Mounted = ::mount("tmpfs", Folder.constData(), "tmpfs", 0, "size=1m") == 0;
  }
  void Unmount() {
    if (Mounted) ::umount2(Folder.constData(), MNT_DETACH);
    Mounted = false;
  }
  ~TTmpfsOn() { Unmount(); }
};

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

// Put back newest first, never over a file that is at the place now (that one's moved copy stays, is named and
// waits for a later start); the folders the move made go when empty; what cannot be taken back is named; each file
// put back is struck off the journal at once.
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
  ASSERT_EQ(R.Failed.size(), 1);
  EXPECT_TRUE(R.Failed[0].startsWith(Tree.path("src/c.bin") + " -> ")) << R.Failed[0].toStdString();
  // The file at b's old place holds it: b waits for a later start.
  ASSERT_EQ(R.Unreachable.size(), 1);
  EXPECT_TRUE(R.Unreachable[0].startsWith(Tree.path("src/b.bin") + " -> [17]")) << R.Unreachable[0].toStdString();
  ASSERT_EQ(R.Kept.size(), 1u);
  EXPECT_EQ(R.Kept[0].Place, B.Place);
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

// The put-back moves only the very file the move left: another file of the same name and size, the file edited
// (its time set back), the folder swapped for a new one holding a copy, another volume mounted on the target's
// folder, a folder of the file's name and a target that is gone are each left as they are and named; a file on a
// volume that is not mounted now is told "not reachable now" and kept for a later start; only the unchanged file
// comes back.
TEST_F(UndoJournalTest, PutBackMovesOnlyTheFileTheActionLeft) {
  struct TCase {
    const char* Name;
    std::function<void(const QString& Target)> After;  // what happened to the moved file since
    const char* Told;  // "" for the control
    bool NeedsMount = false;
  };
  std::map<QString, std::unique_ptr<TTmpfsOn>> Mounts;
  const auto MountOver = [&](const QString& Folder) {
    Mounts[Folder] = std::make_unique<TTmpfsOn>(Folder);
    return Mounts[Folder]->Mounted;
  };
  const std::vector<TCase> Cases = {
      {"same-size", [](const QString& T) {
         QFile::remove(T);
         QFile F(T);
         ASSERT_TRUE(F.open(QIODevice::WriteOnly));
         F.write(QByteArray(4000, 'x'));
       }, "changed after the action"},
      {"edited", [](const QString& T) {
         struct stat St {};
         ASSERT_EQ(::stat(QFile::encodeName(T).constData(), &St), 0);
         QFile F(T);
         ASSERT_TRUE(F.open(QIODevice::ReadWrite));
         F.write("EDITED");
         F.close();
         const timespec Times[2] = {St.st_atim, St.st_mtim};  // its time set back
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(T).constData(), Times, 0), 0);
       }, "changed after the action"},
      {"folder-swapped", [](const QString& T) {
         const QString Folder = QFileInfo(T).absolutePath();
         ASSERT_TRUE(QDir().rename(Folder, Folder + "-old"));
         ASSERT_TRUE(QDir().mkpath(Folder));
         // A copy with the same bytes and time: another file all the same.
         ASSERT_EQ(QProcess::execute("cp", {"-p", Folder + "-old/" + QFileInfo(T).fileName(), T}), 0);
       }, "changed after the action"},
      {"mount-over", [&](const QString& T) {
         ASSERT_TRUE(MountOver(QFileInfo(T).absolutePath()));
         QFile F(T);
         ASSERT_TRUE(F.open(QIODevice::WriteOnly));
         F.write(QByteArray(4000, 'y'));
       }, "not reachable now", true},
      {"folder-of-that-name", [](const QString& T) {
         QFile::remove(T);
         ASSERT_TRUE(QDir().mkpath(T));
       }, "changed after the action"},
      {"absent", [](const QString& T) { QFile::remove(T); }, "Source file does not exist"},
      {"volume-gone", [&](const QString& T) { Mounts[QFileInfo(T).absolutePath()]->Unmount(); }, "not reachable now",
       true},
      {"unchanged", [](const QString&) {}, ""},
  };
  std::vector<TJournalEntry> Entries;
  std::vector<QString> Targets;
  for (const TCase& C : Cases) {
    const QString Folder = Tree.mkdir(QStringLiteral("moved/%1").arg(C.Name));
    if (C.NeedsMount && !MountOver(Folder)) GTEST_SKIP() << "cannot mount a tmpfs here";
    if (QString(C.Name) == "mount-over") Mounts[Folder]->Unmount();  // mounted over it after the move
    const QString Target = Folder + "/f.bin";
    QFile F(Target);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(RandomBytes(4000, 7));
    F.close();
    Entries.push_back(MoveAsWritten(N(Tree.path(QStringLiteral("src/%1.bin").arg(C.Name))), N(Target)));
    Targets.push_back(Target);
  }
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(Cases[I].Name);
    Cases[I].After(Targets[I]);
  }
  for (const TJournalEntry& E : Entries) ASSERT_TRUE(JournalActionDone(E));
  std::vector<QByteArray> Before;
  for (const QString& T : Targets) Before.push_back(Bytes(T));

  const TJournalRestore R = RestoreUndoJournal(Entries);
  EXPECT_EQ(R.Done, QStringList{Tree.path("src/unchanged.bin")});
  const QStringList Said = R.Failed + R.Unreachable;
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(Cases[I].Name);
    const QString Place = Tree.path(QStringLiteral("src/%1.bin").arg(Cases[I].Name));
    if (*Cases[I].Told == 0) {
      EXPECT_EQ(Bytes(Place), RandomBytes(4000, 7));
      continue;
    }
    EXPECT_FALSE(QFileInfo::exists(Place));
    EXPECT_EQ(Bytes(Targets[I]), Before[I]);  // left as it is
    const QStringList Lines = Said.filter(Place + " -> ");
    ASSERT_EQ(Lines.size(), 1) << Said.join('\n').toStdString();
    EXPECT_TRUE(Lines[0].contains(Cases[I].Told)) << Lines[0].toStdString();
  }
  // The two out of reach stay in the journal for a later start; the others were told.
  ASSERT_EQ(R.Kept.size(), 2u);
  EXPECT_EQ(R.Kept[0].Place, N(Tree.path("src/volume-gone.bin")));
  EXPECT_EQ(R.Kept[1].Place, N(Tree.path("src/mount-over.bin")));
  // Once the other volume is gone from its folder, the file under it comes back; the volume still missing stays
  // out of reach.
  Mounts.clear();
  const TJournalRestore Again = RestoreUndoJournal(R.Kept);
  EXPECT_EQ(Again.Done, QStringList{Tree.path("src/mount-over.bin")});
  EXPECT_EQ(Bytes(Tree.path("src/mount-over.bin")), RandomBytes(4000, 7));
  ASSERT_EQ(Again.Kept.size(), 1u);
  EXPECT_EQ(Again.Kept[0].Place, N(Tree.path("src/volume-gone.bin")));
}

// A line written before the file leaves its place tracks it when the program ends before the action's own line (a
// kill just after the new name appeared): offered while the file is no longer at its place, and put back while the
// file at the new name is the one that left. A line of an earlier version (no identity) is still read.
TEST_F(UndoJournalTest, ALineWrittenBeforeTheMoveTracksTheFileAndOldLinesAreRead) {
  Tree.write("src/gone.bin", "left before the kill");
  Tree.write("src/stayed.bin", "the move failed");
  Tree.write("src/abandoned.bin", "given up");
  Tree.write("src/done.bin", "moved and written");
  const auto Starts = [&](const char* Name) {
    TJournalEntry E = Move(N(Tree.path(QStringLiteral("src/%1.bin").arg(Name))),
                           N(Tree.path(QStringLiteral("moved/%1.bin").arg(Name))));
    E.Pending = true;
    EXPECT_EQ(twinlark::platform::ReadFileIdentity(E.Place, E.Identity), 0);
    EXPECT_TRUE(JournalActionStarts(E));
    return E;
  };
  Starts("gone");
  Starts("stayed");
  JournalActionAbandoned(Starts("abandoned"));
  Starts("done");
  QDir().mkpath(Tree.path("moved"));
  for (const char* Name : {"gone", "abandoned", "done"})
    ASSERT_TRUE(QFile::rename(Tree.path(QStringLiteral("src/%1.bin").arg(Name)),
                              Tree.path(QStringLiteral("moved/%1.bin").arg(Name))));
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/done.bin")), N(Tree.path("moved/done.bin")))));
  {
    QFile F(Journal);
    ASSERT_TRUE(F.open(QIODevice::Append));
    F.write("A\t2\t" + N(Tree.path("src/old.bin")) + "\t" + N(Tree.path("moved/old.bin")) + "\t\t\n");
  }
  Tree.write("moved/old.bin", "moved by an earlier version");
  const std::vector<TJournalEntry> Open = ReadUndoJournal(Journal);
  ASSERT_EQ(Open.size(), 3u);
  EXPECT_TRUE(Open[0].Pending);
  EXPECT_EQ(Open[0].Place, N(Tree.path("src/gone.bin")));
  EXPECT_FALSE(Open[1].Pending);
  EXPECT_EQ(Open[1].Place, N(Tree.path("src/done.bin")));
  EXPECT_FALSE(Open[1].Print.isEmpty());
  EXPECT_FALSE(Open[2].Identity.Known());
  const TJournalRestore R = RestoreUndoJournal(Open);
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
  EXPECT_EQ(R.Done.size(), 3);
  EXPECT_EQ(Bytes(Tree.path("src/gone.bin")), "left before the kill");
  EXPECT_EQ(Bytes(Tree.path("src/old.bin")), "moved by an earlier version");
  EXPECT_EQ(Bytes(Tree.path("moved/abandoned.bin")), "given up");  // never offered: its action said it failed
}

// A file too large for its bytes to be taken (over 4 MiB), on a volume mounted again under a new device number: the
// very file (its inode and both nanosecond times) comes back; another file of its size and time, or the file with
// a change since, stays where it is and is told out of reach, never moved.
TEST_F(UndoJournalTest, ALargeFileOnAVolumeMountedAgainComesBackByItsInodeAndTimes) {
  const QByteArray Big = RandomBytes(5 << 20, 11);
  std::vector<TJournalEntry> Entries;
  for (const char* Name : {"same", "changed", "copied"}) {
    Tree.write(QStringLiteral("moved/%1.bin").arg(Name), Big);
    TJournalEntry E = Move(N(Tree.path(QStringLiteral("src/%1.bin").arg(Name))),
                           N(Tree.path(QStringLiteral("moved/%1.bin").arg(Name))));
    ASSERT_EQ(twinlark::platform::ReadFileIdentity(E.Target, E.Identity), 0);
    E.Identity.Device += 1;  // the number the volume had when the action ran
    Entries.push_back(E);
  }
  ASSERT_EQ(::chmod(N(Tree.path("moved/changed.bin")).constData(), 0600), 0);  // its change time moves on
  ASSERT_TRUE(QFile::rename(Tree.path("moved/copied.bin"), Tree.path("moved/copied.old")));
  ASSERT_EQ(QProcess::execute("cp", {"-p", Tree.path("moved/copied.old"), Tree.path("moved/copied.bin")}), 0);
  for (const TJournalEntry& E : Entries) ASSERT_TRUE(JournalActionDone(E));

  const TJournalRestore R = RestoreUndoJournal(Entries);
  EXPECT_EQ(R.Done, QStringList{Tree.path("src/same.bin")});
  EXPECT_EQ(Bytes(Tree.path("src/same.bin")), Big);
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
  ASSERT_EQ(R.Unreachable.size(), 2) << R.Unreachable.join('\n').toStdString();
  for (const char* Name : {"changed", "copied"}) {
    EXPECT_FALSE(QFileInfo::exists(Tree.path(QStringLiteral("src/%1.bin").arg(Name))));
    EXPECT_EQ(Bytes(Tree.path(QStringLiteral("moved/%1.bin").arg(Name))), Big);
  }
}

// A put-back that ended after it moved a file and before its line was written (a kill): the next start finds the
// very file at its place and tells it back, with the folders the move made removed; another file at the place is
// not taken for it.
TEST_F(UndoJournalTest, AFilePutBackBeforeAKillIsToldBackAtTheNextStart) {
  Tree.write("moved/deep/back.bin", "put back before the kill");
  Tree.write("moved/other.bin", "moved");
  struct stat St {};
  ASSERT_EQ(::lstat(N(Tree.path("moved/deep")).constData(), &St), 0);
  TJournalEntry Back = MoveAsWritten(N(Tree.path("src/back.bin")), N(Tree.path("moved/deep/back.bin")));
  Back.Folders.push_back({N(Tree.path("moved/deep")), std::uint64_t(St.st_dev), std::uint64_t(St.st_ino)});
  const TJournalEntry Other = MoveAsWritten(N(Tree.path("src/other.bin")), N(Tree.path("moved/other.bin")));
  ASSERT_TRUE(JournalActionDone(Back));
  ASSERT_TRUE(JournalActionDone(Other));
  QDir().mkpath(Tree.path("src"));
  ASSERT_TRUE(QFile::rename(Tree.path("moved/deep/back.bin"), Tree.path("src/back.bin")));
  ASSERT_TRUE(QFile::remove(Tree.path("moved/other.bin")));
  Tree.write("src/other.bin", "MOVED");  // the user's own file of that size, made since

  // Not offered: it is not away.
  const std::vector<TJournalEntry> Open = ReadUndoJournal(Journal);
  ASSERT_EQ(Open.size(), 1u);
  EXPECT_EQ(Open[0].Place, Other.Place);
  // Taken as read before the file came back, it is told back, not "does not exist".
  const TJournalRestore R = RestoreUndoJournal({Back, Other});
  EXPECT_EQ(R.Done, QStringList{Tree.path("src/back.bin")});
  EXPECT_FALSE(QFileInfo::exists(Tree.path("moved/deep")));
  ASSERT_EQ(R.Failed.size(), 1);
  EXPECT_TRUE(R.Failed[0].startsWith(Tree.path("src/other.bin") + " -> Source file does not exist"))
      << R.Failed[0].toStdString();
  EXPECT_EQ(Bytes(Tree.path("src/back.bin")), "put back before the kill");
  EXPECT_EQ(Bytes(Tree.path("src/other.bin")), "MOVED");
  // Struck off: nothing is offered again.
  EXPECT_EQ(ReadUndoJournal(Journal).size(), 1u);
}

namespace {

// A folder mounted (bind) on another for as long as the object lives.
struct TBindOn {
  QByteArray Folder;
  bool Mounted = false;
  TBindOn(const QString& From, const QString& On) : Folder(QFile::encodeName(On)) {
    Mounted = ::mount(QFile::encodeName(From).constData(), Folder.constData(), nullptr, MS_BIND, nullptr) == 0;
  }
  void Unmount() {
    if (Mounted) ::umount2(Folder.constData(), MNT_DETACH);
    Mounted = false;
  }
  ~TBindOn() { Unmount(); }
};

QString LogNow() {
  QFile F(GetLogger().LogFileName());
  if (!F.open(QIODevice::ReadOnly)) return QString();
  const QByteArray Raw = F.readAll();
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
}

}  // namespace

// What stands between a file and its place only for a while keeps its record: the old place's volume full, another
// folder of the same disk or another volume mounted over the target's folder since the action (the file there is
// never taken, whatever its bytes). Each is told, stays in the journal, and the file comes back once it passes.
TEST_F(UndoJournalTest, AConditionThatPassesKeepsTheRecordAndTheFileComesBackAfterIt) {
  SmallDisk Small;
  if (!Small.Mounted()) GTEST_SKIP() << Small.Error().toStdString();
  // Moved off the small disk, which is full now.
  Tree.write("moved/full/a.bin", RandomBytes(20000, 1));
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Small.Root() + "/a.bin"), N(Tree.path("moved/full/a.bin")))));
  // A bind mount of another folder of the same disk over the target's folder, holding another a.bin.
  Tree.write("moved/bind/a.bin", RandomBytes(4000, 2));
  Tree.write("elsewhere/a.bin", RandomBytes(4000, 3));
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/bind.bin")), N(Tree.path("moved/bind/a.bin")))));
  // A tmpfs over the target's folder, holding a copy with the same bytes and time.
  Tree.write("moved/tmpfs/a.bin", RandomBytes(4000, 4));
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/tmpfs.bin")), N(Tree.path("moved/tmpfs/a.bin")))));
  Tree.write("copy/a.bin", "");
  ASSERT_EQ(QProcess::execute("cp", {"-p", Tree.path("moved/tmpfs/a.bin"), Tree.path("copy/a.bin")}), 0);

  Small.Fill();
  TBindOn Bind(Tree.path("elsewhere"), Tree.path("moved/bind"));
  TTmpfsOn Tmpfs(Tree.path("moved/tmpfs"));
  if (!Bind.Mounted || !Tmpfs.Mounted) GTEST_SKIP() << "cannot mount here";
  ASSERT_EQ(QProcess::execute("cp", {"-p", Tree.path("copy/a.bin"), Tree.path("moved/tmpfs/a.bin")}), 0);

  std::vector<TJournalEntry> Open = ReadUndoJournal(Journal);
  ASSERT_EQ(Open.size(), 3u);
  TJournalRestore R = RestoreUndoJournal(Open);
  EXPECT_TRUE(R.Done.isEmpty()) << R.Done.join('\n').toStdString();
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
  ASSERT_EQ(R.Unreachable.size(), 3) << R.Unreachable.join('\n').toStdString();
  ASSERT_EQ(R.Kept.size(), 3u);
  const QString Said = R.Unreachable.join('\n');
  EXPECT_TRUE(Said.contains(Small.Root() + "/a.bin -> [28] No space left on device; offered again at a later start"))
      << Said.toStdString();
  EXPECT_TRUE(Said.contains(Tree.path("src/bind.bin") + " -> not reachable now")) << Said.toStdString();
  EXPECT_TRUE(Said.contains(Tree.path("src/tmpfs.bin") + " -> not reachable now")) << Said.toStdString();
  EXPECT_EQ(Bytes(Tree.path("elsewhere/a.bin")), RandomBytes(4000, 3));
  EXPECT_EQ(Bytes(Tree.path("moved/tmpfs/a.bin")), RandomBytes(4000, 4));  // the copy stays on its volume
  EXPECT_FALSE(QFileInfo::exists(Tree.path("src/bind.bin")));
  EXPECT_FALSE(QFileInfo::exists(Tree.path("src/tmpfs.bin")));

  // The conditions pass: each file comes back, once.
  Small.Free();
  Bind.Unmount();
  Tmpfs.Unmount();
  R = RestoreUndoJournal(R.Kept);
  EXPECT_EQ(R.Done.size(), 3) << (R.Failed + R.Unreachable).join('\n').toStdString();
  EXPECT_EQ(Bytes(Small.Root() + "/a.bin"), RandomBytes(20000, 1));
  EXPECT_EQ(Bytes(Tree.path("src/bind.bin")), RandomBytes(4000, 2));
  EXPECT_EQ(Bytes(Tree.path("src/tmpfs.bin")), RandomBytes(4000, 4));
  EXPECT_EQ(Bytes(Tree.path("elsewhere/a.bin")), RandomBytes(4000, 3));
}

// Lines that cannot be read (an identity cut short, an inode number beyond 64 bits, a place without its leading
// "/", a SHA-256 cut short) are named in the log once each with their line, never read as lines without an identity:
// nothing they name moves, and they stay in the journal as they are, also after this run's own lines are done with.
// Mended, the line is read and its file put back.
TEST_F(UndoJournalTest, ADamagedLineIsNamedKeptAndNeverReadAsALineWithoutIdentity) {
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  Tree.write("moved/a.bin", RandomBytes(3000, 5));
  const TJournalEntry Good = MoveAsWritten(N(Tree.path("src/a.bin")), N(Tree.path("moved/a.bin")));
  ASSERT_TRUE(JournalActionDone(Good));
  SetUndoJournalFile(QString());
  QFile F(Journal);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const QByteArray Whole = F.readAll().chopped(1);  // without its line end
  F.close();
  const QList<QByteArray> Fields = Whole.split('\t');
  ASSERT_GE(Fields.size(), 7);
  const auto WithField = [&](int I, const QByteArray& V) {
    QList<QByteArray> C = Fields;
    C[I] = V;
    return C.join('\t');
  };
  const QList<QByteArray> Id = Fields[6].split('|');
  QList<QByteArray> Cut = Id.mid(0, 3);
  QList<QByteArray> Huge = Id;
  Huge[1] = "123456789012345678901234567890";
  QList<QByteArray> ShortPrint = Id;
  ShortPrint[5] = ShortPrint[5].left(20);
  const QByteArray Damaged = WithField(6, Cut.join('|')) + '\n' + WithField(6, Huge.join('|')) + '\n' +
                             WithField(2, "src/a.bin") + '\n' + WithField(6, ShortPrint.join('|')) + '\n';
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Damaged);
  F.close();

  SetUndoJournalFile(Journal, true);
  EXPECT_TRUE(ReadEarlierRuns().empty());
  const QString Log = LogNow();
  for (int Line = 1; Line <= 4; ++Line)
    EXPECT_EQ(Log.count(QStringLiteral("%1, line %2, cannot be read").arg(Journal).arg(Line)), 1) << Log.toStdString();
  EXPECT_TRUE(Log.contains("the file's identity is damaged")) << Log.toStdString();
  EXPECT_TRUE(Log.contains("the file's place is not a full path")) << Log.toStdString();
  EXPECT_TRUE(Log.contains("the file's SHA-256 is damaged")) << Log.toStdString();
  // Dealt with and ended as usual: the damaged lines stay as they are.
  DropEarlierRuns();
  Tree.write("moved/b.bin", "this run's own");
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/b.bin")), N(Tree.path("moved/b.bin")))));
  DiscardUndoJournal();
  EXPECT_EQ(Bytes(Journal), Damaged);
  EXPECT_EQ(Bytes(Tree.path("moved/a.bin")), RandomBytes(3000, 5));
  EXPECT_FALSE(QFileInfo::exists(Tree.path("src/a.bin")));

  // Mended, it is read and put back.
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Whole + '\n');
  F.close();
  SetUndoJournalFile(Journal, true);
  const std::vector<TJournalEntry> Open = ReadEarlierRuns();
  ASSERT_EQ(Open.size(), 1u);
  const TJournalRestore R = RestoreUndoJournal(Open);
  EXPECT_EQ(R.Done, QStringList{Tree.path("src/a.bin")});
  EXPECT_EQ(Bytes(Tree.path("src/a.bin")), RandomBytes(3000, 5));
  GetLogger().StopLogging();
}

// A second running copy of the program (another session on the same home folder) keeps a journal of its own beside
// the first; once it has ended, the next start takes its lines into its own journal and offers them.
TEST_F(UndoJournalTest, ASecondRunningCopyKeepsAJournalOfItsOwnThatTheNextStartReads) {
  SetUndoJournalFile(QString());
  const QString First = DefaultUndoJournalFile();
  QFile::remove(First);
  // The first copy runs: it holds the usual journal's lock (a lock of its own open file, as another process's is;
  // held here, so it goes exactly when that copy ends).
  int Holder = ::open(QFile::encodeName(First + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(Holder, 0);
  ASSERT_EQ(::flock(Holder, LOCK_EX | LOCK_NB), 0);

  QString Held;
  const QString Own = OpenUndoJournalOfThisRun(&Held);
  EXPECT_EQ(Held, First);
  ASSERT_FALSE(Own.isEmpty());
  EXPECT_NE(Own, First);
  EXPECT_EQ(QFileInfo(Own).absolutePath(), QFileInfo(First).absolutePath());
  EXPECT_FALSE(QFile::exists(Own));  // made by its first line, private to the user
  Tree.write("moved/c.bin", RandomBytes(2000, 6));
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/c.bin")), N(Tree.path("moved/c.bin")))));
  struct stat Made {};
  ASSERT_EQ(::stat(N(Own).constData(), &Made), 0);
  EXPECT_EQ(Made.st_mode & 0777, 0600u);
  // This copy is killed: its journal stays, and the first copy ends too.
  SetUndoJournalFile(QString());
  ::close(Holder);
  ASSERT_TRUE(QFile::exists(Own));

  // The next start: the usual journal, with the ended copy's lines taken into it.
  const QString Next = OpenUndoJournalOfThisRun(&Held);
  EXPECT_EQ(Next, First);
  EXPECT_TRUE(Held.isEmpty());
  EXPECT_FALSE(QFile::exists(Own));
  const std::vector<TJournalEntry> Open = ReadEarlierRuns();
  ASSERT_EQ(Open.size(), 1u);
  const TJournalRestore R = RestoreUndoJournal(Open);
  EXPECT_EQ(R.Done, QStringList{Tree.path("src/c.bin")});
  DropEarlierRuns();
  SetUndoJournalFile(QString());
  QFile::remove(First);
}

// A trash put-back ended between the file's rename back and the removal of its trash record, and a trash run
// ended between the record and the file's move: the next start removes the record the journal names (with the
// recorded deletion date), so the trash lists no entry without a file; a record of another date stays.
TEST_F(UndoJournalTest, TheNextStartRemovesATrashRecordLeftWithoutItsFile) {
  const QByteArray Trash = twinlark::platform::HomeTrashFolder();
  ASSERT_FALSE(Trash.isEmpty());
  Tree.write("src/back.bin", RandomBytes(2500, 7));
  Tree.write("src/never.bin", RandomBytes(2600, 8));
  Tree.write("src/other.bin", RandomBytes(2700, 9));
  // Trashed, then put back by hand as the put-back's rename would; its record stays.
  twinlark::platform::TTrashResult T = twinlark::platform::MoveToTrash(N(Tree.path("src/back.bin")));
  ASSERT_TRUE(T.Ok) << T.Message.toStdString();
  TJournalEntry Back;
  Back.Action = faRecycle;
  Back.Place = N(Tree.path("src/back.bin"));
  Back.Trashed = T.Entry.TrashedPath;
  ASSERT_EQ(twinlark::platform::ReadFileIdentity(Back.Trashed, Back.Identity), 0);
  QFile B(QFile::decodeName(Back.Trashed));
  ASSERT_TRUE(B.open(QIODevice::ReadOnly));
  Back.Print = QCryptographicHash::hash(B.readAll(), QCryptographicHash::Sha256);
  B.close();
  Back.TrashDate = twinlark::platform::TrashDeletionDate(Back.Trashed);
  ASSERT_TRUE(JournalActionDone(Back));
  ASSERT_EQ(::rename(Back.Trashed.constData(), Back.Place.constData()), 0);
  const QByteArray BackInfo = T.Entry.InfoPath;
  // The same for another file whose record carries another date: not ours to remove.
  T = twinlark::platform::MoveToTrash(N(Tree.path("src/other.bin")));
  ASSERT_TRUE(T.Ok);
  TJournalEntry Other = Back;
  Other.Place = N(Tree.path("src/other.bin"));
  Other.Trashed = T.Entry.TrashedPath;
  ASSERT_EQ(twinlark::platform::ReadFileIdentity(Other.Trashed, Other.Identity), 0);
  QFile O(QFile::decodeName(Other.Trashed));
  ASSERT_TRUE(O.open(QIODevice::ReadOnly));
  Other.Print = QCryptographicHash::hash(O.readAll(), QCryptographicHash::Sha256);
  O.close();
  Other.TrashDate = "1999-01-01T00:00:00";
  ASSERT_TRUE(JournalActionDone(Other));
  ASSERT_EQ(::rename(Other.Trashed.constData(), Other.Place.constData()), 0);
  const QByteArray OtherInfo = T.Entry.InfoPath;
  // A trash run ended after its record and the journal's line, before the file went.
  const QByteArray NeverName = Trash + "/files/never-left.bin";
  const QByteArray NeverInfo = Trash + "/info/never-left.bin.trashinfo";
  {
    QFile I(QFile::decodeName(NeverInfo));
    ASSERT_TRUE(I.open(QIODevice::WriteOnly));
    I.write("[Trash Info]\nPath=" + N(Tree.path("src/never.bin")).toPercentEncoding("/") +
            "\nDeletionDate=2026-01-01T00:00:00\n");
  }
  TJournalEntry Never;
  Never.Action = faRecycle;
  Never.Pending = true;
  Never.Place = N(Tree.path("src/never.bin"));
  Never.Trashed = NeverName;
  ASSERT_EQ(twinlark::platform::ReadFileIdentity(Never.Place, Never.Identity), 0);
  ASSERT_TRUE(JournalActionStarts(Never));

  EXPECT_TRUE(ReadUndoJournal(Journal).empty());
  EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(BackInfo)));
  EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(NeverInfo)));
  EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(OtherInfo)));
  EXPECT_EQ(Bytes(Tree.path("src/back.bin")), RandomBytes(2500, 7));
  EXPECT_EQ(Bytes(Tree.path("src/never.bin")), RandomBytes(2600, 8));
  QFile::remove(QFile::decodeName(OtherInfo));
}

// A disk plugged in again and mounted at another folder (another name under /media): its files are found there and
// come back, a file renamed on the disk itself back to its name on the disk where it is now; while the disk is not
// mounted anywhere, each is not reachable now and nothing is written into the empty folder it was mounted on.
TEST_F(UndoJournalTest, ADiskMountedAtAnotherFolderIsFoundThere) {
  int Tried = 0;
  for (const TRemovableKind Kind : {TRemovableKind::FuseFat, TRemovableKind::Ext4Loop}) {
    SCOPED_TRACE(int(Kind));
    RemovableVolume Disk(Kind);
    if (!Disk.Mounted()) continue;
    ++Tried;
    const QString Old = Disk.Root();
    QDir().mkpath(Old + "/moved");
    const QString Src = Tree.path(QStringLiteral("src%1").arg(int(Kind)));
    {
      QFile F(Old + "/moved/a.bin");
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      F.write(RandomBytes(3000, 20));
      QFile G(Old + "/moved/renamed.bin");
      ASSERT_TRUE(G.open(QIODevice::WriteOnly));
      G.write(RandomBytes(3000, 21));
    }
    QFile::remove(Journal);
    SetUndoJournalFile(Journal);
    ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Src + "/a.bin"), N(Old + "/moved/a.bin"))));
    TJournalEntry Renamed = MoveAsWritten(N(Old + "/moved/x.bin"), N(Old + "/moved/renamed.bin"));
    Renamed.Action = faRename;
    ASSERT_TRUE(JournalActionDone(Renamed));

    Disk.Unmount();
    TJournalRestore R = RestoreUndoJournal(ReadUndoJournal(Journal));
    EXPECT_TRUE(R.Done.isEmpty()) << R.Done.join('\n').toStdString();
    ASSERT_EQ(R.Unreachable.size(), 2) << (R.Failed + R.Unreachable).join('\n').toStdString();
    EXPECT_TRUE(QDir(Old).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    const QString Other = Disk.OtherFolder("STICK1");
    ASSERT_TRUE(Disk.Mount(Other)) << Disk.Error().toStdString();
    R = RestoreUndoJournal(R.Kept);
    EXPECT_EQ(R.Done.size(), 2) << (R.Failed + R.Unreachable).join('\n').toStdString();
    EXPECT_EQ(Bytes(Src + "/a.bin"), RandomBytes(3000, 20));
    EXPECT_EQ(Bytes(Other + "/moved/x.bin"), RandomBytes(3000, 21));
    EXPECT_FALSE(QFileInfo::exists(Other + "/moved/a.bin"));
    EXPECT_FALSE(QFileInfo::exists(Other + "/moved/renamed.bin"));
    EXPECT_TRUE(QDir(Old).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  }
  if (Tried == 0) GTEST_SKIP() << "no removable disk can be mounted here";
}

// Another FAT disk (other bytes under the same names) plugged in at the folder of the disk the files were moved
// to: the user-space driver gives it the same source and device number, and inode numbers tell nothing there.
// None of its files is moved or called changed; each record waits, and the files come back once the right disk is
// in again. A file edited on the right disk is named changed once that disk shows the others unchanged.
TEST_F(UndoJournalTest, AnotherDiskAtTheSameFolderMovesNothingAndKeepsTheRecord) {
  RemovableVolume Ours(TRemovableKind::FuseFat), Theirs(TRemovableKind::FuseFat);
  if (!Ours.Mounted() || !Theirs.Mounted()) GTEST_SKIP() << (Ours.Error() + Theirs.Error()).toStdString();
  const QString At = Ours.Root();
  for (RemovableVolume* D : {&Ours, &Theirs}) {
    const int Seed = D == &Ours ? 30 : 40;
    QDir().mkpath(D->Root() + "/moved");
    for (int I = 0; I < 3; ++I) {
      QFile F(D->Root() + QStringLiteral("/moved/f%1.bin").arg(I));
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      F.write(RandomBytes(3000, Seed + I));  // the same size on both disks
    }
  }
  for (int I = 0; I < 3; ++I)
    ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path(QStringLiteral("src/f%1.bin").arg(I))),
                                                N(At + QStringLiteral("/moved/f%1.bin").arg(I)))));
  Ours.Unmount();
  Theirs.Unmount();
  ASSERT_TRUE(Theirs.Mount(At)) << Theirs.Error().toStdString();

  TJournalRestore R = RestoreUndoJournal(ReadUndoJournal(Journal));
  EXPECT_TRUE(R.Done.isEmpty()) << R.Done.join('\n').toStdString();
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
  EXPECT_EQ(R.Kept.size(), 3u) << R.Unreachable.join('\n').toStdString();
  for (int I = 0; I < 3; ++I) {
    EXPECT_FALSE(QFileInfo::exists(Tree.path(QStringLiteral("src/f%1.bin").arg(I))));
    EXPECT_EQ(Bytes(At + QStringLiteral("/moved/f%1.bin").arg(I)), RandomBytes(3000, 40 + I));
  }

  // The right disk again, one of its files edited in place (same size).
  Theirs.Unmount();
  ASSERT_TRUE(Ours.Mount()) << Ours.Error().toStdString();
  {
    QFile F(At + "/moved/f1.bin");
    ASSERT_TRUE(F.open(QIODevice::ReadWrite));
    F.write("EDITED");
  }
  const QByteArray EditedBytes = Bytes(At + "/moved/f1.bin");
  R = RestoreUndoJournal(R.Kept);
  EXPECT_EQ(R.Done.size(), 2) << (R.Failed + R.Unreachable).join('\n').toStdString();
  ASSERT_EQ(R.Failed.size(), 1) << (R.Failed + R.Unreachable).join('\n').toStdString();
  EXPECT_TRUE(R.Failed[0].startsWith(Tree.path("src/f1.bin") + " -> changed after the action")) << R.Failed[0].toStdString();
  EXPECT_TRUE(R.Kept.empty());
  EXPECT_EQ(Bytes(Tree.path("src/f0.bin")), RandomBytes(3000, 30));
  EXPECT_EQ(Bytes(Tree.path("src/f2.bin")), RandomBytes(3000, 32));
  EXPECT_EQ(Bytes(At + "/moved/f1.bin"), EditedBytes);
}

// A start killed while it took the journal of a copy that ended into its own (the lines written, the old journal
// not yet removed) finds those lines twice at the next start: each file is offered, counted and put back once.
TEST_F(UndoJournalTest, AStartKilledWhileTakingInAnotherJournalOffersEachFileOnce) {
  SetUndoJournalFile(QString());
  const QString First = DefaultUndoJournalFile();
  const QString Second = QFileInfo(First).absolutePath() + "/undo-2.journal";
  QFile::remove(First);
  QFile::remove(Second);
  SetUndoJournalFile(Second);
  for (const char* Name : {"a", "b"}) {
    Tree.write(QStringLiteral("moved/%1.bin").arg(Name), RandomBytes(2000, Name[0]));
    ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path(QStringLiteral("src/%1.bin").arg(Name))),
                                                N(Tree.path(QStringLiteral("moved/%1.bin").arg(Name))))));
  }
  SetUndoJournalFile(QString());
  // What the killed start had written into its own journal before the other one would have gone.
  ASSERT_TRUE(QFile::copy(Second, First));

  const QString Own = OpenUndoJournalOfThisRun();
  EXPECT_EQ(Own, First);
  EXPECT_FALSE(QFile::exists(Second));
  const std::vector<TJournalEntry> Open = ReadEarlierRuns();
  EXPECT_EQ(Open.size(), 2u);
  const TJournalRestore R = RestoreUndoJournal(Open);
  EXPECT_EQ(R.Done.size(), 2) << R.Done.join('\n').toStdString();
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
  DropEarlierRuns();
  SetUndoJournalFile(QString());
  QFile::remove(First);
}

// A start killed after it wrote again the entries it keeps for a later start (a volume not there) and before it
// removed the lines it had read: the next start offers each of them once.
TEST_F(UndoJournalTest, AStartKilledAfterWritingWhatItKeepsOffersEachFileOnce) {
  Tree.write("stick/moved/a.bin", RandomBytes(2000, 50));
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/a.bin")), N(Tree.path("stick/moved/a.bin")))));
  SetUndoJournalFile(QString());
  TTmpfsOn Over(Tree.path("stick"));  // another volume over its folder: the record waits
  if (!Over.Mounted) GTEST_SKIP() << "cannot mount here";

  SetUndoJournalFile(Journal, true);
  std::vector<TJournalEntry> Open = ReadEarlierRuns();
  ASSERT_EQ(Open.size(), 1u);
  const TJournalRestore R = RestoreUndoJournal(Open);
  ASSERT_EQ(R.Kept.size(), 1u) << (R.Failed + R.Unreachable).join('\n').toStdString();
  JournalEntriesKept(R.Kept);
  SetUndoJournalFile(QString());  // killed here

  SetUndoJournalFile(Journal, true);
  EXPECT_EQ(ReadEarlierRuns().size(), 1u);
}

namespace {

// What `find` lists below Folder (the files and folders in it, not Folder itself).
QStringList FoundBelow(const QString& Folder) {
  QProcess P;
  P.start(QStringLiteral("find"), {Folder, QStringLiteral("-mindepth"), QStringLiteral("1")});
  P.waitForFinished(30000);
  return QString::fromLocal8Bit(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A folder on the way to the old place replaced by a symbolic link after the action, as another user who can write
// the folder above may do it: a link to a folder of the same disk, a link onto another volume, or a folder higher
// up replaced by a link. Gives the folder the link leads to, or empty when it cannot be set up here.
enum class TLinkKind { SameDisk, OtherVolume, HigherFolder };
struct TLinkOnTheWay {
  const char* Title;
  TLinkKind Kind;
};
const TLinkOnTheWay kLinksOnTheWay[] = {
    {"a link to a folder of the same disk", TLinkKind::SameDisk},
    {"a link onto another volume", TLinkKind::OtherVolume},
    {"a higher folder replaced by a link", TLinkKind::HigherFolder},
};

// Top: the folder whose "b" held the file (Top/b/...). Mounted gets a tmpfs mount point to detach later.
QString PutLinkOnTheWay(TempTree& Tree, const QString& Top, const QString& Tag, TLinkKind Kind, QString& Mounted) {
  if (Kind == TLinkKind::HigherFolder) {
    const QString There = Tree.mkdir("elsewhere" + Tag + "/b");
    if (!QDir(Top).removeRecursively()) return QString();
    if (::symlink(N(QFileInfo(There).path()).constData(), N(Top).constData()) != 0) return QString();
    return QFileInfo(There).path();
  }
  QString There = Tree.mkdir("elsewhere" + Tag);
  if (Kind == TLinkKind::OtherVolume) {
    if (::mount("tmpfs", N(There).constData(), "tmpfs", 0, "size=1m") != 0) return QString();
    Mounted = There;
  }
  if (!QDir(Top).rmdir(QStringLiteral("b"))) return QString();
  if (::symlink(N(There).constData(), N(Top + "/b").constData()) != 0) return QString();
  return There;
}

void TakeLinkAway(const QString& Top, TLinkKind Kind) {
  ::unlink(N(Kind == TLinkKind::HigherFolder ? Top : Top + "/b").constData());
  QDir().mkpath(Top + "/b");
}

}  // namespace

// The next start's put-back never writes through a symbolic link put on the way to the old place after the action:
// nothing appears where the link leads, the files stay where the action put them, their records stay and the
// reason names the link; once the folder is back, they go back. A link that was on the way at the action (the
// folder the user scanned through a link) is still followed, to the very folder it led to then.
TEST_F(UndoJournalTest, PutBackNeverGoesThroughALinkPutOnTheWaySince) {
  for (const TLinkOnTheWay& C : kLinksOnTheWay) {
    SCOPED_TRACE(C.Title);
    const QString Tag = QString::number(static_cast<int>(C.Kind));
    const QString Top = Tree.mkdir("fx" + Tag);
    Tree.mkdir("fx" + Tag + "/b");
    std::vector<TJournalEntry> Written;
    for (int I = 1; I <= 2; ++I) {
      const QString Name = QStringLiteral("/f%1").arg(I);
      const QString Moved = Tree.write("tg" + Tag + Name, "file " + Tag.toUtf8() + Name.toUtf8());
      ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Top + "/b" + Name), N(Moved))));
    }
    const std::vector<TJournalEntry> Entries = ReadUndoJournal(Journal);
    QString Mounted;
    const QString There = PutLinkOnTheWay(Tree, Top, Tag, C.Kind, Mounted);
    if (There.isEmpty()) {
      if (!Mounted.isEmpty()) ::umount2(N(Mounted).constData(), MNT_DETACH);
      ADD_FAILURE() << "the link could not be set up";
      continue;
    }
    const TJournalRestore R = RestoreUndoJournal(Entries);
    EXPECT_TRUE(R.Done.isEmpty()) << R.Done.join('\n').toStdString();
    EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
    ASSERT_EQ(R.Unreachable.size(), 2);
    EXPECT_TRUE(R.Unreachable[0].contains("a folder on the way is now a symbolic link (" +
                                          (C.Kind == TLinkKind::HigherFolder ? Top : Top + "/b") + ")"))
        << R.Unreachable[0].toStdString();
    EXPECT_EQ(R.Kept.size(), 2u);
    EXPECT_EQ(FoundBelow(There), C.Kind == TLinkKind::HigherFolder ? QStringList{There + "/b"} : QStringList{});
    EXPECT_EQ(Bytes(Tree.path("tg" + Tag + "/f1")), "file " + Tag.toUtf8() + "/f1");

    TakeLinkAway(Top, C.Kind);
    const TJournalRestore Again = RestoreUndoJournal(R.Kept);
    EXPECT_EQ(Again.Done.size(), 2) << Again.Unreachable.join('\n').toStdString();
    EXPECT_EQ(Bytes(Top + "/b/f2"), "file " + Tag.toUtf8() + "/f2");
    EXPECT_EQ(FoundBelow(There), C.Kind == TLinkKind::HigherFolder ? QStringList{There + "/b"} : QStringList{});
    if (!Mounted.isEmpty()) ::umount2(N(Mounted).constData(), MNT_DETACH);
    DiscardUndoJournal();
  }

  // Scanned through a link: the place's folder as resolved then is where the file goes, also after the link was
  // pointed elsewhere.
  const QString Real = Tree.mkdir("real");
  const QString Other = Tree.mkdir("other");
  ASSERT_EQ(::symlink(N(Real).constData(), N(Tree.path("scanned")).constData()), 0);
  const QString Moved = Tree.write("tgl/f", "through a link");
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("scanned/f")), N(Moved))));
  const std::vector<TJournalEntry> Entries = ReadUndoJournal(Journal);
  ASSERT_EQ(Entries.size(), 1u);
  ::unlink(N(Tree.path("scanned")).constData());
  ASSERT_EQ(::symlink(N(Other).constData(), N(Tree.path("scanned")).constData()), 0);
  const TJournalRestore R = RestoreUndoJournal(Entries);
  EXPECT_EQ(R.Done.size(), 1) << R.Unreachable.join('\n').toStdString() << R.Failed.join('\n').toStdString();
  EXPECT_EQ(Bytes(Real + "/f"), "through a link");
  EXPECT_TRUE(FoundBelow(Other).isEmpty());
}

// A file standing at the old place (a file, a FIFO) keeps the record for a later start, as a full disk does.
TEST_F(UndoJournalTest, AnOccupiedOldPlaceKeepsTheRecord) {
  const QString Moved = Tree.write("tg/f", "moved");
  const QString Fifo = Tree.write("tg/p", "moved too");
  const std::vector<TJournalEntry> Entries = {MoveAsWritten(N(Tree.path("old/f")), N(Moved)),
                                              MoveAsWritten(N(Tree.path("old/p")), N(Fifo))};
  Tree.write("old/f", "newcomer");
  ASSERT_EQ(::mkfifo(N(Tree.path("old/p")).constData(), 0600), 0);
  const TJournalRestore R = RestoreUndoJournal(Entries);
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
  ASSERT_EQ(R.Unreachable.size(), 2);
  EXPECT_TRUE(R.Unreachable[0].contains("File exists")) << R.Unreachable[0].toStdString();
  EXPECT_EQ(R.Kept.size(), 2u);
  EXPECT_EQ(Bytes(Tree.path("old/f")), "newcomer");
  EXPECT_EQ(Bytes(Moved), "moved");
  ::unlink(N(Tree.path("old/p")).constData());
  QFile::remove(Tree.path("old/f"));
  EXPECT_EQ(RestoreUndoJournal(R.Kept).Done.size(), 2);
  EXPECT_EQ(Bytes(Tree.path("old/p")), "moved too");
}

// A stick pulled during the put-back (a user-space view whose calls fail with ENOTCONN once a few files were
// opened): a file that cannot be read is not taken for a changed one, every later entry is kept for a later start,
// and once the stick answers again all of them go back.
TEST_F(UndoJournalTest, AStickPulledDuringThePutBackKeepsEveryLaterEntry) {
  MirrorMounts M;
  const QString Source = Tree.mkdir("stick-data");
  const QString View = Tree.mkdir("stick");
  const QString Pulled = Tree.path("pulled");
  constexpr int Before = 3, Files = 8;
  if (const QString Why = M.CachingView(Source, View, 0, false, false,
                                        {"--unplug-after", QString::number(Before), "--unplug-flag", Pulled});
      !Why.isEmpty())
    GTEST_SKIP() << Why.toStdString();
  QDir().mkpath(View + "/tg");
  std::vector<TJournalEntry> Entries;
  for (int I = 0; I < Files; ++I) {
    const QString Name = QStringLiteral("/f%1").arg(I);
    {
      QFile F(View + "/tg" + Name);
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      F.write(QByteArray(64 << 10, char('a' + I)));
    }
    Entries.push_back(MoveAsWritten(N(Tree.path("old") + Name), N(View + "/tg" + Name)));
  }
  Tree.mkdir("old");
  Tree.write("pulled", "");
  const TJournalRestore R = RestoreUndoJournal(Entries);
  EXPECT_EQ(R.Done.size(), Before);
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
  EXPECT_EQ(R.Unreachable.size(), Files - Before) << R.Unreachable.join('\n').toStdString();
  EXPECT_EQ(R.Kept.size(), static_cast<std::size_t>(Files - Before));
  for (const QString& Why : R.Unreachable) EXPECT_TRUE(Why.contains("not reachable now")) << Why.toStdString();

  QFile::remove(Pulled);  // plugged in again
  const TJournalRestore Again = RestoreUndoJournal(R.Kept);
  EXPECT_EQ(Again.Done.size(), Files - Before) << Again.Failed.join('\n').toStdString()
                                               << Again.Unreachable.join('\n').toStdString();
  for (int I = 0; I < Files; ++I)
    EXPECT_EQ(Bytes(Tree.path("old") + QStringLiteral("/f%1").arg(I)), QByteArray(64 << 10, char('a' + I))) << I;
  EXPECT_TRUE(QDir(Source + "/tg").isEmpty());
}

// Line shapes no run writes, as a damaged or hostile journal may hold them: a line of nothing but separators and one
// naming more folders made than any path holds are refused with their reasons (never taken apart piece by piece);
// thousands of tries at one place, each struck off again, leave nothing open; the files of the lines around them
// are still offered, each once.
TEST_F(UndoJournalTest, HostileLineShapesAreRefusedOrStruckOffAndTheGoodLinesStillCount) {
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  Tree.write("moved/a.bin", "first");
  Tree.write("moved/b.bin", "second");
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/a.bin")), N(Tree.path("moved/a.bin")))));
  SetUndoJournalFile(QString());
  QByteArray Hostile = QByteArray(200000, '\t') + '\n';
  QByteArray Folders;
  for (int I = 0; I < 5000; ++I) Folders += (I ? "," : "") + N(Tree.path("d")) + "|1|" + QByteArray::number(I + 1);
  Hostile += "A\t" + QByteArray::number(int(faMove)) + '\t' + N(Tree.path("src/c.bin")) + '\t' +
             N(Tree.path("moved/c.bin")) + "\t\t" + Folders + '\n';
  const auto Try = [&](char Kind, int I) {
    return QByteArray(1, Kind) + '\t' + QByteArray::number(int(faMove)) + '\t' + N(Tree.path("src/one.bin")) + '\t' +
           N(Tree.path(QStringLiteral("moved/%1/one.bin").arg(I))) + "\t\t\n";
  };
  for (int I = 0; I < 3000; ++I) Hostile += Try('P', I);
  for (int I = 2999; I >= 0; --I) Hostile += Try('X', I);
  {
    QFile F(Journal);
    ASSERT_TRUE(F.open(QIODevice::Append));
    F.write(Hostile);
  }
  SetUndoJournalFile(Journal);
  ASSERT_TRUE(JournalActionDone(MoveAsWritten(N(Tree.path("src/b.bin")), N(Tree.path("moved/b.bin")))));
  SetUndoJournalFile(QString());
  // The lines before and after the hostile ones, written twice (a start killed while taking a journal in), count once.
  {
    QFile F(Journal);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray All = F.readAll();
    F.close();
    ASSERT_TRUE(F.open(QIODevice::Append));
    F.write(All.left(All.indexOf('\n') + 1));
  }

  SetUndoJournalFile(Journal, true);
  const std::vector<TJournalEntry> Open = ReadEarlierRuns();
  ASSERT_EQ(Open.size(), 2u);
  EXPECT_EQ(Open[0].Place, N(Tree.path("src/a.bin")));
  EXPECT_EQ(Open[1].Place, N(Tree.path("src/b.bin")));
  const QString Log = LogNow();
  EXPECT_EQ(Log.count("cannot be read"), 2) << Log.left(2000).toStdString();
  EXPECT_TRUE(Log.contains(QStringLiteral("%1, line 2, cannot be read (wrong number of fields)").arg(Journal)));
  EXPECT_TRUE(Log.contains(QStringLiteral("%1, line 3, cannot be read (too many folders)").arg(Journal)));
  // The question names a few of them and counts the rest.
  EXPECT_EQ(JournalEntryLines(Open, 1).size(), 1);
  EXPECT_EQ(JournalEntryLines(Open).size(), 2);
  // The damaged lines stay in the journal as they are once the earlier runs are dealt with.
  DropEarlierRuns();
  SetUndoJournalFile(QString());
  const QByteArray After = Bytes(Journal);
  EXPECT_TRUE(After.startsWith(QByteArray(200000, '\t') + '\n'));
  EXPECT_TRUE(After.contains(Folders));
  GetLogger().StopLogging();
}
