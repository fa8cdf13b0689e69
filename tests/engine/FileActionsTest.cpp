// File actions on real temporary trees: trash, delete, move (numbering, folder structure, across file systems),
// rename, symbolic links, the batch numbering, the log lines and the safety rules.
#include "FileActionsFixture.h"

#include <QDir>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

#include "engine/zuqUndoJournal.h"
#include "platform/zuqTrash.h"

namespace {

// Every hidden name a file is set aside under is taken, as when another program holds it.
void TakeAsideNames() {
  twinlark::platform::NamingCalls().RenameNoReplace = [](const char* From, const char* To) {
    if (std::strstr(To, "/.twinlark-aside-")) {
      errno = EEXIST;
      return -1;
    }
    return ::renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE);
  };
}

}  // namespace

TEST_F(FileActionsTest, TrashRecordsOriginalBatchAndLogLine) {
  auto [o, d] = AddPair("a/song.mp3", "b/song.mp3", "music");
  ASSERT_TRUE(DeleteDuplicate(E, d, false, Batch, History));
  EXPECT_FALSE(Exists(T.path("b/song.mp3")));
  EXPECT_TRUE(d->fProcessed);
  EXPECT_FALSE(d->fSelected);
  EXPECT_EQ(d->ActionType, faRecycle);
  EXPECT_EQ(d->ActionGroup, 1);
  EXPECT_EQ(d->TargetPath, o->FullName());
  ASSERT_NE(d->PFileTimes, nullptr);  // kept for undo
  EXPECT_EQ(History.ActionNo, 1);
  ASSERT_EQ(History.ActionTimes.size(), 1u);
  EXPECT_EQ(History.ActionTimes[0], Batch.BatchTime);
  TItemActionRecord rec;
  ASSERT_TRUE(FindItemActionRecord(d, rec));
  EXPECT_TRUE(rec.TrashedPath.startsWith(twinlark::platform::HomeTrashFolder() + "/files/"));
  EXPECT_EQ(Read(QFile::decodeName(rec.TrashedPath)), "music");
  EXPECT_TRUE(LogText().contains(T.path("b") + "/song.mp3")) << LogText().toStdString();
  EXPECT_EQ(Batch.TriedCount, 1);
  EXPECT_EQ(Batch.FailCount, 0);
}

TEST_F(FileActionsTest, PermanentDeleteWithoutOriginalHasEmptyTarget) {
  T.write("x/a.txt", "same");
  T.write("y/a.txt", "same");
  PFileItem a = AddFile(T.path("x/a.txt"), 1, true);
  PFileItem b = AddFile(T.path("y/a.txt"), 1, true);
  ASSERT_TRUE(DeleteDuplicate(E, a, true, Batch, History));
  ASSERT_TRUE(DeleteDuplicate(E, b, true, Batch, History));
  EXPECT_FALSE(Exists(T.path("x/a.txt")));
  // Every other member of the group was selected or processed: there is no original to point to.
  EXPECT_TRUE(a->TargetPath.isEmpty());
  EXPECT_TRUE(b->TargetPath.isEmpty());
  EXPECT_EQ(a->ActionGroup, 1);
  EXPECT_EQ(b->ActionGroup, 1);  // one run, one batch
}

TEST_F(FileActionsTest, FailuresAreCountedLoggedAndOpenNoBatch) {
  auto [o, d] = AddPair("a/f.txt", "b/f.txt", "data");
  ASSERT_TRUE(QFile::remove(T.path("b/f.txt")));
  EXPECT_FALSE(DeleteDuplicate(E, d, true, Batch, History));
  EXPECT_FALSE(d->fProcessed);
  EXPECT_EQ(d->ActionGroup, 0);
  EXPECT_EQ(d->PFileTimes, nullptr);
  EXPECT_EQ(History.ActionNo, 0);
  EXPECT_TRUE(History.ActionTimes.empty());
  EXPECT_EQ(Batch.FailCount, 1);
  EXPECT_TRUE(LogText().contains("[2] Failed to delete file. - No such file or directory")) << LogText().toStdString();
}

TEST_F(FileActionsTest, TwoRunsGiveTwoBatches) {
  auto [o1, d1] = AddPair("a/1.txt", "b/1.txt", "one", 1);
  auto [o2, d2] = AddPair("a/2.txt", "b/2.txt", "two", 2);
  ASSERT_TRUE(DeleteDuplicate(E, d1, false, Batch, History));
  NewRun();
  const TDateTime second = Batch.BatchTime;
  ASSERT_TRUE(DeleteDuplicate(E, d2, true, Batch, History));
  EXPECT_EQ(d1->ActionGroup, 1);
  EXPECT_EQ(d2->ActionGroup, 2);
  EXPECT_EQ(d2->ActionType, faDelete);
  ASSERT_EQ(History.ActionTimes.size(), 2u);
  EXPECT_EQ(History.ActionTimes[1], second);
}

TEST_F(FileActionsTest, MoveNumbersTakenNamesAndNeverOverwrites) {
  auto [o, d] = AddPair("src1/a.mp3", "src2/a.mp3", "new");
  T.write("dest/a.mp3", "old0");
  T.write("dest/a(1).mp3", "old1");
  ASSERT_TRUE(MoveDuplicate(E, d, T.path("dest"), false, Batch, History));
  EXPECT_TRUE(d->fProcessed);
  EXPECT_EQ(d->TargetPath, T.path("dest/a(2).mp3"));
  EXPECT_EQ(Read(T.path("dest/a(2).mp3")), "new");
  EXPECT_EQ(Read(T.path("dest/a.mp3")), "old0");
  EXPECT_EQ(Read(T.path("dest/a(1).mp3")), "old1");
  EXPECT_FALSE(Exists(T.path("src2/a.mp3")));
  EXPECT_EQ(d->Path + "/" + d->Name, T.path("src2/a.mp3"));  // the item keeps its old place for undo
  EXPECT_TRUE(LogText().contains(" -> " + T.path("dest/a(2).mp3")));
}

TEST_F(FileActionsTest, MoveKeepsFolderStructureAndTimes) {
  auto [o, d] = AddPair("music/a.txt", "music/rock/b.txt", "tune");
  SetMTime(T.path("music/rock/b.txt"), 1000000000);
  d->Modified = TimespecToDateTime({1000000000, 0});
  ASSERT_TRUE(MoveDuplicate(E, d, T.path("backup") + "/", true, Batch, History));
  const QString moved = T.path("backup") + T.path("music/rock/b.txt");
  EXPECT_EQ(d->TargetPath, moved);
  EXPECT_EQ(Read(moved), "tune");
  EXPECT_EQ(MTime(moved), 1000000000);
}

TEST_F(FileActionsTest, PrimitivesNeverReplaceAnExistingName) {
  const QByteArray from = QFile::encodeName(T.write("from.txt", "mine"));
  const QByteArray to = QFile::encodeName(T.write("to.txt", "theirs"));
  EXPECT_EQ(MoveFileNoReplace(from, to), EEXIST);
  EXPECT_EQ(CopyFileNoReplace(from, to), EEXIST);
  EXPECT_EQ(Read(T.path("to.txt")), "theirs");
  EXPECT_EQ(Read(T.path("from.txt")), "mine");
  // No temporary is left behind by the refused copy.
  EXPECT_EQ(QDir(T.root()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(FileActionsTest, MoveAcrossFileSystems) {
  struct stat a {}, b {};
  if (::stat("/dev/shm", &a) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  ::stat(QFile::encodeName(T.root()).constData(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
  twinlark::test::TempTree shm;  // in TMPDIR; the destination goes to /dev/shm
  const QString dest = QStringLiteral("/dev/shm/twinlark-test-%1").arg(::getpid());
  QDir().mkpath(dest);
  const QByteArray data = twinlark::test::RandomBytes(3 << 20, 7);
  auto [o, d] = AddPair("a/big.bin", "b/big.bin", data);
  SetMTime(T.path("b/big.bin"), 1200000000);
  d->Modified = TimespecToDateTime({1200000000, 0});
  T.write("x", "");  // keep the tree busy with another name
  QFile occupied(dest + "/big.bin");
  ASSERT_TRUE(occupied.open(QIODevice::WriteOnly));
  occupied.write("occupied");
  occupied.close();

  ASSERT_TRUE(MoveDuplicate(E, d, dest, false, Batch, History));
  EXPECT_EQ(d->TargetPath, dest + "/big(1).bin");
  EXPECT_EQ(Read(dest + "/big(1).bin"), data);
  EXPECT_EQ(Read(dest + "/big.bin"), "occupied");
  EXPECT_EQ(MTime(dest + "/big(1).bin"), 1200000000);
  EXPECT_FALSE(Exists(T.path("b/big.bin")));
  EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left

  UndoHooks.ShowUndoErrorLog = [](const QString&, const QStringList& L) {
    ADD_FAILURE() << L.join('\n').toStdString();
    return 1;
  };
  ASSERT_TRUE(E->UndoAction(1, 1, History.ActionTimes[0]));
  EXPECT_EQ(Read(T.path("b/big.bin")), data);
  QDir(dest).removeRecursively();
}

TEST_F(FileActionsTest, FileChangedAfterScanIsLeftAlone) {
  auto [o, d] = AddPair("a/f.txt", "b/f.txt", "12345");
  auto [o2, d2] = AddPair("a/g.txt", "b/g.txt", "abcde", 2);
  T.write("b/f.txt", "123456");                          // size changed
  SetMTime(T.path("b/g.txt"), MTime(T.path("b/g.txt")) + 60);  // same size, rewritten later
  EXPECT_FALSE(DeleteDuplicate(E, d, true, Batch, History));
  EXPECT_FALSE(DeleteDuplicate(E, d2, false, Batch, History));
  RenameDuplicate(E, d2, "_dup", false, false, Batch, History);
  EXPECT_FALSE(d2->fProcessed);
  ReplaceDuplicateWithLink(E, d, Batch, History);
  EXPECT_FALSE(d->fProcessed);
  EXPECT_EQ(Read(T.path("b/f.txt")), "123456");
  EXPECT_EQ(Read(T.path("b/g.txt")), "abcde");
  EXPECT_FALSE(Exists(T.path("b/g_dup.txt")));
  EXPECT_EQ(Batch.FailCount, 4);
  EXPECT_TRUE(LogText().contains("Failed to delete file. - The file was changed after the scan"));
  EXPECT_EQ(History.ActionNo, 0);
}

TEST_F(FileActionsTest, RenameForms) {
  struct Case {
    const char* Name;
    QString Affix;
    bool AsOriginal, AsPrefix;
    QString Want;
  };
  const std::vector<Case> cases{
      {"suffix", "_dup", false, false, "song_dup.mp3"},
      {"prefix", "_dup", false, true, "_dupsong.mp3"},
      {"numbered", "_taken", false, false, "song_taken(1).mp3"},
      {"no extension", "_dup", false, false, "README_dup"},
  };
  std::uint32_t group = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString dir = QStringLiteral("r%1").arg(group);
    const QString file = QString(c.Name) == "no extension" ? "README" : "song.mp3";
    T.write("orig" + QString::number(group) + "/" + file, "x");
    T.write(dir + "/" + file, "x");
    T.write(dir + "/song_taken.mp3", "other");
    AddFile(T.path("orig" + QString::number(group) + "/" + file), group);
    PFileItem d = AddFile(T.path(dir + "/" + file), group, true);
    RenameDuplicate(E, d, c.Affix, c.AsOriginal, c.AsPrefix, Batch, History);
    ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
    EXPECT_EQ(d->TargetPath, T.path(dir + "/" + c.Want));
    EXPECT_EQ(Read(T.path(dir + "/" + c.Want)), "x");
    EXPECT_EQ(Read(T.path(dir + "/song_taken.mp3")), "other");
    ++group;
  }
  EXPECT_TRUE(LogText().contains(" -> song_dup.mp3"));
}

TEST_F(FileActionsTest, RenameAsOriginal) {
  // Original in another folder with the same name: processed without touching the file.
  auto [o, d] = AddPair("A/x.txt", "B/x.txt", "same", 1);
  RenameDuplicate(E, d, "_dup", true, false, Batch, History);
  EXPECT_TRUE(d->fProcessed);
  EXPECT_EQ(d->TargetPath, T.path("B/x.txt"));
  EXPECT_TRUE(Exists(T.path("B/x.txt")));
  // Original in the same folder: the affixed original name.
  auto [o2, d2] = AddPair("C/x.txt", "C/y.txt", "same", 2);
  RenameDuplicate(E, d2, "_dup", true, false, Batch, History);
  EXPECT_TRUE(d2->fProcessed);
  EXPECT_EQ(d2->TargetPath, T.path("C/x_dup.txt"));
  EXPECT_EQ(Read(T.path("C/x.txt")), "same");
  // Undo of the first (nothing was renamed) succeeds too.
  int count = 0;
  TFileItemAction type = faNone;
  E->GetActionInfo(1, count, type);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(E->UndoAction(1, count, History.ActionTimes[0]));
  EXPECT_TRUE(Exists(T.path("B/x.txt")));
  EXPECT_TRUE(Exists(T.path("C/y.txt")));
  EXPECT_FALSE(Exists(T.path("C/x_dup.txt")));
}

TEST_F(FileActionsTest, HostileAffixOrNameNeverLeavesTheFolder) {
  std::uint32_t group = 1;
  for (const QString& affix : {QString("/../../escaped"), QString("."), QString(".."), QString("a/b")}) {
    SCOPED_TRACE(affix.toStdString());
    const QString dir = QStringLiteral("h%1").arg(group);
    auto [o, d] = AddPair(dir + "/orig.txt", dir + "/sub/file.txt", "keep", group++);
    for (bool prefix : {false, true}) {
      RenameDuplicate(E, d, affix, false, prefix, Batch, History);
      EXPECT_FALSE(d->fProcessed);
    }
    EXPECT_EQ(Read(T.path(dir + "/sub/file.txt")), "keep");
    EXPECT_EQ(QDir(T.path(dir + "/sub")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
  }
  EXPECT_FALSE(Exists(T.path("escaped")));
  // A typed name goes through the same check.
  auto [o, d] = AddPair("n/o.txt", "n/d.txt", "z", 50);
  for (const QByteArray& name : {QByteArray("../d.txt"), QByteArray(".."), QByteArray("."), QByteArray("")}) {
    RenameItemFile(E, d, name);
    EXPECT_FALSE(d->fProcessed);
    EXPECT_EQ(GetLastActionError(), EINVAL);
  }
  EXPECT_EQ(Read(T.path("n/d.txt")), "z");
}

TEST_F(FileActionsTest, ReplaceWithLinkPointsToOriginal) {
  auto [o, d] = AddPair("a/orig.dat", "b/dup.dat", "contents");
  ReplaceDuplicateWithLink(E, d, Batch, History);
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_TRUE(IsLink(T.path("b/dup.dat")));
  EXPECT_EQ(QFileInfo(T.path("b/dup.dat")).symLinkTarget(), T.path("a/orig.dat"));
  EXPECT_FALSE(Exists(T.path("b/dup.dat.sltmp")));
  EXPECT_EQ(d->ActionType, faCreateLink);
  EXPECT_EQ(d->TargetPath, o->FullName());
  EXPECT_TRUE(LogText().contains(" -> " + T.path("b/dup.dat")));
}

TEST_F(FileActionsTest, ReplaceWithLinkFailuresKeepTheFile) {
  // The file cannot be set aside (the hidden name is taken): nothing changes, and the other file is not touched.
  auto [o, d] = AddPair("a/orig.dat", "b/dup.dat", "contents");
  TakeAsideNames();
  ReplaceDuplicateWithLink(E, d, Batch, History);
  twinlark::platform::ResetNamingCalls();
  EXPECT_FALSE(d->fProcessed);
  EXPECT_EQ(Read(T.path("b/dup.dat")), "contents");
  EXPECT_EQ(QDir(T.path("b")).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({"dup.dat"}));
  EXPECT_EQ(d->PFileTimes, nullptr);
  // No original left in the group.
  o->fSelected = true;
  ReplaceDuplicateWithLink(E, d, Batch, History);
  EXPECT_FALSE(d->fProcessed);
  o->fSelected = false;
  // The original went away after the scan: a link to it would lose the data.
  QFile::remove(T.path("a/orig.dat"));
  ReplaceDuplicateWithLink(E, d, Batch, History);
  EXPECT_FALSE(d->fProcessed);
  EXPECT_FALSE(IsLink(T.path("b/dup.dat")));
  EXPECT_EQ(Read(T.path("b/dup.dat")), "contents");
  EXPECT_EQ(Batch.FailCount, 3);
  EXPECT_EQ(History.ActionNo, 0);
}

TEST_F(FileActionsTest, ReadOnlyQuestion) {
  auto [o, d] = AddPair("a/ro.txt", "b/ro.txt", "r", 1);
  auto [o2, d2] = AddPair("a/ro2.txt", "b/ro2.txt", "r", 2);
  for (const char* f : {"b/ro.txt", "b/ro2.txt"}) ::chmod(QFile::encodeName(T.path(f)).constData(), 0444);
  // Asked: Cancel leaves the file alone and asks again for the next one.
  Settings.ShowConfMessages = true;
  int asked = 0;
  ProcessingHooks.ConfirmReadOnly = [&](const QString& Text) {
    ++asked;
    EXPECT_TRUE(Text.contains(" is marked as READ ONLY.\nDo you really want to process a read only file?     "));
    return 2;
  };
  EXPECT_FALSE(DeleteDuplicate(E, d, true, Batch, History));
  EXPECT_FALSE(DeleteDuplicate(E, d2, true, Batch, History));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(Exists(T.path("b/ro.txt")));
  // Without confirmations every read-only file of the run goes without a question; a move needs no write
  // permission on the file, so the moved files keep their mode.
  Settings.ShowConfMessages = false;
  SetReadOnlyAnswer(0);
  T.mkdir("dest");
  EXPECT_TRUE(MoveDuplicate(E, d, T.path("dest"), false, Batch, History));
  EXPECT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_TRUE(MoveDuplicate(E, d2, T.path("dest"), false, Batch, History));
  EXPECT_TRUE(d2->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Mode(T.path("dest/ro.txt")), 0444u);
  EXPECT_EQ(Mode(T.path("dest/ro2.txt")), 0444u);
  // A link to a read-only file: the target's bits are not ours to change.
  const QString target = T.write("other/locked.txt", "l");
  ::chmod(QFile::encodeName(target).constData(), 0444);
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(T.path("lnk")).constData()), 0);
  EXPECT_TRUE(ConfirmReadOnlyFile(T.path("lnk")));
  EXPECT_EQ(Mode(target), 0444u);
}

TEST_F(FileActionsTest, AReadOnlyFileWhoseActionFailsStaysReadOnly) {
  // The file cannot be set aside for its link (the hidden name is taken), so the replacement fails after the file
  // was made writable: it goes back to its mode, and once the name is free the same item is replaced without a
  // "changed after the scan".
  auto [o, d] = AddPair("a/orig.dat", "b/dup.dat", "contents");
  ::chmod(QFile::encodeName(T.path("b/dup.dat")).constData(), 0444);
  Settings.ShowConfMessages = false;
  SetReadOnlyAnswer(0);
  TakeAsideNames();
  ReplaceDuplicateWithLink(E, d, Batch, History);
  twinlark::platform::ResetNamingCalls();
  EXPECT_FALSE(d->fProcessed);
  EXPECT_EQ(Mode(T.path("b/dup.dat")), 0444u);
  EXPECT_EQ(Read(T.path("b/dup.dat")), "contents");
  ReplaceDuplicateWithLink(E, d, Batch, History);
  EXPECT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_TRUE(IsLink(T.path("b/dup.dat")));
}

TEST_F(FileActionsTest, NamesThatAreNotUtf8RoundTrip) {
  const QByteArray dir = QFile::encodeName(T.mkdir("raw"));
  const QByteArray name("caf\xe9.txt");
  {
    QFile f(QFile::decodeName(dir + "/orig.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("v");
  }
  const int fd = ::open((dir + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "v", 1), 1);
  ::close(fd);
  AddFile(QFile::decodeName(dir + "/orig.txt"), 1);
  auto* it = new TFileItem;
  struct stat st {};
  ::lstat((dir + '/' + name).constData(), &st);
  it->Path = QFile::decodeName(dir);
  it->Name = QString::fromUtf8(name);  // display text only
  it->NativeName = name;
  it->Size = st.st_size;
  it->Modified = TimespecToDateTime(st.st_mtim);
  it->DupGroup = it->SortGroup = 1;
  it->fSelected = true;
  E->fFiles.Add(it);
  RenameDuplicate(E, it, "_dup", false, false, Batch, History);
  ASSERT_TRUE(it->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(ItemNativeTarget(it), dir + "/caf\xe9_dup.txt");
  EXPECT_TRUE(E->UndoAction(1, 1, History.ActionTimes[0]));
  EXPECT_EQ(::access((dir + '/' + name).constData(), F_OK), 0);
}

TEST_F(FileActionsTest, CombinedTrashRunCompletesItemByItem) {
  auto [o1, d1] = AddPair("a/1.txt", "b/1.txt", "one", 1);
  auto [o2, d2] = AddPair("a/2.txt", "b/2.txt", "two", 2);
  T.write("b/2.txt", "changed!");  // changed after the scan: stays, and fails in its own call
  RecycleItems(E, {d1, d2});
  EXPECT_TRUE(d1->Recycled);
  EXPECT_FALSE(d2->Recycled);
  EXPECT_EQ(d2->PFileTimes, nullptr);
  EXPECT_TRUE(DeleteDuplicate(E, d1, false, Batch, History));
  EXPECT_FALSE(DeleteDuplicate(E, d2, false, Batch, History));
  EXPECT_EQ(Read(T.path("b/2.txt")), "changed!");
  UndoHooks.ShowUndoErrorLog = [](const QString&, const QStringList& L) {
    ADD_FAILURE() << L.join('\n').toStdString();
    return 1;
  };
  T.write("a/1.txt", "the original changed meanwhile");
  ASSERT_TRUE(UndoLastBatch(E, History));
  EXPECT_EQ(Read(T.path("b/1.txt")), "one");  // from the trash, not from the original
  EXPECT_FALSE(d1->Recycled);
}

#include "engine/zuqScanEngineIntf.h"

namespace {

class FakeCloudFile : public IVirtualFile {
 public:
  void SetData(TVirtualFileCachePtr aData) override { fData = std::move(aData); }
  TVirtualFileCachePtr GetData() const override { return fData; }
  IVirtualFolderPtr ParentFolder() const override { return nullptr; }
  QString DisplayName() const override { return "a.mp3"; }

 private:
  TVirtualFileCachePtr fData;
};

// A cloud source that records what it was asked to do.
class FakeCloudPlugin : public TScannerPlugin {
 public:
  std::uint8_t ScannerType() override { return 11; }
  bool SupportsMoveFiles() override { return true; }
  bool SupportsRenameFiles() override { return true; }
  bool MoveFile(const IVirtualFilePtr&, const IVirtualFolderPtr& aDestFolder, const QString& aNewPath,
                QString&) override {
    EXPECT_EQ(aDestFolder, nullptr);
    Moves << aNewPath;
    return true;
  }
  bool RenameFile(const IVirtualFilePtr&, const QString& aNewName, QString&) override {
    Renames << aNewName;
    return true;
  }
  QStringList Moves, Renames;
};

}  // namespace

// A library's track is a file on this system carried by a plug-in: its move and trash are in the undo journal, so
// a run that ends unasked still offers them back at the next start; a cloud file's never are.
TEST_F(FileActionsTest, ALibraryTracksMoveAndTrashAreInTheUndoJournal) {
  const QString Journal = T.path("undo.journal");
  SetUndoJournalFile(Journal);
  auto [o1, moved] = AddPair("lib/a/song.mp3", "lib/b/song.mp3", "track one", 1);
  auto [o2, trashed] = AddPair("lib/a/other.mp3", "lib/c/other.mp3", "track two", 2);
  for (PFileItem I : {moved, trashed}) I->fVirtualFile = std::make_shared<FakeCloudFile>();
  ASSERT_TRUE(MoveDuplicate(E, moved, T.mkdir("dest"), false, Batch, History)) << GetLastActionErrorText().toStdString();
  ASSERT_TRUE(DeleteDuplicate(E, trashed, false, Batch, History)) << GetLastActionErrorText().toStdString();
  SetUndoJournalFile(QString());
  QStringList Places;
  for (const TJournalEntry& J : ReadUndoJournal(Journal)) Places << QFile::decodeName(J.Place);
  Places.sort();
  EXPECT_EQ(Places, QStringList({T.path("lib/b/song.mp3"), T.path("lib/c/other.mp3")}));
}

TEST_F(FileActionsTest, CloudMovesHandThePluginTheParentFolder) {
  auto plugin = std::make_shared<FakeCloudPlugin>();
  if (!RegisterScannerPlugin(plugin)) GTEST_SKIP() << "another mode-11 plug-in is registered";
  Settings.SetComparisonMode(11);
  E->fCompareMode = 11;
  auto* it = new TFileItem;
  it->Path = "/Dropbox/Music";
  it->Name = "a.mp3";
  it->DupGroup = it->SortGroup = 1;
  it->fSelected = true;
  it->fVirtualFile = std::make_shared<FakeCloudFile>();
  E->fFiles.Add(it);

  ASSERT_TRUE(MoveDuplicate(E, it, "/Dropbox/Backup", true, Batch, History));
  ASSERT_TRUE(it->fProcessed);
  EXPECT_EQ(plugin->Moves, QStringList{"/Dropbox/Backup/Dropbox/Music"});
  EXPECT_EQ(it->TargetPath, "/Dropbox/Backup/Dropbox/Music/a.mp3");
  EXPECT_FALSE(Exists("/Dropbox"));  // nothing is made on the local disk

  it->fProcessed = false;
  RenameDuplicate(E, it, "_dup", false, false, Batch, History);
  EXPECT_TRUE(it->fProcessed);
  EXPECT_EQ(plugin->Renames, QStringList{"a_dup.mp3"});
}

// One file listed twice (a result file, or a folder reached through a link) must not count as its own copy: the
// link would point at itself and the delete would take the group's last copy. Hard links of one file are two
// names, and each may go while the other stays.
TEST_F(FileActionsTest, OneFileUnderTwoItemsKeepsTheGroupsLastCopy) {
  T.write("same/f.txt", "only copy");
  T.write("real/g.txt", "only copy too");
  ASSERT_EQ(::symlink(QFile::encodeName(T.path("real")).constData(), QFile::encodeName(T.path("alias")).constData()), 0);
  struct TCase {
    QString Orig, Dup, File;
  };
  const TCase cases[] = {{T.path("same/f.txt"), T.path("same/f.txt"), T.path("same/f.txt")},
                         {T.path("alias/g.txt"), T.path("real/g.txt"), T.path("real/g.txt")}};
  std::uint32_t group = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Dup.toStdString());
    const QByteArray data = Read(c.File);
    PFileItem o = AddFile(c.Orig, group, false);
    PFileItem d = AddFile(c.Dup, group++, true);
    ReplaceDuplicateWithLink(E, d, Batch, History);
    EXPECT_FALSE(d->fProcessed);
    EXPECT_FALSE(IsLink(c.File));
    EXPECT_EQ(Read(c.File), data);
    EXPECT_FALSE(Exists(c.File + ".sltmp"));
    for (bool permanent : {true, false}) {
      EXPECT_FALSE(DeleteDuplicate(E, d, permanent, Batch, History));
      EXPECT_EQ(Read(c.File), data);
    }
    RecycleItems(E, {d});
    EXPECT_FALSE(d->Recycled);
    EXPECT_EQ(Read(c.File), data);
    (void)o;
  }
  EXPECT_EQ(History.ActionNo, 0);
  EXPECT_TRUE(LogText().contains("the original is this very file")) << LogText().toStdString();

  // Hard links: the duplicate's name goes, the original's name keeps the contents.
  T.write("h/a.txt", "linked");
  ASSERT_EQ(::link(QFile::encodeName(T.path("h/a.txt")).constData(), QFile::encodeName(T.path("h/b.txt")).constData()), 0);
  ASSERT_EQ(::link(QFile::encodeName(T.path("h/a.txt")).constData(), QFile::encodeName(T.path("h/c.txt")).constData()), 0);
  AddFile(T.path("h/a.txt"), 10, false);
  PFileItem b = AddFile(T.path("h/b.txt"), 10, true);
  PFileItem c = AddFile(T.path("h/c.txt"), 10, true);
  ReplaceDuplicateWithLink(E, b, Batch, History);
  EXPECT_TRUE(b->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_TRUE(DeleteDuplicate(E, c, true, Batch, History));
  EXPECT_EQ(Read(T.path("h/a.txt")), "linked");
  EXPECT_EQ(Read(T.path("h/b.txt")), "linked");  // through the new link
}

// A link made by an earlier action holds no contents of its own: deleting the file it points to would leave the
// group with nothing.
TEST_F(FileActionsTest, FileThatALinkPointsToIsNotDeleted) {
  auto [o, d] = AddPair("a/orig.dat", "b/dup.dat", "contents");
  ReplaceDuplicateWithLink(E, d, Batch, History);
  ASSERT_TRUE(d->fProcessed);
  NewRun();
  o->fSelected = true;  // every other member is processed: no original is left
  for (bool permanent : {true, false}) {
    EXPECT_FALSE(DeleteDuplicate(E, o, permanent, Batch, History));
    EXPECT_EQ(Read(T.path("a/orig.dat")), "contents");
  }
  RecycleItems(E, {o});
  EXPECT_FALSE(o->Recycled);
  EXPECT_EQ(Read(T.path("b/dup.dat")), "contents");
  EXPECT_TRUE(LogText().contains("a symbolic link made by an earlier action points to this file")) << LogText().toStdString();
  // Once the link is gone (here replaced by a real copy) the file may go.
  ASSERT_TRUE(QFile::remove(T.path("b/dup.dat")));
  T.write("b/dup.dat", "contents");
  EXPECT_TRUE(DeleteDuplicate(E, o, true, Batch, History));
}

// Outside input (a result file) may hold any text as a folder or a name: an action works only on an item whose
// name is one name in an absolute folder, so the file acted on is the one shown.
TEST_F(FileActionsTest, ItemWithDotDotInItsPathIsRefused) {
  T.write("victim/v.txt", "not a duplicate");
  T.mkdir("a");
  auto [o, d] = AddPair("x/o.txt", "x/d.txt", "not a duplicate");
  PFileItem bad1 = AddFile(T.path("victim/v.txt"), 1, true);
  bad1->Path = T.path("a");
  bad1->Name = "../victim/v.txt";
  PFileItem bad2 = AddFile(T.path("victim/v.txt"), 1, true);
  bad2->Path = T.path("a") + "/../victim";
  for (PFileItem bad : {bad1, bad2}) {
    QString reason;
    EXPECT_NE(CheckItemUnchanged(bad, reason), 0);
    EXPECT_FALSE(DeleteDuplicate(E, bad, true, Batch, History));
    EXPECT_FALSE(MoveDuplicate(E, bad, T.mkdir("dest"), true, Batch, History) && bad->fProcessed);
    ReplaceDuplicateWithLink(E, bad, Batch, History);
    EXPECT_FALSE(bad->fProcessed);
  }
  EXPECT_EQ(Read(T.path("victim/v.txt")), "not a duplicate");
  EXPECT_FALSE(IsLink(T.path("victim/v.txt")));
  (void)o;
  (void)d;
}

// A copy that runs out of room (here: the file size limit of the process) leaves the source as it was and no
// partial copy or temporary behind.
TEST_F(FileActionsTest, CopyThatRunsOutOfRoomLeavesNothingBehind) {
  const QByteArray data = twinlark::test::RandomBytes(1 << 20, 3);
  const QByteArray from = QFile::encodeName(T.write("src/big.bin", data));
  const QByteArray to = QFile::encodeName(T.mkdir("dst")) + "/big.bin";
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int e = CopyFileNoReplace(from, to);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(e, EFBIG);
  EXPECT_FALSE(Exists(QFile::decodeName(to)));
  EXPECT_TRUE(QDir(T.path("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_EQ(Read(QFile::decodeName(from)), data);
}

// A destination that is empty or relative names no folder the user chose ("" would be the root folder, a relative
// one the program's working folder): the move is refused and the file stays.
TEST_F(FileActionsTest, MoveNeedsAnAbsoluteDestination) {
  // A name of this run only, so that a move that went wrong can be found and taken back.
  const QString name = QStringLiteral("twinlark-dest-test-%1.txt").arg(::getpid());
  auto [o, d] = AddPair("a/" + name, "b/" + name, "stay");
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(T.mkdir("cwd")));
  for (const QString& dest : {QString(), QString("relative/dest")}) {
    for (bool keep : {false, true}) {
      MoveDuplicate(E, d, dest, keep, Batch, History);
      EXPECT_FALSE(d->fProcessed) << dest.toStdString() << " " << keep;
    }
  }
  QDir::setCurrent(cwd);
  if (Exists("/" + name) && Read("/" + name) == "stay") QFile::remove("/" + name);
  EXPECT_EQ(Read(T.path("b/" + name)), "stay");
  EXPECT_EQ(QDir(T.path("b")).entryList(QDir::Files).size(), 1);
  EXPECT_EQ(Batch.FailCount, 4);
  (void)o;
}
