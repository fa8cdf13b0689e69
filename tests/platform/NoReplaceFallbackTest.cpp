// Naming without replacing on a volume that has neither a no-replace rename nor hard links nor unnamed files (FAT
// through a user-space driver), played on any file system by the naming seam; and the journal of leftovers that
// lets the next start remove what an interrupted action left beside the user's files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/zuqFileCopy.h"
#include "platform/zuqLeftovers.h"
#include "platform/zuqTrash.h"
#include "support/TestEnv.h"

using namespace twinlark::platform;
using twinlark::test::TempTree;

namespace {

QByteArray N(const QString& P) { return QFile::encodeName(P); }

bool Exists(const QByteArray& P) {
  struct stat St {};
  return ::lstat(P.constData(), &St) == 0;
}

QByteArray Read(const QByteArray& P) {
  QFile F(QFile::decodeName(P));
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
}

// Every entry of Folder, hidden ones too.
QStringList Entries(const QString& Folder) {
  return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The volume without a no-replace rename, hard links or unnamed files, for as long as the object lives.
struct TNoNamingVolume {
  TNoNamingVolume() {
    NamingCalls().RenameNoReplace = [](const char*, const char*) {
      errno = EINVAL;
      return -1;
    };
    NamingCalls().Link = [](int, const char*, int, const char*, int) {
      errno = EPERM;
      return -1;
    };
    NamingCalls().OpenUnnamed = [](int, int, unsigned) {
      errno = EOPNOTSUPP;
      return -1;
    };
  }
  ~TNoNamingVolume() { ResetNamingCalls(); }
};

}  // namespace

// Renames and copies still never replace a name, and leave no placeholder or partial file behind, whether they
// succeed or are refused.
TEST(NoReplaceFallback, RenameAndCopyKeepTheNoReplacePromise) {
  TempTree T;
  SetLeftoverJournalFolder(T.mkdir("journal"));
  TNoNamingVolume Volume;
  T.write("src/a.bin", "alpha");
  T.write("src/b.bin", "beta");
  T.write("src/c.bin", "gamma");
  T.write("dst/taken.bin", "someone's");
  T.mkdir("src/folder");

  EXPECT_EQ(RenameNoReplace(N(T.path("src/a.bin")), N(T.path("dst/a.bin"))), 0);
  EXPECT_EQ(Read(N(T.path("dst/a.bin"))), "alpha");
  EXPECT_FALSE(Exists(N(T.path("src/a.bin"))));
  EXPECT_EQ(RenameNoReplace(N(T.path("src/b.bin")), N(T.path("dst/taken.bin"))), EEXIST);
  EXPECT_EQ(Read(N(T.path("dst/taken.bin"))), "someone's");
  EXPECT_EQ(Read(N(T.path("src/b.bin"))), "beta");
  // A folder cannot go over a placeholder file: the link's refusal is told and nothing is made.
  EXPECT_EQ(RenameNoReplace(N(T.path("src/folder")), N(T.path("dst/folder"))), EPERM);
  EXPECT_FALSE(Exists(N(T.path("dst/folder"))));

  EXPECT_EQ(CopyFileNoReplace(N(T.path("src/c.bin")), N(T.path("dst/c.bin"))), 0);
  EXPECT_EQ(Read(N(T.path("dst/c.bin"))), "gamma");
  EXPECT_EQ(CopyFileNoReplace(N(T.path("src/c.bin")), N(T.path("dst/taken.bin"))), EEXIST);
  EXPECT_EQ(Read(N(T.path("dst/taken.bin"))), "someone's");
  // A source that is gone: nothing is made.
  EXPECT_EQ(CopyFileNoReplace(N(T.path("src/gone.bin")), N(T.path("dst/gone.bin"))), ENOENT);
  EXPECT_EQ(Entries(T.path("dst")), QStringList({"a.bin", "c.bin", "taken.bin"}));
  for (const QString& J : Entries(T.path("journal")))  // nothing in flight
    EXPECT_EQ(Read(N(T.path("journal/" + J))), QByteArray());
  SetLeftoverJournalFolder(QString());
}

// A program that ended without striking its notes off: the next start removes what is certainly its own (a partial
// copy, an empty placeholder, the empty folders it made) and leaves what is no longer (a placeholder someone wrote
// into, a folder that holds a file, a partial-looking file it never noted). A journal still locked by a running
// program is not touched.
TEST(Leftovers, WhatAnEndedProgramLeftIsRemovedAtTheNextStart) {
  TempTree T;
  const QString Journals = T.mkdir("journal");
  SetLeftoverJournalFolder(Journals);
  const QString D = T.mkdir("dest");
  T.write("dest/.twinlark-notour", "not noted");
  int Pipe[2], Ready[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  ASSERT_EQ(::pipe(Ready), 0);
  const pid_t Ended = ::fork();
  ASSERT_GE(Ended, 0);
  if (Ended == 0) {
    const auto Note = [](TLeftoverKind K, const QString& P) { NoteLeftover(K, N(P)); };
    QFile(D + "/.twinlark-AbC123").open(QIODevice::WriteOnly);
    Note(TLeftoverKind::PartialCopy, D + "/.twinlark-AbC123");
    ::close(::open(N(D + "/p.bin").constData(), O_CREAT | O_EXCL | O_WRONLY, 0600));
    Note(TLeftoverKind::Placeholder, D + "/p.bin");
    ::close(::open(N(D + "/q.bin").constData(), O_CREAT | O_EXCL | O_WRONLY, 0600));
    Note(TLeftoverKind::Placeholder, D + "/q.bin");
    ::mkdir(N(D + "/made").constData(), 0777);
    Note(TLeftoverKind::Folder, D + "/made");
    ::mkdir(N(D + "/made/sub").constData(), 0777);
    Note(TLeftoverKind::Folder, D + "/made/sub");
    ::mkdir(N(D + "/full").constData(), 0777);
    Note(TLeftoverKind::Folder, D + "/full");
    Note(TLeftoverKind::PartialCopy, D + "/.twinlark-never");  // noted, never made
    ::_exit(0);  // as a kill would end it: no note struck off
  }
  const pid_t Running = ::fork();
  ASSERT_GE(Running, 0);
  if (Running == 0) {
    ::close(::open(N(D + "/r.bin").constData(), O_CREAT | O_EXCL | O_WRONLY, 0600));
    NoteLeftover(TLeftoverKind::Placeholder, N(D + "/r.bin"));
    ::close(Pipe[1]);
    // Noted: the clean-up may look now.
    ::close(Ready[0]);
    while (::write(Ready[1], "!", 1) < 0 && errno == EINTR) {
    }
    char C;
    while (::read(Pipe[0], &C, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(Pipe[0]);
  int Status = 0;
  ASSERT_EQ(::waitpid(Ended, &Status, 0), Ended);
  T.write("dest/q.bin", "the user's now");
  T.write("dest/full/kept.txt", "a file");
  ::close(Ready[1]);
  char Noted = 0;
  while (::read(Ready[0], &Noted, 1) < 0 && errno == EINTR) {
  }
  ::close(Ready[0]);
  ASSERT_EQ(Noted, '!') << "the running program noted its placeholder";

  const QList<TLeftoverRemoved> Removed = CleanUpLeftovers();
  QStringList Told;
  for (const TLeftoverRemoved& R : Removed) Told << QString(QChar(char(R.Kind))) + " " + QFile::decodeName(R.Path);
  EXPECT_EQ(Told, QStringList({"D " + D + "/made/sub", "D " + D + "/made", "P " + D + "/p.bin",
                               "T " + D + "/.twinlark-AbC123"}));
  EXPECT_EQ(Entries(D), QStringList({".twinlark-notour", "full", "q.bin", "r.bin"}));
  EXPECT_EQ(Read(N(D + "/q.bin")), "the user's now");
  EXPECT_EQ(Entries(Journals).size(), 1);  // the running program's

  ::close(Pipe[1]);  // the running one ends, as killed, without striking its note off
  ASSERT_EQ(::waitpid(Running, &Status, 0), Running);
  EXPECT_EQ(CleanUpLeftovers().size(), 1);
  EXPECT_FALSE(Exists(N(D + "/r.bin")));
  EXPECT_EQ(Entries(Journals), QStringList());
  SetLeftoverJournalFolder(QString());
}

// A stick that is not plugged in at the next start: what an interrupted move left on it (a partial copy, a
// placeholder at its root) stays noted while its mount folder is an empty folder of another volume, and is removed
// once the stick is mounted again.
TEST(Leftovers, WhatIsLeftOnAVolumeNotMountedIsRemovedOnceItIsBack) {
  TempTree T;
  const QString Image = T.path("stick.img"), Stick = T.mkdir("stick");
  if (QProcess::execute("mke2fs", {"-q", "-F", "-t", "ext2", Image, "2048"}) != 0)
    GTEST_SKIP() << "mke2fs cannot make an image";
  const auto Mount = [&] { return QProcess::execute("mount", {"-o", "loop", Image, Stick}) == 0; };
  if (!Mount()) GTEST_SKIP() << "cannot loop-mount an image here";
  struct TUnmount {
    QByteArray Folder;
    ~TUnmount() { ::umount2(Folder.constData(), MNT_DETACH); }
  } Unmount{N(Stick)};
  const QString Journals = T.mkdir("journal");
  SetLeftoverJournalFolder(Journals);
  const QByteArray Partial = N(Stick + "/.twinlark-XyZ123"), Placeholder = N(Stick + "/song.mp3");
  NoteLeftover(TLeftoverKind::PartialCopy, Partial);
  {
    QFile F(QFile::decodeName(Partial));
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(QByteArray(100000, 'p'));
  }
  ::close(::open(Placeholder.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600));
  NoteLeftover(TLeftoverKind::Placeholder, Placeholder);
  // This process lets its journal go, as an ended one does.
  SetLeftoverJournalFolder(T.mkdir("other"));
  SetLeftoverJournalFolder(Journals);
  ASSERT_EQ(QProcess::execute("umount", {Stick}), 0);

  QList<TLeftoverRemoved> Waiting;
  EXPECT_TRUE(CleanUpLeftovers(&Waiting).isEmpty());
  EXPECT_EQ(Waiting.size(), 2);
  ASSERT_TRUE(Mount());
  EXPECT_TRUE(Exists(Partial));
  const QList<TLeftoverRemoved> Removed = CleanUpLeftovers();
  EXPECT_EQ(Removed.size(), 2);
  EXPECT_FALSE(Exists(Partial));
  EXPECT_FALSE(Exists(Placeholder));
  EXPECT_EQ(Entries(Journals), QStringList());
  SetLeftoverJournalFolder(QString());
}

// A program killed between the trash record and the file's move into the trash: the record names a file the trash
// never got (a desktop lists it, and restoring it finds nothing). The next start removes that record; a record
// whose file did reach the trash stays, with its file.
TEST(Leftovers, ATrashRecordWhoseFileNeverWentIsRemovedAtTheNextStart) {
  TempTree T;
  const QString Journals = T.mkdir("journal");
  SetLeftoverJournalFolder(Journals);
  const QByteArray Stays = N(T.root()) + "/stays.bin";
  const QByteArray Went = N(T.root()) + "/went.bin";
  ::close(::open(Stays.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600));
  ::close(::open(Went.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600));
  const QByteArray Info = HomeTrashFolder() + "/info/";
  const pid_t Killed = ::fork();
  ASSERT_GE(Killed, 0);
  if (Killed == 0) {
    // The first file goes to the trash; the kill comes as the second one's record is written.
    if (!MoveToTrash(Went).Ok) ::_exit(2);
    MoveToTrash(Stays, [](const QByteArray&) { ::raise(SIGKILL); });
    ::_exit(3);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Killed, &Status, 0), Killed);
  ASSERT_TRUE(WIFSIGNALED(Status)) << "the child ended with " << Status;
  ASSERT_TRUE(Exists(Info + "stays.bin.trashinfo"));
  ASSERT_TRUE(Exists(Stays));

  const QList<TLeftoverRemoved> Removed = CleanUpLeftovers();
  ASSERT_EQ(Removed.size(), 1);
  EXPECT_EQ(Removed[0].Kind, TLeftoverKind::TrashRecord);
  EXPECT_EQ(Removed[0].Path, Info + "stays.bin.trashinfo");
  EXPECT_FALSE(Exists(Info + "stays.bin.trashinfo"));
  EXPECT_TRUE(Exists(Stays));
  EXPECT_TRUE(Exists(Info + "went.bin.trashinfo"));
  EXPECT_TRUE(Exists(HomeTrashFolder() + "/files/went.bin"));
  EXPECT_EQ(Entries(Journals), QStringList());
  SetLeftoverJournalFolder(QString());
}
