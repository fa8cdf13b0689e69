// Scans of trees that work against the engine: a file swapped for a FIFO between the walk and the reads, links
// into excluded folders, paths beyond the system's path limit, and many same-size files whose contents differ
// only in places the content modes must still tell apart.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "ScanEngineTestSupport.h"
#include "core/zuqScanLog.h"
#include "engine/zuqBlockCompare.h"
#include "engine/zuqScanEngineXPrivate.h"

using namespace twinlark::test;

namespace {

class HostileTrees : public ScanEngineFixture {
 protected:
  void TearDown() override {
    twinlark::engine_detail::ByteCompareLimits = {};
    ScanEngineFixture::TearDown();
  }

  // The scan log written so far (UTF-16).
  static QString LogText(const QString& Name) {
    QFile F(Name);
    if (!F.open(QIODevice::ReadOnly)) return QString();
    const QByteArray Raw = F.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
  }

  // The groups of equal content among the files below the given folders of the tree, as Groups gives them.
  TGroups ContentGroups(const QStringList& Folders) const {
    QHash<QByteArray, QStringList> ByContent;
    for (const QString& F : Folders) {
      QDirIterator It(Tree.path(F), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (It.hasNext()) {
        const QString P = It.next();
        QFile File(P);
        EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << P.toStdString();
        ByContent[File.readAll()].append(P.mid(Tree.root().size() + 1));
      }
    }
    TGroups G;
    for (const QStringList& L : ByContent)
      if (L.size() > 1) G.push_back(L);
    return Sorted(G);
  }
};

QByteArray Native(const QString& P) { return QFile::encodeName(P); }

// ---------------------------------------------------------------------------------------------------------
// A file that turns into a FIFO, or into a link to one, after the walk: every mode that reads contents skips it
// with a log line, and the scan ends. Should a reader hang in open, the test frees it by opening the FIFO's
// other end, so it fails instead of hanging.

TEST_F(HostileTrees, FileSwappedForAFifoAfterTheWalkIsSkippedWithALogLine) {
  QByteArray Jpeg = QByteArray("\xFF\xD8\xFF\xE1", 4) + QByteArray("\x00\x0C", 2) + "Exif-ABCDE" +
                    QByteArray("\xFF\xDA\x00\x08", 4) + Bytes(3000, 5);
  struct TCase {
    std::uint8_t Mode;
    TZuqCompareOptions Compare;
    const char* Name;  // the same name in three folders; the middle one is swapped
  };
  const TCase Cases[] = {{0, {}, "f.bin"}, {1, {}, "f.bin"}, {2, {coEXIF}, "p.jpg"}, {3, {}, "f.bin"}};
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  for (const TCase& C : Cases)
    for (const bool ThroughLink : {false, true}) {
      const QString R = QStringLiteral("m%1%2/").arg(C.Mode).arg(ThroughLink ? "l" : "f");
      SCOPED_TRACE(R.toStdString());
      const QByteArray Data = C.Mode == 2 ? Jpeg : Bytes(5000, 3);
      for (const char* Sub : {"x/", "y/", "z/"}) Tree.write(R + Sub + C.Name, Data);
      const QString Swapped = Tree.path(R + "y/" + C.Name);
      const QString Fifo = ThroughLink ? Tree.path(R + "pipe") : Swapped;
      TScanEngine::Hooks.WalkDone = [&](TScanEngine&) {
        ASSERT_EQ(::unlink(Native(Swapped).constData()), 0);
        ASSERT_EQ(::mkfifo(Native(Fifo).constData(), 0600), 0);
        if (ThroughLink) {
          ASSERT_EQ(::symlink(Native(Fifo).constData(), Native(Swapped).constData()), 0);
        }
      };
      // Music-tag mode reads the contents of files without tags when the tags are combined with them.
      Settings.MusicTagsOptions = TMusicTagsOptions{mtTitle, mtCombined};
      Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
      Settings.SetComparisonMode(C.Mode);
      TScanEngine E(C.Mode, C.Compare);
      E.SetIncludeFileMasks(QStringLiteral("*.*"));
      E.IncludeFilePaths().append(Tree.path(R));
      E.BuildFileList(Settings.ScanOptions);
      EXPECT_TRUE(E.WaitForScan(10000)) << "a reader hangs on the FIFO";
      while (!E.WaitForScan(100)) {
        const int W = ::open(Native(Fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (W >= 0) ::close(W);
      }
      TScanEngine::Hooks.WalkDone = nullptr;
      EXPECT_EQ(Sorted(Groups(E)), Sorted({{R + "x/" + C.Name, R + "z/" + C.Name}}));
      const QString Log = LogText(GetLogger().LogFileName());
      EXPECT_TRUE(Log.contains(Swapped + QStringLiteral("\": The file cannot be read - not a regular file")))
          << Log.toStdString();
    }
  GetLogger().StopLogging();
}

// ---------------------------------------------------------------------------------------------------------
// A file whose length changes between the walk and the reads, its first bytes kept: it is compared by what it
// holds now, never grouped with the files it equalled at the walk by the length the walk saw.

TEST_F(HostileTrees, FileThatChangesLengthAfterTheWalkIsNotGroupedByItsOldLength) {
  struct TCase {
    const char* Name;
    qint64 Length;  // the middle file's new length
  };
  const TCase Cases[] = {{"grown", 5001}, {"grown by a block", 5000 + 70000}, {"shrunk", 4999}, {"emptied", 0}};
  for (const std::uint8_t Mode : {std::uint8_t{0}, std::uint8_t{1}})
    for (const TCase& C : Cases) {
      const QString R = QStringLiteral("m%1-%2/").arg(Mode).arg(QString::fromLatin1(C.Name).replace(' ', '-'));
      SCOPED_TRACE(R.toStdString());
      for (const char* Sub : {"x/", "y/", "z/"}) Tree.write(R + Sub + "f.bin", Bytes(5000, 7));
      const QString Changed = Tree.path(R + "y/f.bin");
      TScanEngine::Hooks.WalkDone = [&](TScanEngine&) {
        QFile F(Changed);
        ASSERT_TRUE(F.open(QIODevice::ReadWrite));
        if (C.Length > F.size()) {
          ASSERT_TRUE(F.seek(F.size()));
          ASSERT_EQ(F.write(Bytes(static_cast<int>(C.Length - F.size()), 9)), C.Length - F.size());
        } else {
          ASSERT_TRUE(F.resize(C.Length));
        }
      };
      Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
      Settings.SetComparisonMode(Mode);
      TScanEngine E(Mode, {});
      E.SetIncludeFileMasks(QStringLiteral("*.*"));
      E.IncludeFilePaths().append(Tree.path(R));
      E.BuildFileList(Settings.ScanOptions);
      ASSERT_TRUE(E.WaitForScan(60000));
      TScanEngine::Hooks.WalkDone = nullptr;
      EXPECT_EQ(Sorted(Groups(E)), Sorted({{R + "x/f.bin", R + "z/f.bin"}}));
    }
}

// ---------------------------------------------------------------------------------------------------------
// A link inside an include folder leads to the folder it names: the exclude list, the permanent exclusions and
// the system folders hold for that folder as they do for the folder included directly.

TEST_F(HostileTrees, FolderLinksDoNotReachExcludedFolders) {
  Tree.write("inc/own.txt", "same");
  Tree.write("private/secret.txt", "same");
  Tree.write("kept/other.txt", "same");
  ASSERT_EQ(::symlink("../private", Native(Tree.path("inc/to-private")).constData()), 0);
  ASSERT_EQ(::symlink("../kept", Native(Tree.path("inc/to-kept")).constData()), 0);
  ASSERT_EQ(::symlink("/etc", Native(Tree.path("inc/to-etc")).constData()), 0);
  const auto Walked = [&](TZuqScanOptions Options, const std::function<void(TScanEngine&)>& Setup) {
    auto E = Scan(0, {}, Options, {"inc"}, [&](TScanEngine& E) {
      // Counts every file the walk reaches (each left out by the masks); reads none.
      E.SetIncludeFileMasks(QStringLiteral("*.twinlark-none"));
      if (Setup) Setup(E);
    });
    EXPECT_EQ(E->SummaryInfo().TotalFiles, 0);
    return E->SkipInfo().MaskFiles;
  };
  // The exclude list (the permanent exclusions hold /etc).
  EXPECT_EQ(Walked(TZuqScanOptions{soScanSubdirs},
                   [&](TScanEngine& E) { E.ExcludeFilePaths().append(Tree.path("private")); }),
            2);
  // The same as a wildcard entry.
  EXPECT_EQ(Walked(TZuqScanOptions{soScanSubdirs},
                   [&](TScanEngine& E) { E.ExcludeFilePaths().append(Tree.path("priv?te")); }),
            2);
  // The permanent exclusions alone.
  Settings.PermanentExclusions = QStringList{QStringLiteral("/etc"), Tree.path("private")};
  EXPECT_EQ(Walked(TZuqScanOptions{soScanSubdirs}, {}), 2);
  // The system folders, with no exclusions at all.
  Settings.PermanentExclusions.clear();
  EXPECT_EQ(Walked(TZuqScanOptions{soScanSubdirs, soSkipSysAppFolders},
                   [&](TScanEngine& E) { E.ExcludeFilePaths().append(Tree.path("private")); }),
            2);
  // A link that leads nowhere excluded is still followed.
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs, soSkipSysAppFolders}, {"inc"},
                [&](TScanEngine& E) { E.ExcludeFilePaths().append(Tree.path("private")); });
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{"inc/own.txt", "inc/to-kept/other.txt"}}));

  // An include folder named through a link (a home folder behind a linked "/home" whose real folder lies in an
  // excluded one): a link inside it that stays inside it is tested by the name it has there.
  Tree.write("real/home/u/music/song.txt", "tune");
  ASSERT_EQ(::symlink("real/home", Native(Tree.path("homes")).constData()), 0);
  ASSERT_EQ(::symlink("music", Native(Tree.path("real/home/u/m")).constData()), 0);
  Settings.PermanentExclusions = QStringList{Tree.path("real")};
  Settings.EnableLogging = true;
  Settings.LogEvents = TZuqLogEvents{leFolderSkipped};
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  auto H = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {"homes/u"});
  const QString Log = LogText(GetLogger().LogFileName());
  GetLogger().StopLogging();
  EXPECT_EQ(H->SummaryInfo().TotalFiles, 1);
  EXPECT_FALSE(Log.contains(QStringLiteral("Exclude paths check"))) << Log.toStdString();
}

// ---------------------------------------------------------------------------------------------------------
// Paths longer than the system's limit of 4,096 bytes: the walk goes down by folder descriptors, past the depth
// at which it stops holding every folder open, and the comparers read the files there.

class DeepTree {
 public:
  // Levels folders of NameLen characters each below Root; returns the relative path of the deepest.
  DeepTree(const QString& Root, int Levels, int NameLen) : fRoot(Native(Root)) {
    int Fd = ::open(fRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int L = 0; L < Levels && Fd >= 0; ++L) {
      const QByteArray Name = QByteArray::number(L).rightJustified(NameLen, 'd');
      if (L == 0) fTop = Name;
      ::mkdirat(Fd, Name.constData(), 0700);
      const int Next = ::openat(Fd, Name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(Fd);
      Fd = Next;
      fRel += (fRel.isEmpty() ? "" : "/") + Name;
      if (L == Levels * 3 / 4) fMiddle = fRel;
    }
    fBottom = Fd;
  }
  ~DeepTree() {
    if (fBottom >= 0) ::close(fBottom);
    const int Fd = ::open(fRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0 && !fTop.isEmpty()) Remove(Fd, fTop.constData());
    if (Fd >= 0) ::close(Fd);
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  bool Write(const char* Name, const QByteArray& Data) const {
    const int Fd = ::openat(fBottom, Name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0) return false;
    const bool Ok = ::write(Fd, Data.constData(), static_cast<size_t>(Data.size())) == Data.size();
    ::close(Fd);
    return Ok;
  }
  QString Rel() const { return QFile::decodeName(fRel); }
  QString Middle() const { return QFile::decodeName(fMiddle); }

 private:
  static void Remove(int ParentFd, const char* Name) {
    const int Fd = ::openat(ParentFd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd >= 0) {
      if (DIR* D = ::fdopendir(::dup(Fd))) {
        while (dirent* E = ::readdir(D)) {
          if (std::strcmp(E->d_name, ".") == 0 || std::strcmp(E->d_name, "..") == 0) continue;
          if (E->d_type == DT_DIR)
            Remove(Fd, E->d_name);
          else
            ::unlinkat(Fd, E->d_name, 0);
        }
        ::closedir(D);
      }
      ::close(Fd);
    }
    ::unlinkat(ParentFd, Name, AT_REMOVEDIR);
  }
  QByteArray fRoot, fTop, fRel, fMiddle;
  int fBottom = -1;
};

TEST_F(HostileTrees, FilesBeyondThePathLimitAreScannedAndRead) {
  // 150 levels of 40 characters: a path of about 6,150 bytes, deeper than the folders the walk holds open.
  const DeepTree Deep(Tree.root(), 150, 40);
  ASSERT_GT(Deep.Rel().size(), 6000);
  ASSERT_TRUE(Deep.Write("a", Bytes(70000, 21)));
  ASSERT_TRUE(Deep.Write("b", Bytes(70000, 21)));
  ASSERT_TRUE(Deep.Write("c", Bytes(70000, 22)));
  Tree.write("top", Bytes(70000, 21));
  for (std::uint8_t Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    auto E = Scan(Mode);
    EXPECT_EQ(E->SummaryInfo().TotalFiles, 4);
    EXPECT_EQ(Sorted(Groups(*E)), Sorted({{Deep.Rel() + "/a", Deep.Rel() + "/b", "top"}}));
  }
  // An include folder beyond the limit itself.
  auto E = Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {Deep.Middle()});
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({{Deep.Rel() + "/a", Deep.Rel() + "/b"}}));
}

// ---------------------------------------------------------------------------------------------------------
// Modes 0 and 1 against a grouping by content computed here, on trees of many same-size files: more than eight
// distinct first blocks in one size, first blocks that differ in their bytes but not in their checksum, files
// that part only in a later block or in the last byte, and more candidate data than the byte-by-byte comparer
// keeps in memory (with its own limits and with limits lowered to a few blocks). A wrong "equal" here would
// put a unique file into a group of duplicates, and deleting the duplicates would lose it.

// Data with the byte at Change altered and the four bytes at Fix chosen so that the CRC-32 stays that of Data.
QByteArray SameCrc(QByteArray Data, int Change, int Fix) {
  const auto Crc = [](const QByteArray& B) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(B.constData()), static_cast<uInt>(B.size())));
  };
  const std::uint32_t Want = Crc(Data);
  Data[Change] = static_cast<char>(Data[Change] ^ 0x5A);
  const std::uint32_t Have = Crc(Data);
  // The checksum is affine in the bits: find the bits of the four bytes whose flips add up to the difference.
  std::uint32_t Basis[32] = {}, Combo[32] = {};
  for (int Bit = 0; Bit < 32; ++Bit) {
    QByteArray T = Data;
    T[Fix + Bit / 8] = static_cast<char>(T[Fix + Bit / 8] ^ (1 << (Bit % 8)));
    std::uint32_t V = Crc(T) ^ Have, C = 1u << Bit;
    for (int H = 31; H >= 0 && V; --H) {
      if (!((V >> H) & 1)) continue;
      if (!Basis[H]) {
        Basis[H] = V;
        Combo[H] = C;
        break;
      }
      V ^= Basis[H];
      C ^= Combo[H];
    }
  }
  std::uint32_t Target = Want ^ Have, Flips = 0;
  for (int H = 31; H >= 0; --H)
    if ((Target >> H) & 1) {
      Target ^= Basis[H];
      Flips ^= Combo[H];
    }
  for (int Bit = 0; Bit < 32; ++Bit)
    if ((Flips >> Bit) & 1) Data[Fix + Bit / 8] = static_cast<char>(Data[Fix + Bit / 8] ^ (1 << (Bit % 8)));
  return Data;
}

TEST_F(HostileTrees, ContentModesAgreeWithAGroupingByContent) {
  constexpr int Block = 4096;  // the lowered block of the byte-by-byte comparer
  std::mt19937 Rng(12);
  int Serial = 0;
  const auto Put = [&](const QString& Folder, const QByteArray& Data, int Copies) {
    for (int K = 0; K < Copies; ++K, ++Serial)
      Tree.write(QStringLiteral("%1/d%2/f%3").arg(Folder).arg(Serial % 7).arg(Serial), Data);
  };
  const auto Random = [&](int Size) { return Bytes(Size, static_cast<std::uint32_t>(Rng())); };

  // One size of four blocks: twelve first blocks, two of them with the checksum of another; each first block
  // goes on with a few different tails, each tail written one to three times.
  const int Size1 = 3 * Block + 123;
  std::vector<QByteArray> Firsts;
  for (int K = 0; K < 10; ++K) Firsts.push_back(Random(Block));
  Firsts.push_back(SameCrc(Firsts[0], 10, 100));
  Firsts.push_back(SameCrc(Firsts[1], Block - 1, 2000));
  for (const QByteArray& First : Firsts)
    for (int T = 0, Tails = 1 + static_cast<int>(Rng() % 3); T < Tails; ++T) {
      QByteArray Tail = Random(Size1 - Block);
      Put("common", First + Tail, 1 + static_cast<int>(Rng() % 3));
      // The same tail with only the last byte changed.
      Tail[Tail.size() - 1] = static_cast<char>(Tail[Tail.size() - 1] ^ 1);
      if (Rng() % 2) Put("common", First + Tail, 1);
    }
  // Files whose whole checksums agree though their contents differ go to "crc-twins": only the byte-by-byte
  // mode can part them.
  // One block exactly: equal checksums of different blocks, some of them written twice.
  const QByteArray One = Random(Block);
  Put("common", One, 2);
  Put("crc-twins", SameCrc(One, 0, 7), 2);
  Put("crc-twins", SameCrc(One, 3000, 9), 1);
  for (int K = 0; K < 9; ++K) Put("common", Random(Block), 1 + K % 2);
  // A second block that is short, with equal checksums of different bytes, behind one shared first block.
  const QByteArray Shared = Random(Block), Second = Random(904);
  Put("common", Shared + Second, 3);
  Put("crc-twins", Shared + SameCrc(Second, 5, 500), 2);
  Put("common", Shared + Random(904), 1);
  // Pairs, lone sizes and empty files.
  Put("common", Random(777), 2);
  const QByteArray Pair = Random(20000);
  Put("common", Pair, 1);
  Put("crc-twins", SameCrc(Pair, 19999, 12000), 1);
  Put("common", Random(31), 1);
  Put("common", QByteArray(), 2);
  // Whole files of the four-block size.
  const QByteArray Twin = Random(Size1);
  Put("crc-twins", Twin, 1);
  Put("crc-twins", SameCrc(Twin, 50, 3000), 1);
  Put("crc-twins", SameCrc(Twin, 5000, 9000), 2);

  for (const bool Lowered : {false, true}) {
    SCOPED_TRACE(Lowered ? "lowered limits" : "the comparer's own limits");
    auto& Limits = twinlark::engine_detail::ByteCompareLimits;
    Limits = {};
    if (Lowered) {
      Limits.ClassMemory = 16 * Block;
      Limits.MinBlock = Limits.MaxBlock = Block;
      Limits.KeptBudget = 3 * Block;
    }
    EXPECT_EQ(Sorted(Groups(*Scan(0, {}, TZuqScanOptions{soScanSubdirs}, {"common"}))), ContentGroups({"common"}));
    EXPECT_EQ(Sorted(Groups(*Scan(1, {}, TZuqScanOptions{soScanSubdirs}, {"common", "crc-twins"}))),
              ContentGroups({"common", "crc-twins"}));
  }
}

}  // namespace
