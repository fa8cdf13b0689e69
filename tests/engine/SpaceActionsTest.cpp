// Replace with Hard Link and Share Storage give the space back while every name stays: the duplicate's bytes,
// owner, mode and times are judged by sha256sum and stat(1) (not by this program), the shared extents by filefrag
// and the space by df. Share Storage runs on XFS (reflink) and btrfs loop images; where they cannot be made or
// mounted here (no root, no loop device, no mkfs), those tests are skipped with the reason.
#include "FileActionsFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include "engine/zuqSpaceActions.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqLeftovers.h"
#include "support/FatVolume.h"
#include "support/LoopVolume.h"
#include "support/SmallDisk.h"

using twinlark::test::FatVolume;
using twinlark::test::LoopVolume;
using twinlark::test::RandomBytes;
using twinlark::test::SmallDisk;
using twinlark::platform::TUniqueFd;

namespace {

QString RunTool(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  EXPECT_TRUE(P.waitForFinished(60000)) << Program.toStdString();
  return QString::fromLocal8Bit(P.readAllStandardOutput());
}

// sha256sum's answer for the file.
QString Sha256Sum(const QString& Path) { return RunTool("sha256sum", {Path}).section(' ', 0, 0); }
// stat(1): owner, group, permissions, modification time (ns), inode and number of names.
QString StatOf(const QString& Path) { return RunTool("stat", {"-c", "%u:%g:%a:%y", Path}).trimmed(); }
QString InodeOf(const QString& Path) { return RunTool("stat", {"-c", "%i", Path}).trimmed(); }
// du's count of the bytes the file's blocks take.
qint64 DuBytes(const QString& Path) { return RunTool("du", {"-B1", Path}).section('\t', 0, 0).toLongLong(); }
// filefrag -v names an extent shared with another file "shared".
bool ShownShared(const QString& Path) { return RunTool("/usr/sbin/filefrag", {"-v", Path}).contains("shared"); }
// df's free bytes of the volume holding Path.
qint64 DfAvail(const QString& Path) {
  ::sync();
  return RunTool("df", {"-B1", "--output=avail", Path}).split('\n').value(1).trimmed().toLongLong();
}

QByteArray Xattr(const QString& Path, const char* Name) {
  char buf[256];
  const ssize_t n = ::lgetxattr(QFile::encodeName(Path).constData(), Name, buf, sizeof buf);
  return n < 0 ? QByteArray("<none>") : QByteArray(buf, static_cast<int>(n));
}

QStringList HiddenEntries(const QString& Folder) {
  return QDir(Folder).entryList({".twinlark-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

class SpaceActionsTest : public FileActionsTest {
 protected:
  // An item as this run's scan makes it: size, date and the identity of the file as it is now.
  PFileItem AddScanned(const QString& Path, std::uint32_t Group, bool Selected) {
    PFileItem It = AddFile(Path, Group, Selected);
    twinlark::platform::TFileIdentity Id;
    EXPECT_EQ(twinlark::platform::ReadFileIdentity(QFile::encodeName(Path), Id), 0);
    It->Identity = Id;
    return It;
  }

  static void Write(const QString& Path, const QByteArray& Data) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(F.write(Data), Data.size());
  }

  // A kept copy and its duplicate in Folder; the duplicate has an owner, mode, time and attribute of its own.
  std::pair<PFileItem, PFileItem> ScannedPair(const QString& Folder, const QString& Name, const QByteArray& Data,
                                              std::uint32_t Group = 1) {
    const QString kept = Folder + "/kept-" + Name, dup = Folder + "/dup-" + Name;
    Write(kept, Data);
    Write(dup, Data);
    const QByteArray d = QFile::encodeName(dup);
    EXPECT_EQ(::chown(d.constData(), 4321, 4322), 0);
    EXPECT_EQ(::chmod(d.constData(), 0604), 0);
    ::lsetxattr(d.constData(), "user.origin", "dup", 3, 0);
    SetMTime(kept, 1000000000);
    SetMTime(dup, 1100000000);
    return {AddScanned(kept, Group, false), AddScanned(dup, Group, true)};
  }
};

// ---------------------------------------------------------------------------------------------------------
// Replace with Hard Link

// The duplicate's name becomes another name of the kept file, no hidden name is left, and undo gives the name a file
// of its own again with the duplicate's bytes, owner, mode, time and attributes.
TEST_F(SpaceActionsTest, HardLinkTakesTheNameAndUndoGivesTheDuplicateItsOwnFileBack) {
  const QByteArray Data = RandomBytes(300000, 1);
  auto [o, d] = ScannedPair(T.root(), "a.bin", Data);
  const QString kept = o->FullName(), dup = d->FullName();
  const bool attrs = Xattr(dup, "user.origin") == "dup";
  const QString dupStat = StatOf(dup), keptStat = StatOf(kept);
  const QString sha = Sha256Sum(dup);
  const qint64 Blocks = DuBytes(dup);

  ReplaceDuplicateWithHardLink(E, d, Batch, History);
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(d->ActionType, faHardLink);
  EXPECT_EQ(InodeOf(dup), InodeOf(kept));
  EXPECT_EQ(StatOf(dup), keptStat);  // the name now shows the kept file's owner, mode and times
  EXPECT_EQ(Sha256Sum(dup), sha);
  EXPECT_EQ(HiddenEntries(T.root()), QStringList());
  EXPECT_EQ(History.ActionNo, 1);
  // The duplicate had no other name: its blocks came back (what du counted, not its size), and the list says so
  // until the undo.
  EXPECT_EQ(E->SummaryInfo().SpaceGivenBack, Blocks);

  ASSERT_TRUE(UndoLastBatch(E, History));
  EXPECT_EQ(E->SummaryInfo().SpaceGivenBack, 0);
  EXPECT_FALSE(d->fProcessed);
  EXPECT_NE(InodeOf(dup), InodeOf(kept));
  EXPECT_EQ(Sha256Sum(dup), sha);
  EXPECT_EQ(StatOf(dup), dupStat);
  if (attrs) {
    EXPECT_EQ(Xattr(dup, "user.origin"), QByteArray("dup"));
  }
  EXPECT_EQ(StatOf(kept), keptStat);
  EXPECT_EQ(Xattr(kept, "user.origin"), QByteArray("<none>"));
  EXPECT_EQ(HiddenEntries(T.root()), QStringList());
}

// A hard link across file systems, onto FAT, or of a duplicate changed since the scan is refused with the reason,
// and the duplicate stays as it was. A duplicate that is already a name of the kept file is told as one file: not
// tried, not failed (no retry could change it), nothing given back.
TEST_F(SpaceActionsTest, HardLinkIsRefusedWhereItCannotJoinTheTwoNames) {
  const QByteArray Data = RandomBytes(5000, 2);
  SmallDisk Other(1024);
  LoopVolume Fat("vfat", 64);
  // Where the kernel has no FAT driver, the FAT volume is mounted through FUSE (fusefat), as many desktops do.
  std::unique_ptr<FatVolume> Fuse;
  if (!Fat.Mounted()) Fuse = std::make_unique<FatVolume>();
  struct TCase {
    const char* What;
    QString KeptFolder, DupFolder;
    const char* Reason;
    bool ChangeAfterScan = false;
    bool OneFile = false;  // the duplicate is made another name of the kept file before the scan
  };
  std::vector<TCase> Cases = {
      {"changed after the scan", T.mkdir("changed"), T.path("changed"), "changed after the scan", true},
      {"already a name of the kept file", T.mkdir("one"), T.path("one"), "already a name of the file of", false,
       true}};
  if (Other.Mounted())
    Cases.push_back({"across file systems", T.mkdir("here"), Other.Root(), "different file systems"});
  else
    std::cout << "[ SKIPPED  ] across file systems: " << Other.Error().toStdString() << "\n";
  if (Fat.Mounted())
    Cases.push_back({"on FAT", Fat.Root(), Fat.Root(), "FAT and exFAT"});
  else if (Fuse && Fuse->Mounted())
    Cases.push_back({"on FAT through FUSE", Fuse->Root(), Fuse->Root(), "refuses a hard link"});
  else
    std::cout << "[ SKIPPED  ] on FAT: " << Fat.Error().toStdString() << "; "
              << (Fuse ? Fuse->Error().toStdString() : std::string()) << "\n";
  std::uint32_t Group = 1;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    E->fFiles.Clear();
    NewRun();
    const QString kept = C.KeptFolder + "/kept.bin", dup = C.DupFolder + "/dup.bin";
    Write(kept, Data);
    if (C.OneFile)
      ASSERT_EQ(::link(QFile::encodeName(kept).constData(), QFile::encodeName(dup).constData()), 0);
    else
      Write(dup, Data);
    AddScanned(kept, Group, false);
    PFileItem d = AddScanned(dup, Group, true);
    ++Group;
    QByteArray now = Data;
    if (C.ChangeAfterScan) {
      now[10] = 'x';
      Write(dup, now);
    }
    const QString inode = InodeOf(dup);
    const std::int64_t given = E->SummaryInfo().SpaceGivenBack;
    THardLinkRun Run;
    ReplaceDuplicateWithHardLink(E, d, Batch, History, &Run);
    EXPECT_FALSE(d->fProcessed);
    EXPECT_EQ(Batch.FailCount, C.OneFile ? 0 : 1);
    EXPECT_EQ(Batch.TriedCount, C.OneFile ? 0 : 1);
    EXPECT_EQ(Run.AlreadyOneFile.size(), C.OneFile ? 1 : 0);
    EXPECT_EQ(E->SummaryInfo().SpaceGivenBack, given);
    EXPECT_TRUE((C.OneFile ? LogText() : GetLastActionErrorText()).contains(C.Reason))
        << GetLastActionErrorText().toStdString();
    EXPECT_EQ(Read(dup), now);
    EXPECT_EQ(InodeOf(dup), inode);
    EXPECT_EQ(HiddenEntries(C.DupFolder), QStringList());
  }
}

// An original with as many names as its file system allows (65,000 on ext4): the kernel refuses a further link,
// the row is refused with that reason and the duplicate keeps its own file; the next row of the run is linked.
TEST_F(SpaceActionsTest, HardLinkToAnOriginalAtTheLinkLimitIsRefusedAndTheRunGoesOn) {
  LoopVolume V("ext4", 64);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  const long Limit = ::pathconf(QFile::encodeName(V.Root()).constData(), _PC_LINK_MAX);
  if (Limit <= 0 || Limit > 70000) GTEST_SKIP() << "this file system allows " << Limit << " names per file";
  auto [full, refused] = ScannedPair(V.Root(), "full.bin", RandomBytes(20000, 11), 1);
  auto [o, linked] = ScannedPair(V.Root(), "free.bin", RandomBytes(20000, 12), 2);
  const QByteArray Kept = QFile::encodeName(full->FullName());
  const QString names = V.Root() + "/names";
  for (long I = 1; I < Limit; ++I) {
    if (I == 1 || I % 1000 == 0) QDir().mkpath(names + QString::number(I / 1000));
    const QByteArray Name = QFile::encodeName(names + QString::number(I / 1000) + "/" + QString::number(I));
    ASSERT_EQ(::link(Kept.constData(), Name.constData()), 0) << I << ": " << std::strerror(errno);
  }
  twinlark::platform::TFileIdentity Now;
  ASSERT_EQ(twinlark::platform::ReadFileIdentity(Kept, Now), 0);
  full->Identity = Now;
  const QString inode = InodeOf(refused->FullName()), sha = Sha256Sum(refused->FullName());
  ReplaceDuplicateWithHardLink(E, refused, Batch, History);
  const QString Why = GetLastActionErrorText();
  ReplaceDuplicateWithHardLink(E, linked, Batch, History);
  EXPECT_FALSE(refused->fProcessed);
  EXPECT_TRUE(Why.contains("as many names as its file system allows")) << Why.toStdString();
  EXPECT_EQ(InodeOf(refused->FullName()), inode);
  EXPECT_EQ(Sha256Sum(refused->FullName()), sha);
  EXPECT_TRUE(linked->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(InodeOf(linked->FullName()), InodeOf(o->FullName()));
  EXPECT_EQ(Batch.FailCount, 1);
  EXPECT_EQ(HiddenEntries(V.Root()), QStringList());
}

// The kernel's protected_hardlinks rule, as a user who is not root meets it (the child takes the user's ids as
// setpriv would): an original of another owner that this user may not write to, and a set-user-id original, are
// refused with the rule named before anything is tried; an original this user may write to is linked.
TEST_F(SpaceActionsTest, HardLinkToAnotherUsersFileIsRefusedAsTheKernelsRuleSays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QFile Rule("/proc/sys/fs/protected_hardlinks");
  if (!Rule.open(QIODevice::ReadOnly) || Rule.readAll().trimmed() != "1")
    GTEST_SKIP() << "fs.protected_hardlinks is not 1 here";
  constexpr uid_t User = 65534;  // nobody
  // A folder both users may write to, in the system's shared temporary folder (the test's own lies below folders
  // only root may pass).
  QTemporaryDir Shared(QStringLiteral("/tmp/twinlark-protected-XXXXXX"));
  ASSERT_TRUE(Shared.isValid());
  const QString Folder = Shared.path();
  ASSERT_EQ(::chmod(QFile::encodeName(Folder).constData(), 0777), 0);
  struct TCase {
    const char* What;
    mode_t KeptMode;
    bool Forbidden;
  };
  const TCase Cases[] = {{"root's file, readable only", 0644, true},
                         {"root's set-user-id file", 04777, true},
                         {"root's file that anyone may write", 0666, false}};
  std::uint32_t Group = 1;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const QByteArray Data = RandomBytes(4000, Group);
    const QString kept = Folder + QStringLiteral("/kept%1").arg(Group), dup = Folder + QStringLiteral("/dup%1").arg(Group);
    Write(kept, Data);
    Write(dup, Data);
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), C.KeptMode), 0);
    ASSERT_EQ(::chown(QFile::encodeName(dup).constData(), User, User), 0);
    AddScanned(kept, Group, false);
    PFileItem d = AddScanned(dup, Group, true);
    ++Group;
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::close(Pipe[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(User, User, User) != 0 || ::setresuid(User, User, User) != 0)
        ::_exit(3);
      ReplaceDuplicateWithHardLink(E, d, Batch, History);
      const QByteArray Why = GetLastActionErrorText().toUtf8();
      if (::write(Pipe[1], Why.constData(), static_cast<size_t>(Why.size())) < 0) ::_exit(4);
      ::_exit(d->fProcessed ? 1 : 0);
    }
    ::close(Pipe[1]);
    QByteArray Why;
    char Buf[512];
    for (ssize_t n; (n = ::read(Pipe[0], Buf, sizeof Buf)) > 0;) Why.append(Buf, static_cast<int>(n));
    ::close(Pipe[0]);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    ASSERT_NE(WEXITSTATUS(Status), 3) << "could not take the user's ids";
    if (C.Forbidden) {
      EXPECT_EQ(WEXITSTATUS(Status), 0);
      EXPECT_TRUE(Why.contains("protected_hardlinks")) << Why.toStdString();
      EXPECT_NE(InodeOf(dup), InodeOf(kept));
      EXPECT_EQ(Read(dup), Data);
    } else {
      EXPECT_EQ(WEXITSTATUS(Status), 1) << Why.toStdString();
      EXPECT_EQ(InodeOf(dup), InodeOf(kept));
    }
    EXPECT_EQ(HiddenEntries(Folder), QStringList());
  }
}

// The last guard of the hard link: the kept copy removed, rewritten or replaced right when the duplicate lies at
// the hidden name, or given a further name or losing one by another program then (which moves its change time on as
// a write with its time put back would). The duplicate gets its name and its own file back, the row is refused, no
// hidden name stays, and the names the other program made or removed stay as it left them.
TEST_F(SpaceActionsTest, HardLinkGuardPutsTheDuplicateBackWhenTheKeptCopyGoesOrChanges) {
  const QByteArray Data = RandomBytes(64000, 3);
  const auto Link = [](const QString& From, const QString& To) {
    return ::link(QFile::encodeName(From).constData(), QFile::encodeName(To).constData()) == 0;
  };
  struct TCase {
    const char* What;
    std::function<void(const QString& Kept)> Act;
    bool OtherName = false;  // the kept copy has a further name ("<kept>.other") from before the scan
    const char* OtherNameAfter = nullptr;  // where the kept copy's further name is afterwards
  };
  const TCase Cases[] = {
      {"kept copy removed", [](const QString& K) { QFile::remove(K); }},
      {"kept copy rewritten in place", [](const QString& K) { RewriteInPlaceKeepingTimes(K, RandomBytes(64000, 4)); }},
      {"kept copy replaced by another file", [](const QString& K) { ReplaceKeepingTimes(K, RandomBytes(64000, 5)); }},
      {"kept copy given a further name", [&](const QString& K) { EXPECT_TRUE(Link(K, K + ".new")); }, false, ".new"},
      {"kept copy loses its other name", [](const QString& K) { EXPECT_TRUE(QFile::remove(K + ".other")); }, true},
  };
  std::uint32_t Group = 1;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const QString folder = T.mkdir(QString::number(Group));
    auto [o, d] = ScannedPair(folder, "g.bin", Data, Group++);
    const QString kept = o->FullName();
    if (C.OtherName) {
      ASSERT_TRUE(Link(kept, kept + ".other"));
      twinlark::platform::TFileIdentity Now;
      ASSERT_EQ(twinlark::platform::ReadFileIdentity(QFile::encodeName(kept), Now), 0);
      o->Identity = Now;
    }
    const QString dup = d->FullName(), inode = InodeOf(dup), sha = Sha256Sum(dup), stat = StatOf(dup);
    NewRun();
    bool fired = false;
    ProcessingHooks.AfterTakenAway = [&](const QByteArray& K) {
      if (fired) return;
      fired = true;
      C.Act(QFile::decodeName(K));
    };
    ReplaceDuplicateWithHardLink(E, d, Batch, History);
    ProcessingHooks.AfterTakenAway = nullptr;
    EXPECT_TRUE(fired);
    EXPECT_FALSE(d->fProcessed);
    EXPECT_TRUE(GetLastActionErrorText().contains("put back")) << GetLastActionErrorText().toStdString();
    EXPECT_EQ(InodeOf(dup), inode);
    EXPECT_EQ(Sha256Sum(dup), sha);
    EXPECT_EQ(StatOf(dup), stat);
    EXPECT_EQ(HiddenEntries(folder), QStringList());
    if (C.OtherName || C.OtherNameAfter) {
      EXPECT_EQ(Sha256Sum(kept), sha);
      EXPECT_EQ(QFileInfo::exists(kept + ".other"), false);
      if (C.OtherNameAfter) EXPECT_EQ(InodeOf(kept + C.OtherNameAfter), InodeOf(kept));
      EXPECT_EQ(RunTool("stat", {"-c", "%h", kept}).trimmed(), C.OtherNameAfter ? "2" : "1");
    }
  }
}

// A run killed right after the two names were swapped (the duplicate at the hidden name, its own name on the kept
// file): the next start gives the duplicate its name back and removes the hidden name of the kept copy.
TEST_F(SpaceActionsTest, AHardLinkKilledAfterTheSwapIsTakenBackAtTheNextStart) {
  twinlark::platform::SetLeftoverJournalFolder(T.mkdir("journal"));
  const QByteArray Data = RandomBytes(40000, 6);
  const QString folder = T.mkdir("k");
  auto [o, d] = ScannedPair(folder, "k.bin", Data);
  const QString dup = d->FullName(), kept = o->FullName(), inode = InodeOf(dup), sha = Sha256Sum(dup);
  const pid_t Child = ::fork();
  if (Child == 0) {
    ProcessingHooks.AfterTakenAway = [](const QByteArray&) { ::raise(SIGKILL); };
    ReplaceDuplicateWithHardLink(E, d, Batch, History);
    ::_exit(1);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status)) << "the child reached the moment after the swap";
  ASSERT_EQ(InodeOf(dup), InodeOf(kept));
  ASSERT_EQ(HiddenEntries(folder).size(), 1);
  CleanUpActionLeftovers();
  EXPECT_EQ(InodeOf(dup), inode);
  EXPECT_EQ(Sha256Sum(dup), sha);
  EXPECT_EQ(RunTool("stat", {"-c", "%h", kept}).trimmed(), "1");
  EXPECT_EQ(HiddenEntries(folder), QStringList());
  EXPECT_TRUE(LogText().contains("interrupted hard link")) << LogText().toStdString();
  twinlark::platform::SetLeftoverJournalFolder(QString());
}

// A run killed midway: the journal keeps each linked name with the duplicate as it was, also a name whose file went
// just before the program ended (its line written before that, the action's own line not yet), and the next start
// gives each name a copy of its own again with its bytes, owner, mode, time and attributes. A name never reached
// stays as it was.
TEST_F(SpaceActionsTest, AHardLinkRunKilledMidwayIsUndoneAtTheNextStart) {
  const QString Journal = T.path("undo.journal");
  std::vector<PFileItem> Dups;
  for (std::uint32_t g = 1; g <= 3; ++g)
    Dups.push_back(ScannedPair(T.mkdir(QString::number(g)), "n.bin", RandomBytes(50000 + g, 20 + g), g).second);
  QHash<QString, QString> Before;
  for (PFileItem d : Dups)
    Before[d->FullName()] = Sha256Sum(d->FullName()) + ' ' + StatOf(d->FullName()) + ' ' + Xattr(d->FullName(), "user.origin");
  const pid_t Child = ::fork();
  if (Child == 0) {
    SetUndoJournalFile(Journal);
    int Done = 0;
    UndoJournalHooks.Written = [&](const TJournalEntry& E, bool Undone) {
      if (!Undone && !E.Pending && ++Done == 2) ::raise(SIGKILL);
    };
    for (PFileItem d : Dups) ReplaceDuplicateWithHardLink(E, d, Batch, History);
    ::_exit(1);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status));
  // The program ended a moment earlier: the second name's own line never reached the journal.
  QFile J(Journal);
  ASSERT_TRUE(J.open(QIODevice::ReadWrite));
  QByteArray Text = J.readAll();
  ASSERT_TRUE(Text.endsWith('\n'));
  Text.chop(1);
  Text.truncate(Text.lastIndexOf('\n') + 1);
  ASSERT_TRUE(J.resize(0));
  J.write(Text);
  J.close();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(InodeOf(Dups[i]->FullName()), InodeOf(Dups[i]->FullName().replace("/dup-", "/kept-")));

  const std::vector<TJournalEntry> Left = ReadUndoJournal(Journal);
  ASSERT_EQ(Left.size(), 2u);
  SetUndoJournalFile(Journal, true);
  const TJournalRestore R = UndoJournalledHardLinks(Left);
  EXPECT_EQ(R.Done.size(), 2) << (R.Failed + R.Unreachable).join('\n').toStdString();
  for (PFileItem d : Dups) {
    const QString dup = d->FullName(), kept = QString(dup).replace("/dup-", "/kept-");
    EXPECT_EQ(Sha256Sum(dup) + ' ' + StatOf(dup) + ' ' + Xattr(dup, "user.origin"), Before.value(dup)) << dup.toStdString();
    EXPECT_NE(InodeOf(dup), InodeOf(kept));
    EXPECT_EQ(RunTool("stat", {"-c", "%h", kept}).trimmed(), "1");
    EXPECT_EQ(HiddenEntries(QFileInfo(dup).path()), QStringList());
  }
  DropEarlierRuns();
  SetUndoJournalFile(QString());
  EXPECT_TRUE(ReadUndoJournal(Journal).empty());
}

// The undo of a hard link needs room for a copy of the bytes: on a full volume it stops with the reason and the
// name keeps showing the bytes; the next start's undo keeps the journal's line for a later start, and once there
// is room it is done.
TEST_F(SpaceActionsTest, HardLinkUndoOnAFullVolumeKeepsTheName) {
  SmallDisk Disk(1024);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  auto [o, d] = ScannedPair(Disk.Root(), "full.bin", RandomBytes(300000, 31));
  const QString dup = d->FullName(), kept = o->FullName();
  const QString Own = Sha256Sum(dup) + ' ' + StatOf(dup);
  const QString Journal = T.path("undo.journal");
  SetUndoJournalFile(Journal);
  ReplaceDuplicateWithHardLink(E, d, Batch, History);
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  const QString Linked = Sha256Sum(dup) + ' ' + StatOf(dup);
  Disk.Fill();

  EXPECT_FALSE(UndoHardLinkItem(E, d, QFile::encodeName(dup)).isEmpty());
  EXPECT_EQ(Sha256Sum(dup) + ' ' + StatOf(dup), Linked);
  EXPECT_EQ(InodeOf(dup), InodeOf(kept));
  EXPECT_EQ(HiddenEntries(Disk.Root()), QStringList());

  // The program ends; the next start's undo meets the full volume too.
  SetUndoJournalFile(QString());
  std::vector<TJournalEntry> Left = ReadUndoJournal(Journal);
  ASSERT_EQ(Left.size(), 1u);
  SetUndoJournalFile(Journal, true);
  TJournalRestore R = UndoJournalledHardLinks(Left);
  EXPECT_EQ(R.Unreachable.size(), 1);
  EXPECT_EQ(R.Kept.size(), 1u);
  JournalEntriesKept(R.Kept);
  DropEarlierRuns();
  SetUndoJournalFile(QString());
  EXPECT_EQ(Sha256Sum(dup) + ' ' + StatOf(dup), Linked);
  EXPECT_EQ(HiddenEntries(Disk.Root()), QStringList());

  Disk.Free();
  Left = ReadUndoJournal(Journal);
  ASSERT_EQ(Left.size(), 1u);
  SetUndoJournalFile(Journal, true);
  R = UndoJournalledHardLinks(Left);
  EXPECT_EQ(R.Done.size(), 1) << (R.Failed + R.Unreachable).join('\n').toStdString();
  DropEarlierRuns();
  SetUndoJournalFile(QString());
  EXPECT_EQ(Sha256Sum(dup) + ' ' + StatOf(dup), Own);
  EXPECT_NE(InodeOf(dup), InodeOf(kept));
  EXPECT_TRUE(ReadUndoJournal(Journal).empty());
}

// ---------------------------------------------------------------------------------------------------------
// Share Storage

class ShareStorageTest : public SpaceActionsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The next start's Undo of what a killed run left in Journal: every file under Root is separate again, with its
  // bytes (Before) and its owner, mode and times kept, and the journal no longer names any.
  TJournalRestore SeparateAtTheNextStart(const QString& Root, const QString& Journal,
                                         const std::vector<TJournalEntry>& Left, const QHash<QString, QString>& Before) {
    QHash<QString, QString> Stats;
    for (const QString& F : QDir(Root).entryList(QDir::Files)) Stats[F] = StatOf(Root + "/" + F);
    SetUndoJournalFile(Journal, true);
    const TJournalRestore R = SeparateJournalledStorage(Left);
    for (const QString& F : QDir(Root).entryList(QDir::Files)) {
      EXPECT_FALSE(ShownShared(Root + "/" + F)) << F.toStdString();
      EXPECT_EQ(Sha256Sum(Root + "/" + F), Before.value(F)) << F.toStdString();
      EXPECT_EQ(StatOf(Root + "/" + F), Stats.value(F)) << F.toStdString();
    }
    DropEarlierRuns();
    SetUndoJournalFile(QString());
    EXPECT_TRUE(ReadUndoJournal(Journal).empty());
    return R;
  }
};

// Equal pairs of several sizes (one of several ranges with a tail off the block size) share their blocks: every
// file keeps its name, bytes, owner, mode and time, filefrag shows shared extents, df shows the space back; a second
// run finds them already shared and counts nothing; undo makes the copies separate again without changing a byte.
TEST_P(ShareStorageTest, EqualPairsShareTheirBlocksAndKeepEverythingElse) {
  LoopVolume V(GetParam(), 400);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  const std::int64_t Sizes[] = {300 << 10, 5 << 20, (40 << 20) + 123};
  std::vector<PFileItem> Dups;
  std::int64_t Total = 0;
  std::uint32_t Group = 1;
  for (const std::int64_t S : Sizes) {
    auto [o, d] = ScannedPair(V.Root(), QString::number(S), RandomBytes(S, static_cast<std::uint32_t>(S)), Group++);
    Dups.push_back(d);
    Total += S;
  }
  QHash<QString, QString> Before;
  for (const QString& F : QDir(V.Root()).entryList(QDir::Files))
    Before[F] = Sha256Sum(V.Root() + "/" + F) + " " + StatOf(V.Root() + "/" + F);
  const qint64 AvailBefore = DfAvail(V.Root());

  TShareRun Run;
  for (PFileItem d : Dups) ShareDuplicateStorage(E, d, Batch, History, Run);
  Run.Finish();
  E->AddSpaceGivenBack(Run.Freed());
  for (PFileItem d : Dups) {
    EXPECT_TRUE(d->fProcessed) << d->FullName().toStdString();
    EXPECT_EQ(d->ActionType, faShareStorage);
    EXPECT_TRUE(ShownShared(d->FullName())) << d->FullName().toStdString();
  }
  EXPECT_EQ(Batch.FailCount, 0) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(Run.SharedBytes, Total);
  const qint64 Gained = DfAvail(V.Root()) - AvailBefore;
  // The blocks freed, by df: nearly the duplicates' size (file systems keep a little for their own records).
  EXPECT_GT(Gained, Total * 8 / 10) << Gained;
  EXPECT_GT(Run.Freed(), Total * 8 / 10) << Run.Freed();
  for (const QString& F : QDir(V.Root()).entryList(QDir::Files))
    EXPECT_EQ((Sha256Sum(V.Root() + "/" + F) + " " + StatOf(V.Root() + "/" + F)).toStdString(),
              Before.value(F).toStdString())
        << F.toStdString();
  EXPECT_EQ(HiddenEntries(V.Root()), QStringList());

  // Again, as a later scan lists them: already shared, told, counted as nothing.
  TShareRun Again;
  TActionBatch B2;
  for (PFileItem d : Dups) {
    d->fProcessed = false;
    d->fSelected = true;
    ShareDuplicateStorage(E, d, B2, History, Again);
  }
  Again.Finish();
  EXPECT_EQ(Again.AlreadyShared, 3);
  EXPECT_EQ(B2.TriedCount, 0);
  EXPECT_LT(Again.Freed(), 1 << 20);
  // Removing a duplicate that shares every block with its original would give nothing back: the duplicates'
  // size counts them as nothing.
  E->RecalcSummary();
  EXPECT_EQ(E->SummaryInfo().DuplicateSize, 0);
  for (PFileItem d : Dups) d->fProcessed = true;

  // Undo: the copies separate again, with the same bytes and times, and take back what the run was counted to
  // give (the volumes' free space, not the files' sizes).
  ASSERT_TRUE(UndoLastBatch(E, History));
  EXPECT_EQ(E->SummaryInfo().SpaceGivenBack, 0);
  for (PFileItem d : Dups) {
    EXPECT_FALSE(d->fProcessed);
    EXPECT_FALSE(ShownShared(d->FullName())) << d->FullName().toStdString();
  }
  for (const QString& F : QDir(V.Root()).entryList(QDir::Files))
    EXPECT_EQ((Sha256Sum(V.Root() + "/" + F) + " " + StatOf(V.Root() + "/" + F)).toStdString(),
              Before.value(F).toStdString())
        << F.toStdString();
}

// A duplicate changed after the scan is refused as changed; the kernel's own compare refuses a range whose bytes
// differ while the equal ranges around it are shared, and both files keep their bytes.
TEST_P(ShareStorageTest, ChangedBytesAreRefusedAndKeptByBothFiles) {
  LoopVolume V(GetParam(), 400);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  auto [o, d] = ScannedPair(V.Root(), "c.bin", RandomBytes(1 << 20, 7));
  QByteArray Changed = RandomBytes(1 << 20, 7);
  Changed[500000] = static_cast<char>(Changed[500000] ^ 1);
  Write(d->FullName(), Changed);
  TShareRun Run;
  ShareDuplicateStorage(E, d, Batch, History, Run);
  EXPECT_FALSE(d->fProcessed);
  EXPECT_TRUE(GetLastActionErrorText().contains("changed after the scan")) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(Read(d->FullName()), Changed);
  EXPECT_FALSE(ShownShared(d->FullName()));

  // The kernel's compare, range by range: the middle of three ranges differs.
  const QByteArray A = RandomBytes(3 << 20, 8);
  QByteArray B = A;
  B[(3 << 20) / 2] = static_cast<char>(B[(3 << 20) / 2] ^ 1);
  Write(V.Root() + "/ka.bin", A);
  Write(V.Root() + "/kb.bin", B);
  const TUniqueFd FA(::open(QFile::encodeName(V.Root() + "/ka.bin").constData(), O_RDONLY));
  const TUniqueFd FB(::open(QFile::encodeName(V.Root() + "/kb.bin").constData(), O_RDONLY));
  ::fsync(FB.Get());
  const TDedupeResult R = DedupeFileRanges(FA.Get(), FB.Get(), 3 << 20, 1 << 20);
  EXPECT_EQ(R.Error, 0);
  EXPECT_EQ(R.DifferentRanges, 1);
  EXPECT_EQ(R.Deduped, 2 << 20);
  EXPECT_EQ(Read(V.Root() + "/ka.bin"), A);
  EXPECT_EQ(Read(V.Root() + "/kb.bin"), B);
  EXPECT_TRUE(ShownShared(V.Root() + "/kb.bin"));
}

// A run killed midway loses nothing: every file keeps its bytes, and the next start reads from the journal which
// files share their storage now, told with what they share it with.
TEST_P(ShareStorageTest, ARunKilledMidwayLosesNothingAndTheNextStartTellsWhatWasShared) {
  LoopVolume V(GetParam(), 400);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  std::vector<PFileItem> Dups;
  for (std::uint32_t g = 1; g <= 5; ++g)
    Dups.push_back(ScannedPair(V.Root(), QString::number(g), RandomBytes(200000 + g, g), g).second);
  QHash<QString, QString> Before;
  for (const QString& F : QDir(V.Root()).entryList(QDir::Files)) Before[F] = Sha256Sum(V.Root() + "/" + F);
  const QString Journal = T.path("undo.journal");
  const pid_t Child = ::fork();
  if (Child == 0) {
    SetUndoJournalFile(Journal);
    int Lines = 0;
    UndoJournalHooks.Written = [&](const TJournalEntry& Line, bool) {
      if (!Line.Pending && ++Lines == 2) ::raise(SIGKILL);
    };
    TShareRun Run;
    for (PFileItem d : Dups) ShareDuplicateStorage(E, d, Batch, History, Run);
    ::_exit(1);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status));
  for (const QString& F : QDir(V.Root()).entryList(QDir::Files))
    EXPECT_EQ(Sha256Sum(V.Root() + "/" + F), Before.value(F)) << F.toStdString();
  const std::vector<TJournalEntry> Left = ReadUndoJournal(Journal);
  ASSERT_EQ(Left.size(), 2u);
  for (std::size_t i = 0; i < Left.size(); ++i) {
    EXPECT_EQ(Left[i].Action, faShareStorage);
    EXPECT_EQ(QFile::decodeName(Left[i].Place), Dups[i]->FullName());
    EXPECT_FALSE(CanPutBack(Left[i]));
    EXPECT_TRUE(NoPutBackReason(Left[i]).contains("shares its storage with")) << NoPutBackReason(Left[i]).toStdString();
    EXPECT_TRUE(ShownShared(Dups[i]->FullName()));
  }
  EXPECT_FALSE(ShownShared(Dups[4]->FullName()));

  // The next start offers to make the copies separate again: they are, with every byte and time kept, and the
  // journal no longer names them.
  const TJournalRestore R = SeparateAtTheNextStart(V.Root(), Journal, Left, Before);
  EXPECT_EQ(R.Done.size(), 2) << R.Failed.join('\n').toStdString();
  EXPECT_TRUE(R.Failed.isEmpty()) << R.Failed.join('\n').toStdString();
}

// A kill while several files are in flight: the pool holds the first file past the kernel's answer, so no row is
// booked while the other threads share the files after it, and the program ends once six files are shared. Every
// file the kernel shared (by filefrag) is named in the journal for the next start, as one that may share its
// storage; the next start's Undo leaves every file separate with its bytes and times.
TEST_P(ShareStorageTest, AKillWithFilesInFlightLeavesEveryFileThatMayShareInTheJournal) {
  LoopVolume V(GetParam(), 400);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  std::vector<PFileItem> Dups;
  for (std::uint32_t g = 1; g <= 10; ++g)
    Dups.push_back(ScannedPair(V.Root(), QString::number(g), RandomBytes(200000 + g, 40 + g), g).second);
  QHash<QString, QString> Before;
  for (const QString& F : QDir(V.Root()).entryList(QDir::Files)) Before[F] = Sha256Sum(V.Root() + "/" + F);
  const QString Journal = T.path("undo.journal");
  const pid_t Child = ::fork();
  if (Child == 0) {
    SetUndoJournalFile(Journal);
    std::atomic<int> Shared{0};
    SpaceActionHooks.Shared = [&](PFileItem It) {
      if (++Shared == 6) ::raise(SIGKILL);
      if (It == Dups[0]) ::pause();  // holds the first row: nothing is booked
    };
    TShareRun Run;
    ShareDuplicatesStorage(E, Dups, Batch, History, Run, nullptr);
    ::_exit(1);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status));
  for (const QString& F : QDir(V.Root()).entryList(QDir::Files))
    EXPECT_EQ(Sha256Sum(V.Root() + "/" + F), Before.value(F)) << F.toStdString();
  const std::vector<TJournalEntry> Left = ReadUndoJournal(Journal);
  QSet<QString> Named;
  for (const TJournalEntry& L : Left) {
    EXPECT_EQ(L.Action, faShareStorage);
    EXPECT_FALSE(CanPutBack(L));
    Named << QFile::decodeName(L.Place);
  }
  EXPECT_TRUE(JournalEntryLines(Left).join('\n').contains("may share storage with"));
  int SharedNow = 0;
  for (PFileItem d : Dups)
    if (ShownShared(d->FullName())) {
      ++SharedNow;
      EXPECT_TRUE(Named.contains(d->FullName())) << d->FullName().toStdString() << " shares, unnamed";
    }
  EXPECT_GE(SharedNow, 6);

  const TJournalRestore R = SeparateAtTheNextStart(V.Root(), Journal, Left, Before);
  EXPECT_EQ(int(R.Done.size()), int(Left.size())) << R.Failed.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Volumes, ShareStorageTest, ::testing::Values("xfs", "btrfs"));

// Where the file system cannot share blocks (ext4 here), the row is refused with that reason before anything is
// tried.
TEST_F(SpaceActionsTest, ShareStorageIsRefusedWhereTheFileSystemCannotShare) {
  LoopVolume V("ext4", 64);
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  auto [o, d] = ScannedPair(V.Root(), "e.bin", RandomBytes(100000, 9));
  const QString stat = StatOf(d->FullName());
  TShareRun Run;
  ShareDuplicateStorage(E, d, Batch, History, Run);
  EXPECT_FALSE(d->fProcessed);
  EXPECT_TRUE(GetLastActionErrorText().contains("cannot share storage")) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(StatOf(d->FullName()), stat);
}
