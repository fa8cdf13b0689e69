// Undo of a batch on real temporary trees: every action and its undo, the refusals that keep files safe, the
// messages of the run and the retry loop of the undo command.
#include "FileActionsFixture.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

#include <sys/mount.h>
#include <sys/resource.h>

#include "engine/zuqUndoJournal.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqTrash.h"
#include "support/CrcForge.h"
#include "support/SmallDisk.h"

namespace {

// A move whose program is killed the moment the file's new name appears: the seam renames, then reads the journal
// as the next start would.
QString gJournal;
std::vector<TJournalEntry> gSeenAtRename;
int (*gRename)(const char*, const char*) = nullptr;
int RenameThenLook(const char* From, const char* To) {
  const int R = gRename(From, To);
  if (R == 0 && gSeenAtRename.empty()) gSeenAtRename = ReadUndoJournal(gJournal);
  return R;
}

struct TShown {
  int Infos = 0;
  QString Info;
  int Logs = 0;
  QString Status;
  QStringList Lines;
};

}  // namespace

class UndoTest : public FileActionsTest {
 protected:
  void SetUp() override {
    FileActionsTest::SetUp();
    UndoHooks.ShowInformation = [this](const QString& Text) {
      ++Shown.Infos;
      Shown.Info = Text;
      EXPECT_TRUE(Text.startsWith("Action completed successfully!")) << Text.toStdString();
    };
    UndoHooks.ShowUndoErrorLog = [this](const QString& Status, const QStringList& Lines) {
      ++Shown.Logs;
      Shown.Status = Status;
      Shown.Lines = Lines;
      return 1;
    };
  }
  // Undoes the last batch as the main window's undo command does.
  void Undo() { UndoLastBatch(E, History); }

  TShown Shown;
};

TEST_F(UndoTest, TrashIsRestoredFromTheRecordedEntry) {
  auto [o, d] = AddPair("a/t.txt", "b/t.txt", "trash me");
  SetMTime(T.path("b/t.txt"), 1100000000);
  d->Modified = TimespecToDateTime({1100000000, 0});
  ASSERT_TRUE(DeleteDuplicate(E, d, false, Batch, History));
  TItemActionRecord rec;
  ASSERT_TRUE(FindItemActionRecord(d, rec));
  const QString info = QFile::decodeName(twinlark::platform::HomeTrashFolder()) + "/info/" +
                       QFileInfo(QFile::decodeName(rec.TrashedPath)).fileName() + ".trashinfo";
  EXPECT_TRUE(Exists(info));
  // The original is changed meanwhile: the file must come from the trash, not from a copy of the original.
  T.write("a/t.txt", "different");

  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_EQ(Read(T.path("b/t.txt")), "trash me");
  EXPECT_EQ(MTime(T.path("b/t.txt")), 1100000000);
  EXPECT_FALSE(Exists(QFile::decodeName(rec.TrashedPath)));
  EXPECT_FALSE(Exists(info));
  EXPECT_FALSE(d->fProcessed);
  EXPECT_EQ(d->ActionGroup, 0);
  EXPECT_EQ(d->ActionType, faNone);
  EXPECT_TRUE(d->TargetPath.isEmpty());
  EXPECT_EQ(d->PFileTimes, nullptr);
  EXPECT_FALSE(d->Recycled);
  EXPECT_EQ(History.ActionNo, 0);
  EXPECT_TRUE(History.ActionTimes.empty());
}

TEST_F(UndoTest, TrashRestoredByHandSucceedsWithoutTheTrash) {
  auto [o, d] = AddPair("a/t.txt", "b/t.txt", "x");
  SetMTime(T.path("b/t.txt"), 1100000000);
  d->Modified = TimespecToDateTime({1100000000, 0});
  ASSERT_TRUE(DeleteDuplicate(E, d, false, Batch, History));
  TItemActionRecord rec;
  ASSERT_TRUE(FindItemActionRecord(d, rec));
  T.write("b/t.txt", "x");  // the user put it back
  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_TRUE(Exists(QFile::decodeName(rec.TrashedPath)));  // the trash was not touched
  EXPECT_EQ(MTime(T.path("b/t.txt")), 1100000000);           // the saved dates were restored
}

TEST_F(UndoTest, PermanentDeleteIsRecreatedFromTheOriginalOnlyWhenSafe) {
  auto [o1, d1] = AddPair("a/1.txt", "b/1.txt", "one", 1);
  auto [o2, d2] = AddPair("a/2.txt", "b/2.txt", "two", 2);
  auto [o3, d3] = AddPair("a/3.txt", "b/3.txt", "333", 3);
  d3->CRC32 = 0x12345678;  // a checksum the original no longer has
  d3->CRC32Valid = true;
  for (PFileItem d : {d1, d2, d3}) ASSERT_TRUE(DeleteDuplicate(E, d, true, Batch, History));
  ASSERT_TRUE(QFile::remove(T.path("a/2.txt")));  // the original went away meanwhile
  Undo();
  EXPECT_EQ(Read(T.path("b/1.txt")), "one");
  EXPECT_FALSE(Exists(T.path("b/2.txt")));
  EXPECT_FALSE(Exists(T.path("b/3.txt")));
  EXPECT_EQ(Shown.Logs, 1);
  EXPECT_EQ(Shown.Status,
            "Action completed with the following warnings:\n2 items of 3 were not restored. View error log");
  EXPECT_EQ(Shown.Lines, (QStringList{T.path("b/2.txt") + " -> Original file does not exist",
                                      T.path("b/3.txt") + " -> The original file has changed since the scan"}));
  EXPECT_FALSE(d1->fProcessed);
  EXPECT_TRUE(d2->fProcessed);  // failed items keep their batch
  EXPECT_EQ(d2->ActionGroup, 1);
}

// After a permanent delete or a link, the original was replaced by another file, or rewritten in place, with the
// same size, modification time and CRC-32 but other bytes: undo would make the removed file again from bytes it
// never held, so it refuses and says why.
TEST_F(UndoTest, OriginalSwappedForAForgedSameChecksumFileIsNotCopied) {
  enum class TSwap { NewFile, InPlace };
  struct TRow {
    const char* Name;
    bool Link;
    TSwap Swap;
  };
  const TRow Rows[] = {{"del-new", false, TSwap::NewFile},
                       {"del-inplace", false, TSwap::InPlace},
                       {"link-new", true, TSwap::NewFile},
                       {"link-inplace", true, TSwap::InPlace}};
  std::uint32_t Seed = 1;
  for (const TRow& R : Rows) WritePair(QStringLiteral("u/a/%1").arg(R.Name), QStringLiteral("u/b/%1").arg(R.Name),
                                       twinlark::test::RandomBytes(2000, Seed++));
  ScanAndLeaveOldest({"u"});
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Name);
    PFileItem d = Find(QStringLiteral("u/b/%1").arg(R.Name));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->fSelected);
    if (R.Link)
      ReplaceDuplicateWithLink(E, d, Batch, History);
    else
      ASSERT_TRUE(DeleteDuplicate(E, d, true, Batch, History));
    ASSERT_TRUE(d->fProcessed);
  }
  QStringList Expected;
  for (const TRow& R : Rows) {
    const QString Orig = T.path(QStringLiteral("u/a/%1").arg(R.Name));
    const QByteArray Now = Read(Orig);
    QByteArray Other = twinlark::test::RandomBytes(Now.size(), 100 + Seed++);
    Other = twinlark::test::ForgeCrc32(Other, Other.size() - 4, twinlark::test::Crc32Of(Now));
    if (R.Swap == TSwap::NewFile)
      ReplaceKeepingTimes(Orig, Other);
    else
      RewriteInPlaceKeepingTimes(Orig, Other);
    Expected << T.path(QStringLiteral("u/b/%1").arg(R.Name)) + " -> The original file has changed since the scan";
  }
  Undo();
  EXPECT_EQ(Shown.Infos, 0);
  QStringList Lines = Shown.Lines;
  Lines.sort();
  Expected.sort();
  EXPECT_EQ(Lines, Expected);
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Name);
    const QString Place = T.path(QStringLiteral("u/b/%1").arg(R.Name));
    if (R.Link)
      EXPECT_TRUE(IsLink(Place));
    else
      EXPECT_FALSE(Exists(Place));
  }
}

TEST_F(UndoTest, ContentIsNotRecreatedInNameOnlyMode) {
  auto [o, d] = AddPair("a/n.txt", "b/n.txt", "same name, maybe not same bytes");
  ASSERT_TRUE(DeleteDuplicate(E, d, true, Batch, History));
  Settings.SetComparisonMode(2);
  E->fCompareMode = 2;
  Undo();
  EXPECT_FALSE(Exists(T.path("b/n.txt")));
  ASSERT_EQ(Shown.Lines.size(), 1);
  EXPECT_TRUE(Shown.Lines[0].contains("cannot be re-created"));
}

TEST_F(UndoTest, MoveGoesBackAndRemovesOnlyFoldersOfTheBatch) {
  auto [o, d] = AddPair("music/a.txt", "music/rock/b.txt", "tune");
  T.mkdir("backup/old");  // existed before the batch
  Batch.BatchTime = NowDateTime();
  ASSERT_TRUE(MoveDuplicate(E, d, T.path("backup"), true, Batch, History));
  const QString moved = T.path("backup") + T.path("music/rock/b.txt");
  ASSERT_TRUE(Exists(moved));
  twinlark::platform::TFileTimes t;
  twinlark::platform::ReadFileTimes(QFile::encodeName(T.path("backup")), t, false);

  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_EQ(Read(T.path("music/rock/b.txt")), "tune");
  EXPECT_FALSE(Exists(moved));
  EXPECT_TRUE(Exists(T.path("backup/old")));
  EXPECT_TRUE(Exists(T.path("backup")));
  if (!t.HasBirth) GTEST_SKIP() << "the file system keeps no creation times";
  EXPECT_FALSE(Exists(T.path("backup") + T.root()));  // the folders the batch made are gone
}

// The file system stamps a new folder from a coarse clock, so a folder made by the batch may look older than the
// batch itself (here the batch's clock is set ahead to show it every time): the folders the batch made are known
// from its record, and those left empty go, whatever their dates.
TEST_F(UndoTest, MoveRemovesTheFoldersItMadeWhateverTheirDates) {
  auto [o1, d1] = AddPair("music/a.txt", "music/rock/b.txt", "tune", 1);
  auto [o2, d2] = AddPair("music/c.txt", "music/rock/d.txt", "song", 2);
  T.mkdir("backup/old");  // existed before the batch
  Batch.BatchTime = NowDateTime() + 2.0 / 86400.0;
  ASSERT_TRUE(MoveDuplicate(E, d1, T.path("backup"), true, Batch, History));
  ASSERT_TRUE(MoveDuplicate(E, d2, T.path("backup"), true, Batch, History));
  ASSERT_TRUE(Exists(T.path("backup") + T.path("music/rock/d.txt")));

  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_EQ(Read(T.path("music/rock/b.txt")), "tune");
  EXPECT_EQ(Read(T.path("music/rock/d.txt")), "song");
  EXPECT_FALSE(Exists(T.path("backup") + T.root()));
  EXPECT_FALSE(Exists(T.path("backup") + "/" + T.root().section('/', 1, 1)));
  EXPECT_TRUE(Exists(T.path("backup/old")));
}

// A move needs no write permission on the file: a read-only file keeps its mode there and back.
TEST_F(UndoTest, ReadOnlyFileKeepsItsModeThroughMoveAndUndo) {
  auto [o, d] = AddPair("a/ro.txt", "b/ro.txt", "read only");
  ASSERT_EQ(::chmod(QFile::encodeName(T.path("b/ro.txt")).constData(), 0440), 0);
  ASSERT_TRUE(MoveDuplicate(E, d, T.mkdir("dest"), false, Batch, History));
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(Mode(T.path("dest/ro.txt")), 0440u);
  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_EQ(Read(T.path("b/ro.txt")), "read only");
  EXPECT_EQ(Mode(T.path("b/ro.txt")), 0440u);
}

// Another file took the trashed file's place: the trashed file is not back, and undo says so.
TEST_F(UndoTest, TrashIsNotRestoredWhileAnotherFileHoldsThePlace) {
  auto [o, d] = AddPair("a/t.txt", "b/t.txt", "trash me");
  ASSERT_TRUE(DeleteDuplicate(E, d, false, Batch, History));
  TItemActionRecord rec;
  ASSERT_TRUE(FindItemActionRecord(d, rec));
  T.write("b/t.txt", "newcomer");
  Undo();
  EXPECT_EQ(Shown.Infos, 0);
  EXPECT_EQ(Shown.Logs, 1);
  EXPECT_TRUE(Shown.Status.contains("1 item of 1 was not restored.")) << Shown.Status.toStdString();
  ASSERT_EQ(Shown.Lines.size(), 1);
  EXPECT_TRUE(Shown.Lines[0].startsWith(T.path("b/t.txt") + " -> "));
  EXPECT_EQ(Read(T.path("b/t.txt")), "newcomer");
  EXPECT_EQ(Read(QFile::decodeName(rec.TrashedPath)), "trash me");
  EXPECT_TRUE(d->fProcessed);
}

TEST_F(UndoTest, MoveBackNeverReplacesANewFile) {
  auto [o, d] = AddPair("a/m.txt", "b/m.txt", "moved");
  T.mkdir("dest");
  ASSERT_TRUE(MoveDuplicate(E, d, T.path("dest"), false, Batch, History));
  T.write("b/m.txt", "newcomer");
  Undo();
  EXPECT_EQ(Read(T.path("b/m.txt")), "newcomer");
  EXPECT_EQ(Read(T.path("dest/m.txt")), "moved");
  ASSERT_EQ(Shown.Lines.size(), 1);
  EXPECT_EQ(Shown.Lines[0], T.path("b/m.txt") + " -> File exists");
  EXPECT_TRUE(Shown.Status.contains("1 item of 1 was not moved back."));
}

// The moved file was removed at the destination by hand: its undo fails with the reason, and the folders the move
// made for it, empty now, go all the same.
TEST_F(UndoTest, MoveWhoseFileIsGoneStillTakesItsEmptyFoldersAway) {
  auto [o, d] = AddPair("a/m.txt", "b/m.txt", "moved");
  T.mkdir("dest");
  ASSERT_TRUE(MoveDuplicate(E, d, T.path("dest"), true, Batch, History));
  ASSERT_TRUE(QFile::remove(T.path("dest") + T.path("b/m.txt")));
  Undo();
  ASSERT_EQ(Shown.Lines.size(), 1);
  EXPECT_EQ(Shown.Lines[0], T.path("b/m.txt") + " -> Source file does not exist");
  EXPECT_TRUE(QDir(T.path("dest")).isEmpty());
}

TEST_F(UndoTest, RenameGoesBack) {
  auto [o, d] = AddPair("a/song.mp3", "b/song.mp3", "s");
  RenameDuplicate(E, d, "_dup", false, false, Batch, History);
  ASSERT_TRUE(d->fProcessed);
  ASSERT_TRUE(Exists(T.path("b/song_dup.mp3")));
  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_TRUE(Exists(T.path("b/song.mp3")));
  EXPECT_FALSE(Exists(T.path("b/song_dup.mp3")));
  // The renamed file gone meanwhile.
  NewRun();
  RenameDuplicate(E, d, "_dup", false, false, Batch, History);
  QFile::remove(T.path("b/song_dup.mp3"));
  Undo();
  ASSERT_EQ(Shown.Lines.size(), 1);
  EXPECT_EQ(Shown.Lines[0], T.path("b/song.mp3") + " -> Source file does not exist");
  EXPECT_TRUE(Shown.Status.contains("1 item of 1 was not renamed."));
}

TEST_F(UndoTest, LinkIsReplacedByACopyOfTheOriginal) {
  auto [o, d] = AddPair("a/o.bin", "b/d.bin", "payload");
  SetMTime(T.path("b/d.bin"), 1150000000);
  d->Modified = TimespecToDateTime({1150000000, 0});
  ReplaceDuplicateWithLink(E, d, Batch, History);
  ASSERT_TRUE(IsLink(T.path("b/d.bin")));
  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_FALSE(IsLink(T.path("b/d.bin")));
  EXPECT_EQ(Read(T.path("b/d.bin")), "payload");
  EXPECT_EQ(MTime(T.path("b/d.bin")), 1150000000);
  EXPECT_EQ(Read(T.path("a/o.bin")), "payload");
}

TEST_F(UndoTest, LinkReplacedByARealFileIsLeftAlone) {
  auto [o, d] = AddPair("a/o.bin", "b/d.bin", "payload");
  ReplaceDuplicateWithLink(E, d, Batch, History);
  ASSERT_TRUE(IsLink(T.path("b/d.bin")));
  ASSERT_TRUE(QFile::remove(T.path("b/d.bin")));
  T.write("b/d.bin", "the user's new file");
  Undo();
  EXPECT_EQ(Read(T.path("b/d.bin")), "the user's new file");
  ASSERT_EQ(Shown.Lines.size(), 1);
  EXPECT_TRUE(Shown.Lines[0].startsWith(T.path("b/d.bin") + " -> The symbolic link was replaced"));
  EXPECT_TRUE(Shown.Status.contains("1 item of 1 was not restored."));
  // A link that now points elsewhere is not ours either.
  ASSERT_TRUE(QFile::remove(T.path("b/d.bin")));
  ASSERT_TRUE(QFile::link(T.path("a/elsewhere"), T.path("b/d.bin")));
  Shown = TShown();
  History.ActionNo = 1;
  History.ActionTimes = {Batch.BatchTime};
  Undo();
  EXPECT_TRUE(IsLink(T.path("b/d.bin")));
  EXPECT_EQ(Shown.Lines.size(), 1);
}

// The copy that takes the link's place fails (here: the file size limit of the process): the link is put back, so
// the duplicate's place still leads to the contents and a later retry can succeed.
TEST_F(UndoTest, LinkStaysWhenItsCopyCannotBeWritten) {
  const QByteArray data = twinlark::test::RandomBytes(1 << 20, 5);
  auto [o, d] = AddPair("a/o.bin", "b/d.bin", data);
  ReplaceDuplicateWithLink(E, d, Batch, History);
  ASSERT_TRUE(IsLink(T.path("b/d.bin")));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool done = E->UndoAction(1, 1, History.ActionTimes[0]);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(done);
  EXPECT_EQ(Shown.Logs, 1);
  EXPECT_TRUE(d->fProcessed);
  EXPECT_TRUE(IsLink(T.path("b/d.bin")));
  EXPECT_EQ(Read(T.path("b/d.bin")), data);
  EXPECT_EQ(QDir(T.path("b")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
  // With room again the retry brings the file back.
  Shown = TShown();
  Undo();
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_FALSE(IsLink(T.path("b/d.bin")));
  EXPECT_EQ(Read(T.path("b/d.bin")), data);
}

TEST_F(UndoTest, RetryRunsAgainWithTheItemsLeft) {
  auto [o1, d1] = AddPair("a/1.txt", "b/1.txt", "one", 1);
  auto [o2, d2] = AddPair("a/2.txt", "b/2.txt", "two", 2);
  for (PFileItem d : {d1, d2}) ASSERT_TRUE(DeleteDuplicate(E, d, true, Batch, History));
  const QByteArray keep = Read(T.path("a/2.txt"));
  ASSERT_TRUE(QFile::remove(T.path("a/2.txt")));
  std::vector<int> totals;
  UndoHooks.ShowUndoErrorLog = [&](const QString& Status, const QStringList&) {
    totals.push_back(Status.contains(" of 2 w") ? 2 : 1);  // "... of 2 was/were not restored."
    if (totals.size() == 1) T.write("a/2.txt", keep);  // the user brings the original back, then retries
    return totals.size() == 1 ? 4 : 1;
  };
  Settings.ShowConfMessages = true;
  QString asked;
  UndoHooks.ConfirmUndo = [&](const QString& Text) {
    asked = Text;
    return true;
  };
  Undo();
  EXPECT_EQ(asked, "You are about to UNDO the following action:\nDelete 2 items permanently.\n\nDo you want to proceed?");
  EXPECT_EQ(totals, std::vector<int>{2});  // the retry found the one item left and restored it
  EXPECT_EQ(Shown.Infos, 1);
  EXPECT_EQ(Read(T.path("b/2.txt")), "two");
  EXPECT_EQ(History.ActionNo, 0);
}

TEST_F(UndoTest, DeclinedOrEmptyUndoChangesNothing) {
  auto [o, d] = AddPair("a/1.txt", "b/1.txt", "one");
  ASSERT_TRUE(DeleteDuplicate(E, d, true, Batch, History));
  Settings.ShowConfMessages = true;
  UndoHooks.ConfirmUndo = [](const QString&) { return false; };
  EXPECT_FALSE(UndoLastBatch(E, History));
  EXPECT_EQ(History.ActionNo, 1);
  EXPECT_FALSE(Exists(T.path("b/1.txt")));
  TActionHistory none;
  EXPECT_FALSE(UndoLastBatch(E, none));
  int count = -1;
  TFileItemAction type = faDelete;
  E->GetActionInfo(7, count, type);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(type, faNone);
}

// A move to another file system keeps the hard links among the files it moves, and its undo joins the names again:
// two names moved together come back as two names of one file, and names whose other name stayed (here the
// group's original) come back as names of that file instead of a second copy. The folders made for a file whose
// move failed are not left behind.
TEST_F(UndoTest, MoveToAnotherFileSystemAndBackKeepsHardLinks) {
  struct stat shmSt {}, treeSt {};
  if (::stat("/dev/shm", &shmSt) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
  ::stat(QFile::encodeName(T.root()).constData(), &treeSt);
  if (shmSt.st_dev == treeSt.st_dev) GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
  const QString dest = QStringLiteral("/dev/shm/twinlark-undo-%1").arg(::getpid());
  QDir().mkpath(dest);
  const auto inode = [](const QString& P) {
    struct stat st {};
    return ::lstat(QFile::encodeName(P).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const auto names = [](const QString& P) {
    struct stat st {};
    return ::lstat(QFile::encodeName(P).constData(), &st) == 0 ? st.st_nlink : nlink_t(0);
  };
  const auto link = [this](const char* From, const char* To) {
    ASSERT_EQ(::link(QFile::encodeName(T.path(From)).constData(), QFile::encodeName(T.path(To)).constData()), 0);
  };
  const auto item = [this](const char* Rel, std::uint32_t Group, bool Selected) {
    PFileItem it = AddFile(T.path(Rel), Group, Selected);
    twinlark::platform::TFileIdentity id;
    twinlark::platform::ReadFileIdentity(QFile::encodeName(T.path(Rel)), id);
    it->Identity = id;
    return it;
  };
  T.write("a/x.txt", "kept name");
  T.mkdir("b");
  T.mkdir("g");
  link("a/x.txt", "b/x.txt");
  link("a/x.txt", "g/x.txt");
  T.write("d/y.txt", "two names");
  T.write("c/y.txt", "two names");
  link("c/y.txt", "c/z.txt");
  T.write("e/w.txt", "first");
  T.write("f/w.txt", "first");
  item("a/x.txt", 1, false);
  PFileItem x = item("b/x.txt", 1, true);
  item("d/y.txt", 2, false);
  PFileItem y = item("c/y.txt", 2, true);
  PFileItem z = item("c/z.txt", 2, true);
  item("e/w.txt", 3, false);
  PFileItem w = item("f/w.txt", 3, true);
  PFileItem x2 = item("g/x.txt", 1, true);
  T.write("f/w.txt", "changed");  // no longer the file that was compared

  for (PFileItem it : {x, y, w, z, x2}) MoveDuplicate(E, it, dest, true, Batch, History);
  EXPECT_TRUE(x->fProcessed && y->fProcessed && z->fProcessed && x2->fProcessed);
  EXPECT_FALSE(w->fProcessed);
  const QString to = dest + T.root();
  EXPECT_EQ(Read(to + "/b/x.txt"), "kept name");
  EXPECT_EQ(inode(to + "/b/x.txt"), inode(to + "/g/x.txt"));
  EXPECT_EQ(names(to + "/b/x.txt"), 2u);
  EXPECT_EQ(names(T.path("a/x.txt")), 1u);
  EXPECT_EQ(inode(to + "/c/y.txt"), inode(to + "/c/z.txt"));
  EXPECT_EQ(names(to + "/c/y.txt"), 2u);
  EXPECT_FALSE(Exists(to + "/f"));  // made for w.txt, whose move failed

  Undo();
  EXPECT_EQ(Shown.Infos, 1) << Shown.Lines.join('\n').toStdString();
  EXPECT_EQ(inode(T.path("b/x.txt")), inode(T.path("a/x.txt")));
  EXPECT_EQ(inode(T.path("g/x.txt")), inode(T.path("a/x.txt")));
  EXPECT_EQ(names(T.path("a/x.txt")), 3u);
  EXPECT_EQ(inode(T.path("c/y.txt")), inode(T.path("c/z.txt")));
  EXPECT_EQ(names(T.path("c/y.txt")), 2u);
  EXPECT_EQ(Read(T.path("c/z.txt")), "two names");
  EXPECT_EQ(Read(T.path("f/w.txt")), "changed");
  EXPECT_FALSE(Exists(dest + "/" + T.root().section('/', 1, 1)));  // every folder the move made is gone
  QDir(dest).removeRecursively();
}

// The user empties the trash and trash-cli trashes another file from the same place, which takes the same name in
// the trash: that entry is not the program's (another file, another deletion date in its record). Undo leaves it in
// the trash and makes the duplicate again from its original.
TEST_F(UndoTest, AnotherFileTrashedLaterFromTheSamePlaceStaysInTheTrash) {
  const QString TrashPut = QStandardPaths::findExecutable(QStringLiteral("trash-put"));
  if (TrashPut.isEmpty()) GTEST_SKIP() << "trash-cli is not installed";
  auto [o, d] = AddPair("a/trashed-later.txt", "b/trashed-later.txt", "trash me");
  ASSERT_TRUE(DeleteDuplicate(E, d, false, Batch, History));
  TItemActionRecord rec;
  ASSERT_TRUE(FindItemActionRecord(d, rec));
  const QString Trashed = QFile::decodeName(rec.TrashedPath);
  const QString Info = QFileInfo(Trashed).absolutePath() + "/../info/" + QFileInfo(Trashed).fileName() + ".trashinfo";
  // Emptied, and another file of the same size trashed from the same place a second later.
  ASSERT_TRUE(QFile::remove(Trashed));
  ASSERT_TRUE(QFile::remove(Info));
  QThread::msleep(1100);
  T.write("b/trashed-later.txt", "OTHER me");
  ASSERT_EQ(QProcess::execute(TrashPut, {T.path("b/trashed-later.txt")}), 0);
  ASSERT_EQ(Read(Trashed), "OTHER me") << "trash-cli chose another name than " << Trashed.toStdString();

  Undo();
  EXPECT_EQ(Read(T.path("b/trashed-later.txt")), "trash me");  // made again from the original, and said so
  EXPECT_EQ(Shown.Info, "Action completed successfully!\n\n1 file was no longer in the trash; it was made again "
                        "from the kept copy.    ");
  EXPECT_EQ(Read(Trashed), "OTHER me");            // the user's other file stays in the trash, with its record
  EXPECT_TRUE(Exists(Info));
  EXPECT_FALSE(d->fProcessed);
}

// Another volume mounted over the folder a move put the file in, holding a copy with the same bytes and time: the
// Undo leaves that copy on its volume and says the file is not reachable now; once the volume is gone, Retry brings
// the very file back.
TEST_F(UndoTest, AVolumeMountedOverTheMovedFileIsNeverTakenForIt) {
  SetUndoJournalFile(T.path("undo.journal"));  // the window's record of its actions
  auto [o, d] = AddPair("a/kept.txt", "b/moved.txt", "the moved file");
  const QString Dest = T.mkdir("dest");
  ASSERT_TRUE(MoveDuplicate(E, d, Dest, false, Batch, History));
  const QString Moved = Dest + "/moved.txt";
  ASSERT_TRUE(Exists(Moved));
  ASSERT_EQ(QProcess::execute("cp", {"-p", Moved, T.path("copy.txt")}), 0);
  const QByteArray Folder = QFile::encodeName(Dest);
  if (::mount("tmpfs", Folder.constData(), "tmpfs", 0, "size=64k") != 0) {
    SetUndoJournalFile(QString());
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  ASSERT_EQ(QProcess::execute("cp", {"-p", T.path("copy.txt"), Moved}), 0);
  int Round = 0;
  UndoHooks.ShowUndoErrorLog = [&](const QString&, const QStringList& Lines) {
    ++Round;
    EXPECT_EQ(Lines.size(), 1);
    EXPECT_TRUE(Lines.value(0).contains(" -> not reachable now (" + Moved + ")")) << Lines.join('\n').toStdString();
    EXPECT_EQ(Read(Moved), "the moved file");  // the copy stays on its volume
    EXPECT_FALSE(Exists(T.path("b/moved.txt")));
    ::umount2(Folder.constData(), MNT_DETACH);
    return 4;  // Retry
  };
  Undo();
  ::umount2(Folder.constData(), MNT_DETACH);
  EXPECT_EQ(Round, 1);
  EXPECT_EQ(Read(T.path("b/moved.txt")), "the moved file");
  EXPECT_FALSE(Exists(Moved));
  DiscardUndoJournal();
  SetUndoJournalFile(QString());
}

// The folder a move took the file from is a mount that is gone when the Undo runs (a disk pulled out): nothing is
// made in the bare folder left behind; once the disk is back, Retry puts the file back onto it.
TEST_F(UndoTest, AnUndoWaitsForTheOldPlacesVolume) {
  SetUndoJournalFile(T.path("undo.journal"));
  const QString Real = T.mkdir("real");
  const QString Disk = T.mkdir("disk");
  const QByteArray On = QFile::encodeName(Disk);
  if (::mount(QFile::encodeName(Real).constData(), On.constData(), nullptr, MS_BIND, nullptr) != 0) {
    SetUndoJournalFile(QString());
    GTEST_SKIP() << "cannot mount here";
  }
  auto [o, d] = AddPair("a/kept.txt", "disk/moved.txt", "on the disk");
  ASSERT_TRUE(MoveDuplicate(E, d, T.mkdir("dest"), false, Batch, History));
  ASSERT_TRUE(Exists(T.path("dest/moved.txt")));
  ::umount2(On.constData(), MNT_DETACH);
  int Round = 0;
  UndoHooks.ShowUndoErrorLog = [&](const QString&, const QStringList& Lines) {
    ++Round;
    EXPECT_EQ(Lines.size(), 1);
    EXPECT_TRUE(Lines.value(0).contains(" -> not reachable now (" + T.path("disk/moved.txt") + ")"))
        << Lines.join('\n').toStdString();
    EXPECT_TRUE(QDir(Disk).isEmpty());  // nothing made under the bare folder
    EXPECT_EQ(::mount(QFile::encodeName(Real).constData(), On.constData(), nullptr, MS_BIND, nullptr), 0);
    return 4;  // Retry
  };
  Undo();
  ::umount2(On.constData(), MNT_DETACH);
  EXPECT_EQ(Round, 1);
  EXPECT_EQ(Read(Real + "/moved.txt"), "on the disk");
  EXPECT_FALSE(Exists(T.path("dest/moved.txt")));
  DiscardUndoJournal();
  SetUndoJournalFile(QString());
}

// Undo onto a full disk names the system's reason, not only that the file could not be written.
TEST_F(UndoTest, UndoOntoAFullDiskSaysWhy) {
  twinlark::test::SmallDisk Disk(512);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  T.write("a/big.bin", twinlark::test::RandomBytes(100000, 5));
  QDir().mkpath(Disk.Root() + "/b");
  QFile::copy(T.path("a/big.bin"), Disk.Root() + "/b/big.bin");
  AddFile(T.path("a/big.bin"), 1, false);
  PFileItem d = AddFile(Disk.Root() + "/b/big.bin", 1, true);
  ASSERT_TRUE(MoveDuplicate(E, d, T.mkdir("dest"), false, Batch, History));
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  Disk.Fill();
  Undo();
  Disk.Free();
  ASSERT_EQ(Shown.Lines.size(), 1) << Shown.Lines.join('\n').toStdString();
  EXPECT_TRUE(Shown.Lines[0].contains("Cannot write to destination file - No space left on device"))
      << Shown.Lines[0].toStdString();
  EXPECT_EQ(Read(T.path("dest/big.bin")), twinlark::test::RandomBytes(100000, 5));  // left where the move put it
}

// The journal has a moved or trashed file before its new name appears: a program killed right after the rename
// (before the action's own line) leaves the file tracked, and the next start puts it back.
TEST_F(UndoTest, AFileIsTrackedBeforeItsNewNameAppears) {
  for (const bool Trash : {false, true}) {
    SCOPED_TRACE(Trash ? "trash" : "move");
    const QString Sub = Trash ? "t" : "m";
    gJournal = T.path(Sub + "-undo.journal");
    SetUndoJournalFile(gJournal);
    auto [o, d] = AddPair(Sub + "/a/k.bin", Sub + "/b/k-tracked.bin", "killed after the rename", Trash ? 2 : 1);
    gSeenAtRename.clear();
    gRename = twinlark::platform::NamingCalls().RenameNoReplace;
    twinlark::platform::NamingCalls().RenameNoReplace = &RenameThenLook;
    const bool Done = Trash ? DeleteDuplicate(E, d, false, Batch, History)
                            : MoveDuplicate(E, d, T.mkdir(Sub + "/dest"), false, Batch, History);
    twinlark::platform::ResetNamingCalls();
    SetUndoJournalFile(QString());
    ASSERT_TRUE(Done && d->fProcessed) << GetLastActionErrorText().toStdString();
    ASSERT_EQ(gSeenAtRename.size(), 1u);
    EXPECT_EQ(gSeenAtRename[0].Place, QFile::encodeName(T.path(Sub + "/b/k-tracked.bin")));
    const TJournalRestore R = RestoreUndoJournal(gSeenAtRename);
    EXPECT_EQ(R.Done, QStringList{T.path(Sub + "/b/k-tracked.bin")}) << R.Failed.join('\n').toStdString();
    EXPECT_EQ(Read(T.path(Sub + "/b/k-tracked.bin")), "killed after the rename");
  }
}

// Undo in the session never writes through a symbolic link put on the way to the old place after the action (a
// link to a folder of the same disk, a link onto another volume, a folder higher up replaced by a link), for a
// moved and for a trashed file: nothing appears where the link leads, the file stays where the action put it, the
// row stays processed and the log names the link; Retry once the folder is back puts the file back.
TEST_F(UndoTest, NothingGoesThroughALinkPutOnTheWayToTheOldPlace) {
  enum TKind { SameDisk, OtherVolume, HigherFolder };
  const auto Find = [](const QString& Folder) {
    QProcess P;
    P.start(QStringLiteral("find"), {Folder, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-type"),
                                     QStringLiteral("f")});
    P.waitForFinished(30000);
    return QString::fromLocal8Bit(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  };
  std::uint32_t Group = 0;
  for (const bool Trash : {false, true})
    for (const TKind Kind : {SameDisk, OtherVolume, HigherFolder}) {
      const QString Tag = QStringLiteral("%1%2").arg(Trash ? "t" : "m").arg(int(Kind));
      SCOPED_TRACE(Tag.toStdString());
      NewRun();
      Shown = TShown();
      const QString Top = T.path("fx" + Tag);
      auto [o, d] = AddPair("k" + Tag + "/f.txt", "fx" + Tag + "/b/f.txt", "file " + Tag.toUtf8(), ++Group);
      if (Trash)
        ASSERT_TRUE(DeleteDuplicate(E, d, false, Batch, History));
      else
        ASSERT_TRUE(MoveDuplicate(E, d, T.mkdir("tg" + Tag), false, Batch, History));
      TItemActionRecord Rec;
      ASSERT_TRUE(!Trash || FindItemActionRecord(d, Rec));
      const QString Now = Trash ? QFile::decodeName(Rec.TrashedPath) : T.path("tg" + Tag + "/f.txt");
      ASSERT_TRUE(Exists(Now)) << Now.toStdString() << ": " << GetLastActionErrorText().toStdString();

      QString There, Mounted, Link = Top + "/b";
      if (Kind == HigherFolder) {
        There = T.mkdir("elsewhere" + Tag);
        T.mkdir("elsewhere" + Tag + "/b");
        ASSERT_TRUE(QDir(Top).removeRecursively());
        Link = Top;
      } else {
        There = T.mkdir("elsewhere" + Tag);
        if (Kind == OtherVolume) {
          if (::mount("tmpfs", QFile::encodeName(There).constData(), "tmpfs", 0, "size=1m") != 0) continue;
          Mounted = There;
        }
        ASSERT_TRUE(QDir(Top).rmdir("b"));
      }
      ASSERT_EQ(::symlink(QFile::encodeName(There).constData(), QFile::encodeName(Link).constData()), 0);

      int Round = 0;
      UndoHooks.ShowUndoErrorLog = [&](const QString&, const QStringList& Lines) {
        ++Round;
        EXPECT_EQ(Lines.size(), 1);
        EXPECT_TRUE(Lines.value(0).contains("a folder on the way is now a symbolic link (" + Link + ")"))
            << Lines.join('\n').toStdString();
        EXPECT_TRUE(Find(There).isEmpty()) << Find(There).join('\n').toStdString();
        EXPECT_TRUE(Exists(Now));
        EXPECT_TRUE(d->fProcessed);
        // The folder is back: Retry.
        ::unlink(QFile::encodeName(Link).constData());
        QDir().mkpath(Top + "/b");
        return 4;
      };
      Undo();
      EXPECT_EQ(Round, 1);
      EXPECT_EQ(Read(Top + "/b/f.txt"), "file " + Tag.toUtf8());
      EXPECT_FALSE(d->fProcessed);
      EXPECT_TRUE(Find(There).isEmpty());
      if (!Mounted.isEmpty()) ::umount2(QFile::encodeName(Mounted).constData(), MNT_DETACH);
    }
}
