// Moves onto a volume without no-replace rename, hard links or unnamed files: a FAT image mounted through FUSE
// where that can be done, and everywhere the same volume played by the naming seam on another file system. GNU mv
// judges which names move; the sources of names the volume refuses stay, each told with the volume's reason. A move
// cut short leaves a partial copy that the next start removes and logs.
#include "FileActionsFixture.h"

#include <QProcess>

#include <csignal>
#include <dirent.h>
#include <memory>
#include <sys/wait.h>

#include "platform/zuqFileCopy.h"
#include "platform/zuqLeftovers.h"
#include "platform/zuqTrash.h"
#include "support/FatVolume.h"

namespace {

struct TVolumeKind {
  const char* Name;
  bool Fat;
};

const QStringList Names = {"plain.bin", "a:b.bin", "q?.bin", "star*.bin", "lt<gt>.bin", "two words.bin"};

// A file removed through FUSE while the kernel has not yet told the file system of its last close is renamed to
// ".fuse_hidden..." by libfuse, which removes it itself once that close arrives: not an entry of the folder.
QStringList Entries(const QString& Folder) {
  QStringList L =
      QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  L.removeIf([](const QString& N) { return N.startsWith(QLatin1String(".fuse_hidden")); });
  return L;
}

// GNU mv moving one file into a folder; its error output (empty when it moved the file).
QString GnuMv(const QString& From, const QString& ToFolder) {
  QProcess P;
  P.start("mv", {"-n", "--", From, ToFolder + "/"});
  P.waitForFinished(20000);
  return P.exitCode() == 0 ? QString() : QString::fromLocal8Bit(P.readAllStandardError()).trimmed();
}

}  // namespace

class MoveOntoFatTest : public FileActionsTest, public ::testing::WithParamInterface<TVolumeKind> {
 protected:
  void SetUp() override {
    FileActionsTest::SetUp();
    if (GetParam().Fat) {
      fFat = std::make_unique<twinlark::test::FatVolume>();
      if (!fFat->Mounted()) GTEST_SKIP() << "no FAT volume through FUSE: " << fFat->Error().toStdString();
      Root = fFat->Root();
      return;
    }
    // Another file system where there is one, so a move copies as it does onto a removable disk.
    struct stat shm {}, tree {};
    ::stat(QFile::encodeName(T.root()).constData(), &tree);
    char folder[] = "/dev/shm/twinlark-fat-XXXXXX";
    if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != tree.st_dev && ::access("/dev/shm", W_OK) == 0 &&
        ::mkdtemp(folder))
      fShm = Root = QString::fromLocal8Bit(folder);
    else
      Root = T.mkdir("volume");
    auto& calls = twinlark::platform::NamingCalls();
    calls.RenameNoReplace = [](const char*, const char*) {
      errno = EINVAL;
      return -1;
    };
    calls.Link = [](int, const char*, int, const char*, int) {
      errno = EPERM;
      return -1;
    };
    calls.OpenUnnamed = [](int, int, unsigned) {
      errno = EOPNOTSUPP;
      return -1;
    };
  }
  void TearDown() override {
    twinlark::platform::ResetNamingCalls();
    FileActionsTest::TearDown();
    if (!fShm.isEmpty()) QDir(fShm).removeRecursively();
    fFat.reset();
  }

  QString Root;
  std::unique_ptr<twinlark::test::FatVolume> fFat;
  QString fShm;
};

// From another file system and from the volume itself: the names GNU mv moves are moved, with their bytes and
// nothing else beside them; every name the volume refuses is told with the volume's own reason, as mv tells it,
// and its source stays. Undo brings every moved file back.
TEST_P(MoveOntoFatTest, SameNamesAsGnuMvAndRefusedSourcesKept) {
  for (const bool onVolume : {false, true}) {
    SCOPED_TRACE(onVolume ? "from the volume itself" : "from another file system");
    NewRun();
    E->ClearResults();
    History = TActionHistory();
    const QString base = onVolume ? Root + "/from" : T.path("from");
    const QString ours = base + "/ours", gnu = base + "/gnu";
    const QString destOurs = Root + (onVolume ? "/to-ours-2" : "/to-ours-1");
    const QString destGnu = Root + (onVolume ? "/to-gnu-2" : "/to-gnu-1");
    for (const QString& f : {ours, gnu, destOurs, destGnu}) ASSERT_TRUE(QDir().mkpath(f)) << f.toStdString();
    std::vector<std::pair<QString, PFileItem>> items;
    std::uint32_t group = 0;
    for (const QString& name : Names) {
      QFile a(ours + "/" + name), b(gnu + "/" + name);
      // A name the volume itself refuses cannot be a source there.
      if (!a.open(QIODevice::WriteOnly) || !b.open(QIODevice::WriteOnly)) continue;
      a.write(name.toUtf8() + " data");
      b.write(name.toUtf8() + " data");
      a.close();
      b.close();
      items.emplace_back(name, AddFile(ours + "/" + name, ++group, true));
    }
    ASSERT_GE(items.size(), 2u);
    for (auto& [name, item] : items) {
      const QString mvError = GnuMv(gnu + "/" + name, destGnu);
      MoveDuplicate(E, item, destOurs, false, Batch, History);
      SCOPED_TRACE(name.toStdString());
      EXPECT_EQ(item->fProcessed, mvError.isEmpty()) << mvError.toStdString() << " / "
                                                      << GetLastActionErrorText().toStdString();
      if (!item->fProcessed) {
        EXPECT_TRUE(mvError.endsWith(": " + GetLastActionErrorText())) << mvError.toStdString();
        if (GetParam().Fat) {
          EXPECT_EQ(GetLastActionError(), EPERM);
        }
        EXPECT_TRUE(LogText().contains(GetLastActionErrorText()));
      } else {
        EXPECT_EQ(Read(destOurs + "/" + name), name.toUtf8() + " data");
      }
    }
    EXPECT_EQ(Entries(destOurs), Entries(destGnu));
    EXPECT_EQ(Entries(ours), Entries(gnu));
    if (GetParam().Fat) {
      EXPECT_EQ(Entries(destOurs).size(), onVolume ? items.size() : 2u);
    }

    UndoLastBatch(E, History);
    EXPECT_EQ(Entries(destOurs), QStringList());
    for (auto& [name, item] : items) EXPECT_EQ(Read(ours + "/" + name), name.toUtf8() + " data") << name.toStdString();
  }
}

// A move killed while it copies onto the volume leaves its hidden partial copy and the placeholder of the new name;
// the next start removes both, says so in the log, and the source is whole.
TEST_P(MoveOntoFatTest, InterruptedMoveIsCleanedUpAtTheNextStart) {
  if (!GetParam().Fat && fShm.isEmpty()) GTEST_SKIP() << "no second file system to copy onto";
  // A journal of this process's own would be shared with the child.
  twinlark::platform::SetLeftoverJournalFolder(T.mkdir(".journal"));
  const QString from = T.writeRandom("big/big.bin", 24 << 20, 5);
  const QString dest = Root + "/dest";
  ASSERT_TRUE(QDir().mkpath(dest));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::raise(SIGSTOP);
    ::_exit(twinlark::platform::MoveFileNoReplace(QFile::encodeName(from), QFile::encodeName(dest + "/big.bin")));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ::kill(child, SIGCONT);
  // Killed once the partial copy has some bytes.
  bool copying = false;
  for (int i = 0; i < 20000 && !copying; ++i) {
    for (const QString& e : Entries(dest))
      if (e.startsWith(".twinlark-") && QFileInfo(dest + "/" + e).size() > 0) copying = true;
    if (!copying) ::usleep(500);
  }
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  if (!copying) GTEST_SKIP() << "the copy ended before it could be interrupted";
  const QStringList left = Entries(dest);
  ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
  EXPECT_EQ(QFileInfo(dest + "/big.bin").size(), 0);

  CleanUpActionLeftovers();
  EXPECT_EQ(Entries(dest), QStringList());
  EXPECT_EQ(QFileInfo(from).size(), 24 << 20);
  const QString log = LogText();
  EXPECT_TRUE(log.contains("Removed a partial copy left by an interrupted action: " + dest + "/.twinlark-"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("Removed an empty file that held a name for an interrupted action: " + dest + "/big.bin"));
  twinlark::platform::SetLeftoverJournalFolder(QString());
}

INSTANTIATE_TEST_SUITE_P(Volumes, MoveOntoFatTest,
                         ::testing::Values(TVolumeKind{"FuseFat", true}, TVolumeKind{"NoNamingSeam", false}),
                         [](const ::testing::TestParamInfo<TVolumeKind>& I) { return std::string(I.param.Name); });
