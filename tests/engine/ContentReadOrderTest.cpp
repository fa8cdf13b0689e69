// The content modes read large same-size classes and small files in fewer, bigger reads and in the disk's
// order; what they find must not change with that: the checksums stay zlib's values of the same bytes, and
// the groups and their order stay those of the block-by-block comparison.
#include <QFile>
#include <QHash>

#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "ScanEngineTestSupport.h"
#include "engine/zuqBlockCompare.h"

using namespace twinlark::test;

namespace {

class ContentReadOrder : public ScanEngineFixture {
 protected:
  void TearDown() override {
    twinlark::engine_detail::ByteCompareLimits = {};
    ScanEngineFixture::TearDown();
  }
  void Put(const QByteArray& Data, int Copies = 1) {
    for (int K = 0; K < Copies; ++K, ++fSerial) {
      const QString Rel = QStringLiteral("d%1/f%2").arg(fSerial % 5).arg(fSerial);
      Tree.write(Rel, Data);
      fContent[Rel] = Data;
    }
  }
  TGroups ContentGroups() const {
    QHash<QByteArray, QStringList> By;
    for (auto It = fContent.begin(); It != fContent.end(); ++It) By[It.value()].append(It.key());
    TGroups G;
    for (const QStringList& L : By)
      if (L.size() > 1) G.push_back(L);
    return Sorted(G);
  }
  QByteArray Random(int Size) { return Bytes(Size, static_cast<std::uint32_t>(fRng())); }

  std::mt19937 fRng{7};
  int fSerial = 0;
  QHash<QString, QByteArray> fContent;
};

std::uint32_t ZCrc(const QByteArray& B, qsizetype Len) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(B.constData()), static_cast<uInt>(Len)));
}

// Large classes are settled from one read of each file and compared again only where all blocks agree, and
// parts of a class are handed to other readers. The order of their groups must be that of comparing whole
// classes block by block on one reader, including a class where two different blocks have the same CRC-32
// (there the bytes decide) and classes that end on a block boundary.
TEST_F(ContentReadOrder, ByteModeGroupsAndOrderDoNotDependOnHowClassesAreRead) {
  constexpr int Block = 4096;
  const QByteArray Prefix = Random(Block);
  // Size 1: a shared first block, then tails that differ in the second, the third or only the last byte.
  const int Size1 = 3 * Block + 100;
  for (int T = 0; T < 12; ++T) {
    QByteArray Tail = Random(Size1 - Block);
    Put(Prefix + Tail, 1 + T % 3);
    Tail[Tail.size() - 1] = static_cast<char>(Tail[Tail.size() - 1] ^ 1);
    if (T % 2) Put(Prefix + Tail, 1 + T % 2);
    Tail[2 * Block] = static_cast<char>(Tail[2 * Block] ^ 1);
    if (T % 4 == 1) Put(Prefix + Tail, 2);
  }
  for (int T = 0; T < 10; ++T) Put(Random(Size1), 1 + T % 2);
  // Size 2: exactly two blocks, with blocks that differ but share their CRC-32 (the polynomial added to the
  // bytes leaves the checksum alone).
  const int Size2 = 2 * Block;
  const auto Twin = [](QByteArray B, int At) {
    static const unsigned char Poly[5] = {0x41, 0x06, 0x71, 0xDB, 0x01};
    for (int K = 0; K < 5; ++K) B[At + K] = static_cast<char>(B[At + K] ^ Poly[K]);
    return B;
  };
  const QByteArray Base2 = Random(Size2);
  ASSERT_EQ(ZCrc(Twin(Base2, 100), Size2), ZCrc(Base2, Size2));
  Put(Base2, 2);
  Put(Twin(Base2, 100), 2);
  Put(Twin(Base2, Block + 7), 1);
  // First blocks that are twins, followed by second blocks whose checksums differ: the first block's bytes
  // order these, not the second block's checksum.
  for (int T = 0; T < 6; ++T) Put((T % 2 ? Twin(Base2.left(Block), 100) : Base2.left(Block)) + Random(Block), 1 + T % 2);
  for (int T = 0; T < 8; ++T) Put(Prefix + Random(Block), 1 + T % 2);
  // Size 3: one block and a short one.
  for (int T = 0; T < 8; ++T) Put(Prefix + Random(904), 1 + T % 3);

  auto& Limits = twinlark::engine_detail::ByteCompareLimits;
  const auto Run = [&](std::size_t PrintMinFiles, std::int64_t ShareMinBytes) {
    Limits = {};
    Limits.ClassMemory = 16 * Block;
    Limits.MinBlock = Limits.MaxBlock = Block;
    Limits.KeptBudget = 3 * Block;
    Limits.PrintMinFiles = PrintMinFiles;
    Limits.ShareMinBytes = ShareMinBytes;
    return Groups(*Scan(1));
  };
  constexpr auto Never = std::numeric_limits<std::int64_t>::max();
  const TGroups WholeClasses = Run(std::numeric_limits<std::size_t>::max(), Never);
  ASSERT_EQ(Sorted(WholeClasses), ContentGroups());
  ASSERT_GT(WholeClasses.size(), 20u);
  EXPECT_EQ(Run(2, Never), WholeClasses);
  // Parts of classes handed to other readers as soon as they split.
  EXPECT_EQ(Run(std::numeric_limits<std::size_t>::max(), 1), WholeClasses);
}

// Classes of three files or more are compared side by side in pieces while all their files agree, and block by
// block from the first difference on. Groups and order must be those of whole blocks, also where files differ
// only in the last piece of a block, end on a piece boundary, or were cut short or swapped for a FIFO after the
// walk.
TEST_F(ContentReadOrder, ByteModeGroupsAndOrderDoNotDependOnThePieces) {
  constexpr int Block = 16384, Piece = 4096;
  // Differences in the first, a middle and the last piece of the first block, inside later blocks and in the
  // last byte.
  const int Size1 = 3 * Block + 1000;
  const QByteArray Base1 = Random(Size1);
  Put(Base1, 4);
  for (const int At : {0, 2 * Piece + 7, Block - 1, Block + Piece, 2 * Block + 5, Size1 - 1}) {
    QByteArray B = Base1;
    B[At] = static_cast<char>(B[At] ^ 1);
    Put(B, 1 + At % 2);
  }
  // The last block ends on a piece boundary.
  const int Size2 = Block + 2 * Piece;
  const QByteArray Base2 = Random(Size2);
  Put(Base2, 3);
  QByteArray Last2 = Base2;
  Last2[Size2 - 1] = static_cast<char>(Last2[Size2 - 1] ^ 1);
  Put(Last2, 2);
  Put(Random(Size2), 1);

  // Changed after the walk: two copies stay, the others end early or cannot be read.
  const int Size3 = 2 * Block + 500;
  const QByteArray Base3 = Random(Size3);
  const QStringList Changed = {"chg/a", "chg/b", "chg/c", "chg/d", "chg/e"};
  TScanEngine::Hooks.WalkDone = [&](TScanEngine&) {
    ASSERT_EQ(::truncate(QFile::encodeName(Tree.path("chg/b")).constData(), Block + Piece), 0);
    ASSERT_EQ(::truncate(QFile::encodeName(Tree.path("chg/c")).constData(), Block + 100), 0);
    const QByteArray Fifo = QFile::encodeName(Tree.path("chg/d"));
    ASSERT_EQ(::unlink(Fifo.constData()), 0);
    ASSERT_EQ(::mkfifo(Fifo.constData(), 0600), 0);
  };

  auto& Limits = twinlark::engine_detail::ByteCompareLimits;
  const auto Run = [&](std::size_t ComparePiece) {
    for (const QString& C : Changed) {
      QFile::remove(Tree.path(C));
      Tree.write(C, Base3);
    }
    Limits = {};
    Limits.ClassMemory = 16 * Block;
    Limits.MinBlock = Limits.MaxBlock = Block;
    Limits.Piece = ComparePiece;
    return Groups(*Scan(1));
  };
  const TGroups WholeBlocks = Run(Block);
  TGroups Expected = ContentGroups();
  Expected.push_back({"chg/a", "chg/e"});
  ASSERT_EQ(Sorted(WholeBlocks), Sorted(Expected));
  EXPECT_EQ(Run(Piece), WholeBlocks);
}

// Mode 0 reads a small file whole at the first look; both checksums must be those of the two separate reads,
// and files above that size still read their first block only until it matches another file's.
TEST_F(ContentReadOrder, ChecksumModeKeepsShortAndFullChecksums) {
  constexpr int Short = 65521;
  for (const int Size : {100000, 300000}) {
    const QByteArray A = Random(Size);
    Put(A, 2);
    QByteArray B = A;
    B[Size - 1] = static_cast<char>(B[Size - 1] ^ 1);  // same first block, other tail
    Put(B, 2);
    B[10] = static_cast<char>(B[10] ^ 1);  // other first block
    Put(B, 1);
    Put(Random(Size), 1);
  }
  auto E = Scan(0);
  EXPECT_EQ(Sorted(Groups(*E)), ContentGroups());
  ASSERT_EQ(E->ItemCount(), 8);
  for (int K = 0; K < E->ItemCount(); ++K) {
    const TFileItem* I = E->Item(K);
    const QByteArray& Data = fContent[Rel(I)];
    ASSERT_TRUE(I->CRC32Valid && I->ShortCRC32Valid);
    EXPECT_EQ(I->CRC32, ZCrc(Data, Data.size())) << Rel(I).toStdString();
    EXPECT_EQ(I->ShortCRC32, ZCrc(Data, Short)) << Rel(I).toStdString();
  }
}

}  // namespace
