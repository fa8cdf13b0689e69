// The checksum cache across scans, seen from the scan: which files the next scan reads after each kind of change
// on a volume with a UUID (an ext4 image) and on one whose times cannot be trusted (FAT through FUSE), and that
// the groups are always those of a scan that reads everything.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ScanEngineTestSupport.h"
#include "engine/zuqChecksumCache.h"
#include "platform/zuqVolumeId.h"
#include "support/FatVolume.h"
#include "support/LoopVolume.h"

namespace twinlark::test {
namespace {

using twinlark::engine_detail::ChecksumCachePath;
using twinlark::engine_detail::ClearChecksumCache;

// An entry is kept only once the clock has moved past its file's last change (see the cache); the files a test
// has just written wait that long before the scan that is to keep them.
void LetTheClockMoveOn() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

void Write(const QString& Path, const QByteArray& Data) {
  QDir().mkpath(QFileInfo(Path).absolutePath());
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate)) << Path.toStdString();
  F.write(Data);
}

struct timespec MTime(const QString& Path) {
  struct stat St {};
  ::stat(QFile::encodeName(Path).constData(), &St);
  return St.st_mtim;
}

void PutMTime(const QString& Path, const struct timespec& T) {
  const struct timespec Times[2] = {T, T};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), Times, 0), 0);
}

class ChecksumCache : public ScanEngineFixture {
 protected:
  // A scan of the folders Roots (absolute) in Mode; Read gets what its comparison read.
  TGroups ScanAt(std::uint8_t Mode, const QStringList& Roots, std::int64_t* Read = nullptr) {
    auto E = Scan(Mode, {}, TZuqScanOptions{soScanSubdirs}, {}, [&](TScanEngine& S) {
      for (const QString& R : Roots) S.IncludeFilePaths().append(R);
    });
    if (Read) *Read = E->Progress().BytesRead.load();
    TGroups G;
    std::uint32_t Last = 0;
    for (int K = 0; K < E->ItemCount(); ++K) {
      const TFileItem* I = E->Item(K);
      if (G.empty() || I->DupGroup != Last) G.emplace_back();
      Last = I->DupGroup;
      QString P = I->FullName();
      for (const QString& R : Roots)
        if (P.startsWith(R + u'/')) P = P.mid(R.size() + 1);
      G.back().append(P);
    }
    return Sorted(G);
  }
  // What a scan that reads every file finds (the cache cleared first, and again afterwards).
  TGroups Truth(std::uint8_t Mode, const QStringList& Roots) {
    ClearChecksumCache(ChecksumCachePath());
    TGroups G = ScanAt(Mode, Roots);
    ClearChecksumCache(ChecksumCachePath());
    return G;
  }
};

#define NEED_EXT4(V)                                                                          \
  LoopVolume V(QStringLiteral("ext4"), 32);                                                   \
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();                                  \
  if (!platform::VolumeIdOfPath(QFile::encodeName(V.Root())).Usable())                        \
    GTEST_SKIP() << "the ext4 image shows no UUID"

// Pairs of equal files, one size per pair; each kind of change is made to the second file of a pair (or, for a
// hard link, to the first; for a moved folder, to the folder of both), and the next scan reads exactly the files
// whose key changed. The kernel moves a file's change time when the file itself is renamed, moved or linked, as
// when its bytes are rewritten and its times put back; the two cannot be told apart, so those files are read
// again. Moving or renaming the folder that holds them changes nothing of theirs.
TEST_F(ChecksumCache, NextScanReadsOnlyWhatChangedOnExt4) {
  NEED_EXT4(V);
  const QString R = V.Root();
  struct TPair {
    const char* Name;
    int Size;
  };
  const TPair Pairs[] = {{"same", 3000}, {"ren", 3100}, {"mov", 3200}, {"rew", 3300}, {"hl", 3400}, {"new", 3500}};
  std::uint32_t Seed = 1;
  for (const TPair& P : Pairs) {
    const QByteArray B = Bytes(P.Size, Seed++);
    Write(R + "/a/" + P.Name + "1", B);
    Write(R + "/a/" + P.Name + "2", B);
  }
  Write(R + "/d/dir1", Bytes(3600, 50));
  Write(R + "/d/dir2", Bytes(3600, 50));
  // Files alone in their size are never read at all; here to show the cache does not change that.
  Write(R + "/a/alone", Bytes(9999, 99));
  LetTheClockMoveOn();
  std::int64_t First = 0;
  ScanAt(0, {R}, &First);
  EXPECT_EQ(First, 2 * (3000 + 3100 + 3200 + 3300 + 3400 + 3500 + 3600));

  // Unchanged: the second scan reads nothing and groups the same.
  std::int64_t Again = -1;
  const TGroups Before = ScanAt(0, {R}, &Again);
  EXPECT_EQ(Again, 0);
  EXPECT_EQ(Before.size(), 7u);

  // The changes.
  ASSERT_EQ(::rename(QFile::encodeName(R + "/a/ren2").constData(), QFile::encodeName(R + "/a/renamed").constData()), 0);
  QDir().mkpath(R + "/c");
  ASSERT_EQ(::rename(QFile::encodeName(R + "/a/mov2").constData(), QFile::encodeName(R + "/c/mov2").constData()), 0);
  {
    // Other bytes of the same length, the modification time put back as it was.
    const struct timespec T = MTime(R + "/a/rew2");
    Write(R + "/a/rew2", Bytes(3300, 77));
    PutMTime(R + "/a/rew2", T);
  }
  ASSERT_EQ(::rename(QFile::encodeName(R + "/d").constData(), QFile::encodeName(R + "/c/d").constData()), 0);
  ASSERT_EQ(::link(QFile::encodeName(R + "/a/hl1").constData(), QFile::encodeName(R + "/c/hl1link").constData()), 0);
  {
    // A new file in the place (and, as ext4 hands out the lowest free inode, mostly the inode) of the old one,
    // with its length and modification time.
    struct stat Old {};
    ::stat(QFile::encodeName(R + "/a/new2").constData(), &Old);
    ASSERT_EQ(::unlink(QFile::encodeName(R + "/a/new2").constData()), 0);
    Write(R + "/a/new2", Bytes(3500, 78));
    PutMTime(R + "/a/new2", Old.st_mtim);
  }
  LetTheClockMoveOn();
  std::int64_t AfterChanges = -1;
  const TGroups Got = ScanAt(0, {R}, &AfterChanges);
  // rew2 and new2 are read for their new bytes; ren2, mov2 and hl1 (by both its names) for their new change
  // time; the files of the moved folder are not.
  EXPECT_EQ(AfterChanges, 3100 + 3200 + 3300 + 2 * 3400 + 3500);
  EXPECT_EQ(Got, Truth(0, {R}));
  EXPECT_EQ(Got.size(), 5u);  // same, ren, mov, dir, hl (three names); rew and new no longer agree

  // Mode 1 from a cache that knows every file: only the files whose sums agree are read, to compare their bytes.
  ScanAt(1, {R});
  LetTheClockMoveOn();
  std::int64_t Mode1 = -1;
  const TGroups Got1 = ScanAt(1, {R}, &Mode1);
  EXPECT_EQ(Got1, Truth(1, {R}));
  EXPECT_GT(Mode1, 0);
  EXPECT_LE(Mode1, 2 * (2 * 3000 + 2 * 3100 + 2 * 3200 + 2 * 3600 + 3 * 3400));
}

// The volume unmounted and mounted again (a new mount, maybe a new device number), and a copy of its image
// mounted beside it (the same UUID under another device and folder, as a disk moved from another machine): the
// entries made by its UUID answer for both.
TEST_F(ChecksumCache, EntriesFollowTheVolumeByItsUuid) {
  NEED_EXT4(V);
  const QString R = V.Root();
  for (int K = 0; K < 4; ++K) {
    Write(R + QStringLiteral("/p%1a").arg(K), Bytes(2000 + K, K + 1));
    Write(R + QStringLiteral("/p%1b").arg(K), Bytes(2000 + K, K + 1));
  }
  LetTheClockMoveOn();
  std::int64_t Read = 0;
  const TGroups First = ScanAt(0, {R}, &Read);
  ASSERT_GT(Read, 0);
  ASSERT_TRUE(V.Remount()) << V.Error().toStdString();
  const TGroups Remounted = ScanAt(0, {R}, &Read);
  EXPECT_EQ(Read, 0);
  EXPECT_EQ(Remounted, First);

  // The copy: another loop device, another folder.
  QTemporaryDir Other;
  const QString Image = Other.path() + "/image", At = Other.path() + "/mnt";
  QDir().mkpath(At);
  ::sync();
  ASSERT_TRUE(QFile::copy(V.Image(), Image));
  QProcess Mount;
  Mount.start(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), Image, At});
  ASSERT_TRUE(Mount.waitForFinished(60000));
  if (Mount.exitCode() != 0) GTEST_SKIP() << "the copy cannot be mounted beside the volume";
  struct stat A {}, B {};
  ::stat(QFile::encodeName(R).constData(), &A);
  ::stat(QFile::encodeName(At).constData(), &B);
  EXPECT_NE(A.st_dev, B.st_dev);
  const TGroups Copy = ScanAt(0, {At}, &Read);
  QProcess::execute(QStringLiteral("umount"), {At});
  EXPECT_EQ(Read, 0);
  EXPECT_EQ(Copy, First);
}

// FAT keeps no change time and its driver here is a user-space one: rewritten bytes with the times put back
// would look unchanged, so nothing on it is ever answered from the cache.
TEST_F(ChecksumCache, FatIsAlwaysReadAgain) {
  FatVolume V;
  if (!V.Mounted()) GTEST_SKIP() << V.Error().toStdString();
  const QString R = V.Root();
  Write(R + "/one", Bytes(1500, 5));
  Write(R + "/two", Bytes(1500, 5));
  LetTheClockMoveOn();
  std::int64_t First = 0, Second = 0;
  EXPECT_EQ(ScanAt(0, {R}, &First).size(), 1u);
  const struct timespec T = MTime(R + "/two");
  Write(R + "/two", Bytes(1500, 6));
  PutMTime(R + "/two", T);
  LetTheClockMoveOn();
  EXPECT_TRUE(ScanAt(0, {R}, &Second).empty());
  EXPECT_EQ(First, 3000);
  EXPECT_EQ(Second, 3000);
}

// A scan killed at any moment leaves a cache whose entries are right: the next scan groups as one that reads
// everything, and the file is whole.
TEST_F(ChecksumCache, AKilledScanLeavesARightCache) {
  NEED_EXT4(V);
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  if (!QFileInfo(Tool).isExecutable()) GTEST_SKIP() << "build the twinlark-scan target first";
  const QString R = V.Root();
  for (int K = 0; K < 600; ++K) {
    const QByteArray B = Bytes(4000 + K % 150, K % 300 + 1);
    Write(R + QStringLiteral("/d%1/f%2").arg(K % 7).arg(K), B);
  }
  LetTheClockMoveOn();
  ScanAt(0, {R});
  // Half of the files get other bytes; a scan that would keep them is killed while it runs.
  for (int K = 0; K < 600; K += 2) {
    const QString P = R + QStringLiteral("/d%1/f%2").arg(K % 7).arg(K);
    const struct timespec T = MTime(P);
    Write(P, Bytes(4000 + K % 150, 1000 + K));
    PutMTime(P, T);
  }
  LetTheClockMoveOn();
  for (int Delay : {0, 20, 80}) {
    QProcess P;
    P.start(Tool, {QStringLiteral("--all-files"), QStringLiteral("--mode"), QStringLiteral("0"), R});
    ASSERT_TRUE(P.waitForStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
    ::kill(static_cast<pid_t>(P.processId()), SIGKILL);
    P.waitForFinished();
  }
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(ChecksumCachePath()).constData(), &Db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* S = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(Db, "PRAGMA integrity_check", -1, &S, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(S), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(S, 0)), "ok");
  sqlite3_finalize(S);
  sqlite3_close(Db);
  const TGroups Got = ScanAt(0, {R});
  EXPECT_EQ(Got, Truth(0, {R}));
}

}  // namespace
}  // namespace twinlark::test
