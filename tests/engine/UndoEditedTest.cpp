// Undo of a file the user edited at its new place: the file comes back with its new bytes and the times of the
// edit, and the report names it. `stat` and `sha256sum` judge the files as programs outside the program.
#include "FileActionsFixture.h"

#include <QCryptographicHash>
#include <QProcess>

#include <sys/stat.h>

#include "platform/zuqFileSystem.h"
#include "support/FatVolume.h"
#include "platform/zuqVolume.h"
#include "support/RemovableVolume.h"

namespace {

// The standard output of a program, trimmed; empty when it could not run.
QString Run(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  if (!P.waitForFinished(10000) || P.exitCode() != 0) return QString();
  return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

// Modification time in seconds and nanoseconds as `stat` prints it.
QString StatMTime(const QString& Path) { return Run("stat", {"-c", "%Y %y", Path}); }
QString Sha256(const QString& Path) { return Run("sha256sum", {"-b", Path}).section(' ', 0, 0); }
QString Sha256Of(const QByteArray& Data) {
  return QString::fromLatin1(QCryptographicHash::hash(Data, QCryptographicHash::Sha256).toHex());
}

// One byte changed in the middle of the file itself (same size); with SetBack its modification time is set back
// to what it was, to the nanosecond, so only the bytes (and the change time nobody can set) tell the edit.
void EditOneByte(const QString& Path, bool SetBack) {
  const QByteArray native = QFile::encodeName(Path);
  struct stat before {};
  ASSERT_EQ(::lstat(native.constData(), &before), 0);
  const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char c = 0;
  const off_t at = before.st_size / 2;
  ASSERT_EQ(::pread(fd, &c, 1, at), 1);
  c = static_cast<char>(c ^ 0x20);
  ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
  ::close(fd);
  if (SetBack) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
}

struct TPlace {
  const char* Name;
  int Kind;  // 0 move on the same file system, 1 move to another file system, 2 trash, 3 move onto FAT (FUSE)
};

}  // namespace

class UndoEditedTest : public FileActionsTest, public ::testing::WithParamInterface<TPlace> {
 protected:
  void SetUp() override {
    FileActionsTest::SetUp();
    UndoHooks.ShowInformation = [this](const QString&) { ++Infos; };
    UndoHooks.ShowUndoErrorLog = [this](const QString& S, const QStringList& L) {
      Status = S;
      Lines = L;
      return 1;
    };
  }
  void TearDown() override {
    if (!fOther.isEmpty()) QDir(fOther).removeRecursively();
    FileActionsTest::TearDown();
  }

  // The destination folder of a move; for another file system, a folder in /dev/shm (empty when there is none);
  // for FAT, a volume mounted through fusefat, whose writes keep the file's inode, modification and change time.
  QString Destination(int Kind) {
    if (Kind == 3) {
      fFat = std::make_unique<twinlark::test::FatVolume>();
      return fFat->Mounted() ? fFat->Root() : QString();
    }
    if (Kind != 1) return T.mkdir("dest");
    struct stat shm {}, tree {};
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0) return QString();
    ::stat(QFile::encodeName(T.root()).constData(), &tree);
    if (shm.st_dev == tree.st_dev) return QString();
    fOther = QStringLiteral("/dev/shm/twinlark-edited-%1").arg(::getpid());
    QDir().mkpath(fOther);
    return fOther;
  }

  // Acts on the duplicate; gives where its file went.
  QString Act(int Kind, PFileItem D, const QString& Dest) {
    if (Kind == 2) {
      EXPECT_TRUE(DeleteDuplicate(E, D, false, Batch, History));
      TItemActionRecord rec;
      EXPECT_TRUE(FindItemActionRecord(D, rec));
      return QFile::decodeName(rec.TrashedPath);
    }
    EXPECT_TRUE(MoveDuplicate(E, D, Dest, false, Batch, History));
    return D->TargetPath;
  }

  // The full names of the result rows, sorted.
  QStringList Rows() const {
    QStringList L;
    for (PFileItem It : E->fFiles.List()) L << It->FullName();
    L.sort();
    return L;
  }

  int Infos = 0;
  QString Status;
  QStringList Lines;
  QString fOther;
  std::unique_ptr<twinlark::test::FatVolume> fFat;
};

// Two files of a group go the same way; one is edited where it went (with its new time, or with the old time
// set back), the other is not. Undo brings both back: the untouched one with its saved time, the edited one with
// its bytes and its own time, named in the report.
TEST_P(UndoEditedTest, EditedFileKeepsItsBytesAndTimesAndIsNamed) {
  const TPlace place = GetParam();
  const QString dest = Destination(place.Kind);
  if (dest.isEmpty())
    GTEST_SKIP() << (fFat ? fFat->Error().toStdString() : std::string("no second file system at /dev/shm"));
  const QByteArray data = twinlark::test::RandomBytes(3000, 7);
  for (const bool setBack : {false, true}) {
    SCOPED_TRACE(setBack ? "time set back" : "time of the edit");
    NewRun();
    E->ClearResults();
    const QString sub = setBack ? "s" : "n";
    auto [o1, edited] = AddPair(sub + "/a/e.bin", sub + "/b/e.bin", data, 1);
    auto [o2, kept] = AddPair(sub + "/a/k.bin", sub + "/b/k.bin", data + "k", 2);
    SetMTime(T.path(sub + "/b/e.bin"), 1609459200);  // 2021-01-01
    SetMTime(T.path(sub + "/b/k.bin"), 1609459200);
    for (PFileItem d : {edited, kept}) {
      d->Modified = TimespecToDateTime({1609459200, 0});
      twinlark::platform::TFileIdentity id;  // as the scan records it
      twinlark::platform::ReadFileIdentity(d->NativeFullName(), id);
      d->Identity = id;
    }
    const QString savedTime = StatMTime(T.path(sub + "/b/e.bin"));
    ASSERT_FALSE(savedTime.isEmpty()) << "stat did not run";
    const QString subDest = place.Kind == 2 ? QString() : dest + "/" + sub;
    if (!subDest.isEmpty()) QDir().mkpath(subDest);

    const QString editedAt = Act(place.Kind, edited, subDest);
    const QString keptAt = Act(place.Kind, kept, subDest);
    ASSERT_TRUE(edited->fProcessed && kept->fProcessed) << GetLastActionErrorText().toStdString();
    EditOneByte(editedAt, setBack);
    const QString editTime = StatMTime(editedAt);
    const QString editSha = Sha256(editedAt);
    ASSERT_NE(editSha, Sha256Of(data));

    Infos = 0;
    Lines.clear();
    Status.clear();
    UndoLastBatch(E, History);

    EXPECT_EQ(Infos, 0) << "a plain success was said";
    EXPECT_EQ(Sha256(T.path(sub + "/b/e.bin")), editSha);
    EXPECT_EQ(StatMTime(T.path(sub + "/b/e.bin")), editTime);
    if (!setBack && place.Kind != 3) {  // FAT keeps the time through the write
      EXPECT_NE(StatMTime(T.path(sub + "/b/e.bin")), savedTime);
    }
    EXPECT_FALSE(Exists(editedAt));
    EXPECT_EQ(Sha256(T.path(sub + "/b/k.bin")), Sha256Of(data + "k"));
    EXPECT_EQ(StatMTime(T.path(sub + "/b/k.bin")), savedTime);
    EXPECT_FALSE(kept->fProcessed);
    ASSERT_EQ(Lines.size(), 1) << Lines.join('\n').toStdString();
    EXPECT_EQ(Lines[0], T.path(sub + "/b/e.bin") + " -> changed after the action; its contents were kept");
    EXPECT_TRUE(Status.contains("1 item of 2 was changed after the action; its contents were kept."))
        << Status.toStdString();
    EXPECT_FALSE(Status.contains("not")) << Status.toStdString();
    // The edited file is no longer a duplicate: its row left the results, and with it its group's original,
    // alone now; the figures count the other group only.
    EXPECT_EQ(Rows(), (QStringList{T.path(sub + "/a/k.bin"), T.path(sub + "/b/k.bin")}));
    EXPECT_EQ(E->SummaryInfo().OriginalFiles, 1);
    EXPECT_EQ(E->SummaryInfo().DuplicateFiles, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, UndoEditedTest,
                         ::testing::Values(TPlace{"MoveSameFileSystem", 0}, TPlace{"MoveOtherFileSystem", 1},
                                           TPlace{"Trash", 2}, TPlace{"MoveOntoFat", 3}),
                         [](const ::testing::TestParamInfo<TPlace>& I) { return std::string(I.param.Name); });

// Two names of one large file (too large for a fingerprint) moved on one file system: moving the second name and
// moving it back move the change time of the first one on. That is the program's own doing, not an edit: both come
// back with their saved times and a plain success.
TEST_F(UndoEditedTest, SecondNameOfAFileMovedAndBackIsNotTakenAsEdited) {
  T.writeRandom("a/x.bin", 5 << 20, 3);
  T.mkdir("b");
  ASSERT_EQ(::link(QFile::encodeName(T.path("a/x.bin")).constData(), QFile::encodeName(T.path("b/x.bin")).constData()),
            0);
  SetMTime(T.path("a/x.bin"), 1609459200);
  T.writeRandom("o/x.bin", 5 << 20, 3);
  const auto item = [this](const char* Rel, bool Selected) {
    PFileItem it = AddFile(T.path(Rel), 1, Selected);
    twinlark::platform::TFileIdentity id;
    twinlark::platform::ReadFileIdentity(QFile::encodeName(T.path(Rel)), id);
    it->Identity = id;
    return it;
  };
  item("o/x.bin", false);
  PFileItem a = item("a/x.bin", true);
  PFileItem b = item("b/x.bin", true);
  const QString dest = T.mkdir("dest");
  T.mkdir("dest/1");
  T.mkdir("dest/2");
  ASSERT_TRUE(MoveDuplicate(E, a, dest + "/1", false, Batch, History));
  ASSERT_TRUE(MoveDuplicate(E, b, dest + "/2", false, Batch, History));
  ASSERT_TRUE(a->fProcessed && b->fProcessed) << GetLastActionErrorText().toStdString();
  UndoLastBatch(E, History);
  EXPECT_EQ(Infos, 1) << Lines.join('\n').toStdString();
  EXPECT_EQ(MTime(T.path("a/x.bin")), 1609459200);
  EXPECT_EQ(MTime(T.path("b/x.bin")), 1609459200);
}

// Names of one large file (too large for a fingerprint) moved to another file system, where the move makes them
// names of one copy again: one name moved while the other stays, and both names moved. Neither the link the move
// makes for the second name nor the one the undo takes away is an edit: all come back with the saved time and a
// plain success, and `stat` finds the names one file again.
TEST_F(UndoEditedTest, NamesOfALargeFileMovedToAnotherFileSystemAndBackAreNotTakenAsEdited) {
  const QString dest = Destination(1);
  if (dest.isEmpty()) GTEST_SKIP() << "no second file system at /dev/shm";
  std::uint32_t group = 0;
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "both names moved" : "one name moved");
    ++group;
    NewRun();
    const QString base = both ? "both" : "one";
    T.writeRandom(base + "/a/x.bin", 5 << 20, 3);
    T.mkdir(base + "/b");
    ASSERT_EQ(::link(QFile::encodeName(T.path(base + "/a/x.bin")).constData(),
                     QFile::encodeName(T.path(base + "/b/x.bin")).constData()),
              0);
    SetMTime(T.path(base + "/a/x.bin"), 1609459200);
    T.writeRandom(base + "/o/x.bin", 5 << 20, 3);
    const auto item = [&](const QString& Rel, bool Selected) {
      PFileItem it = AddFile(T.path(Rel), group, Selected);
      twinlark::platform::TFileIdentity id;
      twinlark::platform::ReadFileIdentity(QFile::encodeName(T.path(Rel)), id);
      it->Identity = id;
      return it;
    };
    item(base + "/o/x.bin", false);
    PFileItem a = item(base + "/a/x.bin", true);
    PFileItem b = item(base + "/b/x.bin", both);
    QDir().mkpath(dest + "/" + base + "/1");
    QDir().mkpath(dest + "/" + base + "/2");
    Infos = 0;
    Lines.clear();
    ASSERT_TRUE(MoveDuplicate(E, a, dest + "/" + base + "/1", false, Batch, History));
    if (both) {
      ASSERT_TRUE(MoveDuplicate(E, b, dest + "/" + base + "/2", false, Batch, History));
    }
    ASSERT_TRUE(a->fProcessed) << GetLastActionErrorText().toStdString();
    UndoLastBatch(E, History);
    EXPECT_EQ(Infos, 1) << Status.toStdString() << "\n" << Lines.join('\n').toStdString();
    EXPECT_EQ(::Run("stat", {"-c", "%Y %h", T.path(base + "/a/x.bin")}), "1609459200 2");
    EXPECT_EQ(::Run("stat", {"-c", "%Y %h", T.path(base + "/b/x.bin")}), "1609459200 2");
    EXPECT_EQ(::Run("stat", {"-c", "%i", T.path(base + "/a/x.bin")}), ::Run("stat", {"-c", "%i", T.path(base + "/b/x.bin")}));
  }
}

// A stick the files were moved to, unplugged and plugged in again (FAT through fusefat: a new device number, and
// files numbered anew): Undo judges each file by the bytes recorded after the move, not by its device. The file
// nobody touched comes back with its saved time and without a word; the one edited there is named.
TEST_F(UndoEditedTest, FilesOnAVolumeMountedAgainAreJudgedByTheirBytes) {
  const QString dest = Destination(3);
  if (dest.isEmpty()) GTEST_SKIP() << fFat->Error().toStdString();
  const QByteArray data = twinlark::test::RandomBytes(3000, 9);
  auto [o1, edited] = AddPair("a/e.bin", "b/e.bin", data, 1);
  auto [o2, kept] = AddPair("a/k.bin", "b/k.bin", data + "k", 2);
  for (PFileItem d : {edited, kept}) {
    SetMTime(d->FullName(), 1609459200);
    d->Modified = TimespecToDateTime({1609459200, 0});
    twinlark::platform::TFileIdentity id;
    twinlark::platform::ReadFileIdentity(d->NativeFullName(), id);
    d->Identity = id;
  }
  const QString savedTime = StatMTime(T.path("b/k.bin"));
  ASSERT_TRUE(MoveDuplicate(E, edited, dest, false, Batch, History));
  ASSERT_TRUE(MoveDuplicate(E, kept, dest, false, Batch, History));
  ASSERT_TRUE(edited->fProcessed && kept->fProcessed) << GetLastActionErrorText().toStdString();
  const QString before = ::Run("stat", {"-c", "%d", dest + "/k.bin"});
  ASSERT_TRUE(fFat->Remount()) << fFat->Error().toStdString();
  ASSERT_NE(::Run("stat", {"-c", "%d", dest + "/k.bin"}), before) << "the volume kept its device number";
  EditOneByte(dest + "/e.bin", true);
  const QString editSha = Sha256(dest + "/e.bin");

  UndoLastBatch(E, History);
  EXPECT_EQ(Infos, 0);
  ASSERT_EQ(Lines.size(), 1) << Lines.join('\n').toStdString();
  EXPECT_EQ(Lines[0], T.path("b/e.bin") + " -> changed after the action; its contents were kept");
  EXPECT_EQ(Sha256(T.path("b/e.bin")), editSha);
  EXPECT_EQ(Sha256(T.path("b/k.bin")), Sha256Of(data + "k"));
  EXPECT_EQ(StatMTime(T.path("b/k.bin")), savedTime);
  EXPECT_FALSE(kept->fProcessed);
  EXPECT_EQ(Rows(), (QStringList{T.path("a/k.bin"), T.path("b/k.bin")}));
}

// Another FAT disk plugged in at the folder of the disk the files were moved to (the user-space driver gives it the
// same source and device number), holding files of the same names and sizes: Undo takes none of them for the moved
// files; each is named and left where it is. Retry once the right disk is back brings both files back untouched.
TEST_F(UndoEditedTest, FilesOfAnotherDiskAtTheSameFolderAreNotTakenForTheMovedOnes) {
  using twinlark::test::RemovableVolume;
  using twinlark::test::TRemovableKind;
  RemovableVolume Ours(TRemovableKind::FuseFat), Theirs(TRemovableKind::FuseFat);
  if (!Ours.Mounted() || !Theirs.Mounted()) GTEST_SKIP() << (Ours.Error() + Theirs.Error()).toStdString();
  const QByteArray data = twinlark::test::RandomBytes(3000, 11);
  auto [o1, e] = AddPair("a/e.bin", "b/e.bin", data, 1);
  auto [o2, k] = AddPair("a/k.bin", "b/k.bin", data + "k", 2);
  for (PFileItem d : {e, k}) {
    twinlark::platform::TFileIdentity id;
    twinlark::platform::ReadFileIdentity(d->NativeFullName(), id);
    d->Identity = id;
  }
  const QByteArray theirE = twinlark::test::RandomBytes(3000, 12), theirK = twinlark::test::RandomBytes(3001, 13);
  for (const auto& [name, bytes] : {std::pair{"e.bin", theirE}, std::pair{"k.bin", theirK}}) {
    QFile F(Theirs.Root() + "/" + name);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(bytes);
  }
  const QString At = Ours.Root();
  ASSERT_TRUE(MoveDuplicate(E, e, At, false, Batch, History));
  ASSERT_TRUE(MoveDuplicate(E, k, At, false, Batch, History));
  ASSERT_TRUE(e->fProcessed && k->fProcessed) << GetLastActionErrorText().toStdString();
  Ours.Unmount();
  Theirs.Unmount();
  ASSERT_TRUE(Theirs.Mount(At)) << Theirs.Error().toStdString();

  QStringList First;
  int Shown = 0;
  UndoHooks.ShowUndoErrorLog = [&](const QString&, const QStringList& L) {
    if (++Shown > 1) return 1;
    First = L;
    // What stands there was left alone; the right disk goes back in and the user retries.
    EXPECT_EQ(Read(At + "/e.bin"), theirE);
    EXPECT_EQ(Read(At + "/k.bin"), theirK);
    EXPECT_FALSE(Exists(T.path("b/e.bin")));
    EXPECT_FALSE(Exists(T.path("b/k.bin")));
    Theirs.Unmount();
    EXPECT_TRUE(Ours.Mount()) << Ours.Error().toStdString();
    return 4;
  };
  UndoLastBatch(E, History);
  ASSERT_EQ(First.size(), 2) << First.join('\n').toStdString();
  for (const QString& L : First)
    EXPECT_TRUE(L.contains(" -> changed after the action, or another disk is mounted there; it was left where it is ("))
        << L.toStdString();
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Infos, 1);
  EXPECT_EQ(Sha256(T.path("b/e.bin")), Sha256Of(data));
  EXPECT_EQ(Sha256(T.path("b/k.bin")), Sha256Of(data + "k"));
  EXPECT_FALSE(e->fProcessed || k->fProcessed);
}

// The only file moved onto a FAT disk, edited there while the disk stayed mounted: the very mount the move wrote to
// tells it is that file, so Undo brings it back with its new bytes and names it.
TEST_F(UndoEditedTest, TheOnlyFileEditedOnADiskThatStayedMountedComesBack) {
  using twinlark::test::RemovableVolume;
  using twinlark::test::TRemovableKind;
  RemovableVolume Disk(TRemovableKind::FuseFat);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  if (twinlark::platform::MountIdOf(QFile::encodeName(Disk.Root())) == 0)
    GTEST_SKIP() << "this system gives no mount a number of its own";
  SetUndoJournalFile(T.path("undo.journal"));
  const QByteArray data = twinlark::test::RandomBytes(3000, 14);
  auto [o, d] = AddPair("a/e.bin", "b/e.bin", data, 1);
  twinlark::platform::TFileIdentity id;
  twinlark::platform::ReadFileIdentity(d->NativeFullName(), id);
  d->Identity = id;
  ASSERT_TRUE(MoveDuplicate(E, d, Disk.Root(), false, Batch, History));
  ASSERT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  EditOneByte(Disk.Root() + "/e.bin", true);
  const QString editSha = Sha256(Disk.Root() + "/e.bin");

  UndoLastBatch(E, History);
  SetUndoJournalFile(QString());
  ASSERT_EQ(Lines.size(), 1) << Lines.join('\n').toStdString();
  EXPECT_EQ(Lines[0], T.path("b/e.bin") + " -> changed after the action; its contents were kept");
  EXPECT_EQ(Sha256(T.path("b/e.bin")), editSha);
  EXPECT_FALSE(Exists(Disk.Root() + "/e.bin"));
}
