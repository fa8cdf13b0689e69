// Files of one size and one CRC-32 whose contents differ are never grouped: the content modes confirm a
// checksum match with a strong checksum of the whole content, taken in the same read.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "ScanEngineTestSupport.h"
#include "core/zuqScanLog.h"
#include "support/CrcForge.h"

using namespace twinlark::test;

namespace {

struct TForgedCase {
  const char* Name;
  qsizetype Size;
  qsizetype DiffFrom, DiffTo;  // the bytes of the second file drawn anew
  qsizetype ForgePos;          // the four bytes that bring its CRC-32 back to the first file's
};

// Read whole at the first look (up to 256 KiB), and continued from the first 65,521 bytes beyond that: the
// difference in the last bytes, or only inside the first 65,521 bytes with their own checksum equal too.
const TForgedCase ForgedCases[] = {
    {"small", 2000, 1000, 2000, 1996},
    {"last50k", 200 << 10, 150 << 10, 200 << 10, (200 << 10) - 4},
    {"firstblock", 300 << 10, 1000, 2000, 60000},
    {"bigtail", (2 << 20) + 12345, (2 << 20) + 12345 - (50 << 10), (2 << 20) + 12345, 3 << 19},
};

// The two files of a case: equal in size, CRC-32 and the checksum of the first 65,521 bytes, different in content.
std::pair<QByteArray, QByteArray> ForgedPair(const TForgedCase& C, std::uint32_t Seed) {
  const QByteArray A = RandomBytes(C.Size, Seed);
  QByteArray B = A;
  B.replace(C.DiffFrom, C.DiffTo - C.DiffFrom, RandomBytes(C.DiffTo - C.DiffFrom, Seed + 1000));
  B = ForgeCrc32(B, C.ForgePos, Crc32Of(A));
  return {A, B};
}

void WriteForgedTree(TempTree& Tree) {
  std::uint32_t Seed = 1;
  for (const TForgedCase& C : ForgedCases) {
    const auto [A, B] = ForgedPair(C, Seed++);
    EXPECT_NE(A, B) << C.Name;
    EXPECT_EQ(Crc32Of(A), Crc32Of(B)) << C.Name;
    EXPECT_EQ(Crc32Of(A.left(65521)), Crc32Of(B.left(65521))) << C.Name;
    Tree.write(QStringLiteral("main/%1.bin").arg(QLatin1String(C.Name)), A);
    Tree.write(QStringLiteral("backup/%1.bin").arg(QLatin1String(C.Name)), B);
  }
  // A true copy of the same kind still makes a group.
  const QByteArray Same = RandomBytes(300 << 10, 99);
  Tree.write(QStringLiteral("main/same.bin"), Same);
  Tree.write(QStringLiteral("backup/same.bin"), Same);
}

class ContentCheck : public ScanEngineFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ContentCheck, ForgedChecksumPairsStayApartAndAreLogged) {
  const std::uint8_t Mode = static_cast<std::uint8_t>(GetParam());
  WriteForgedTree(Tree);
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Tree.mkdir("log"), TZuqLogEvents{leInfo});
  auto E = Scan(Mode, {}, TZuqScanOptions{soScanSubdirs}, {"main", "backup"}, [this, Mode](TScanEngine& E) {
    if (Mode == cmFolderComparison) E.MasterFilePaths().append(Tree.path("main"));
  });
  const QString LogName = GetLogger().LogFileName();
  GetLogger().StopLogging();
  EXPECT_EQ(Sorted(Groups(*E)), (TGroups{{"backup/same.bin", "main/same.bin"}}));
  for (int K = 0; K < E->ItemCount(); ++K) EXPECT_TRUE(E->Item(K)->CRC32Valid);

  QFile F(LogName);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << LogName.toStdString();
  const QByteArray Raw = F.readAll();
  const QString Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
  for (const TForgedCase& C : ForgedCases)
    EXPECT_TRUE(Text.contains(Tree.path(QStringLiteral("backup/%1.bin").arg(QLatin1String(C.Name)))))
        << C.Name << "\n" << Text.toStdString();
  EXPECT_FALSE(Text.contains(QStringLiteral("same.bin"))) << Text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, ContentCheck, ::testing::Values(int{cmCrcAndSize}, int{cmFolderComparison}));

// The music-tag mode compares files without tags by their content when asked to: the same content check holds.
TEST_F(ContentCheck, ForgedChecksumPairsWithoutTagsMakeNoGroupInTheMusicMode) {
  WriteForgedTree(Tree);
  const TMusicTagsOptions Saved = Settings.MusicTagsOptions;
  Settings.MusicTagsOptions = TMusicTagsOptions{mtTitle, mtCombined};
  auto E = Scan(cmMusicTags, {}, TZuqScanOptions{soScanSubdirs}, {"main", "backup"});
  Settings.MusicTagsOptions = Saved;
  EXPECT_EQ(Sorted(Groups(*E)), (TGroups{{"backup/same.bin", "main/same.bin"}}));
}

// The same through the headless scan driver.
TEST(ContentCheckTool, ForgedChecksumPairsMakeNoGroup) {
  TempTree Tree;
  WriteForgedTree(Tree);
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  for (const char* Mode : {"0", "10"}) {
    SCOPED_TRACE(Mode);
    QProcess P;
    P.start(Tool, {QStringLiteral("--all-files"), QStringLiteral("--mode"), QLatin1String(Mode),
                   QStringLiteral("--master"), Tree.path("main"), Tree.path("main"), Tree.path("backup")});
    ASSERT_TRUE(P.waitForFinished(60000));
    ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    const QJsonArray Groups = QJsonDocument::fromJson(P.readAllStandardOutput()).object()["groups"].toArray();
    ASSERT_EQ(Groups.size(), 1);
    QStringList Names;
    for (const QJsonValue& V : Groups[0].toObject()["items"].toArray())
      Names << V.toObject()["path"].toString().section('/', -1);
    EXPECT_EQ(Names, (QStringList{"same.bin", "same.bin"}));
  }
}

}  // namespace
