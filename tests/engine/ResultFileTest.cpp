// The ".dup" result file: byte layout, round trips (hand-built and from a real scan), and refusals of damaged
// and hostile files that leave the current results alone.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <zlib.h>

#include "ResultsTestSupport.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

QByteArray ReadAll(const QString& Name) {
  QFile F(Name);
  if (!F.open(QIODevice::ReadOnly)) return {};
  return F.readAll();
}

void WriteAll(const QString& Name, const QByteArray& Data) {
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Data);
}

std::uint32_t Word(const QByteArray& D, int Offset) {
  std::uint32_t W = 0;
  for (int I = 0; I < 4; ++I) W |= std::uint32_t(static_cast<std::uint8_t>(D[Offset + I])) << (8 * I);
  return W;
}

// The inflated bytes of a result file, checked to be a valid zlib stream once unmasked.
QByteArray TextOf(const QString& FileName) {
  QByteArray Text;
  QString Why;
  EXPECT_TRUE(DupFile::Unpack(ReadAll(FileName), Text, &Why)) << Why.toStdString();
  return Text;
}

// A packed file with the given item lines after the version line.
QByteArray PackLines(const QStringList& Lines, const QString& Version = QStringLiteral("[Version 4]")) {
  QString Text = QString(QChar(0xFEFF)) + Version + QStringLiteral("\r\n");
  for (const QString& L : Lines) Text += L + QStringLiteral("\r\n");
  return DupFile::Pack(Text.toUtf8());
}

// One item line with the given values (every other field neutral).
QString Line(const QString& Name, const QString& Path, const QString& Group, const QString& Size = "10",
             const QString& Modified = "45000.5", const QString& Selected = "0", const QString& Processed = "0") {
  QStringList F{Name, Path, "0", "", Size, "1", "2", Modified, Group, Group, Selected, Processed};
  for (int I = 0; I < 13; ++I) F << QString();
  F << "0" << QString() << QString() << QString();
  return F.join(QStringLiteral("[,]")) + QStringLiteral("[,]");
}

}  // namespace

class ResultFile : public ResultsTest {
 protected:
  TempTree Tree;
  QString File = Tree.path(QStringLiteral("results.dup"));

  // Two existing files in one group, so a load keeps them unprocessed.
  void AddRealPair() {
    const QString A = Tree.write(QStringLiteral("data/a.txt"), "same");
    const QString B = Tree.write(QStringLiteral("data/sub/b.txt"), "same");
    PFileItem X = Add({"a.txt", QFileInfo(A).path(), 1, 4, 45123.25, true});
    PFileItem Y = Add({"b.txt", QFileInfo(B).path(), 1, 4, 45124.75, false, false, true, 5});
    X->CRC32 = 0xFFFFFFFFu;
    X->ShortCRC32 = 7;
    Y->AudioTagValues = QStringLiteral("key");
  }
};

TEST_F(ResultFile, HeaderMasksAndFieldLayout) {
  AddRealPair();
  EXPECT_EQ(E->SaveToFile(File), 0);
  const QByteArray Raw = ReadAll(File);
  ASSERT_GE(Raw.size(), 8);
  // Unmasked, the stream starts with the zlib header of the highest level (78 DA) and inflates cleanly.
  QByteArray Clear = Raw;
  DupFile::ApplyMasks(Clear);
  EXPECT_EQ(static_cast<std::uint8_t>(Clear[0]), 0x78);
  EXPECT_EQ(static_cast<std::uint8_t>(Clear[1]), 0xDA);
  EXPECT_EQ(Word(Raw, 0), Word(Clear, 0) ^ DupFile::Mask1);
  EXPECT_EQ(Word(Raw, 4), Word(Clear, 4) ^ DupFile::Mask2);
  EXPECT_EQ(Raw.mid(8), Clear.mid(8));
  EXPECT_NE(DupFile::Mask1, DupFile::Mask2);
  // A plain zlib reader refuses the masked file.
  uLongf Len = 1 << 16;
  QByteArray Out(static_cast<qsizetype>(Len), '\0');
  EXPECT_NE(uncompress(reinterpret_cast<Bytef*>(Out.data()), &Len, reinterpret_cast<const Bytef*>(Raw.constData()),
                       static_cast<uLong>(Raw.size())),
            Z_OK);

  const QByteArray Bytes = TextOf(File);
  ASSERT_TRUE(Bytes.startsWith("\xEF\xBB\xBF[Version 4]\r\n"));  // UTF-8 with byte-order mark
  EXPECT_TRUE(Bytes.endsWith("\r\n"));
  const QString Text = QString::fromUtf8(Bytes.mid(3));
  const QStringList Lines = Text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(Lines.size(), 4);  // version, two items, empty after the last CR LF
  const QStringList F = Lines[1].split(QStringLiteral("[,]"));
  ASSERT_EQ(F.size(), 30);  // 29 fields, each followed by the separator
  EXPECT_EQ(F[0], QStringLiteral("a.txt"));
  EXPECT_EQ(F[4], QStringLiteral("4"));
  EXPECT_EQ(F[5], QStringLiteral("4294967295"));
  EXPECT_EQ(F[7], QStringLiteral("45123.25"));  // "." whatever the locale
  EXPECT_EQ(F[10], QStringLiteral("1"));
  EXPECT_EQ(F[25], QStringLiteral("0"));
  EXPECT_EQ(F[29], QString());
  EXPECT_EQ(Lines[2].split(QStringLiteral("[,]"))[25], QStringLiteral("1"));  // master
}

TEST_F(ResultFile, RoundTripOfHandBuiltItems) {
  AddRealPair();
  Add({"gone.txt", Tree.path(QStringLiteral("data")), 2, 9, 45000, true});  // file does not exist
  Add({"x.txt", Tree.path(QStringLiteral("data")), 2, 9, 45000, true, true});
  E->SaveToFile(File);
  E->ClearResults();
  Add({"previous", "/p", 9});

  ASSERT_TRUE(E->LoadFromFile(File));
  ASSERT_EQ(E->ItemCount(), 4);
  PFileItem A = E->Item(0), B = E->Item(1), Gone = E->Item(2), X = E->Item(3);
  EXPECT_EQ(A->Name, QStringLiteral("a.txt"));
  EXPECT_EQ(A->CRC32, 0xFFFFFFFFu);
  EXPECT_EQ(A->ShortCRC32, 7u);
  EXPECT_DOUBLE_EQ(A->Modified, 45123.25);
  EXPECT_TRUE(A->fSelected);
  EXPECT_FALSE(A->fProcessed);
  EXPECT_EQ(A->Category, TScanEngine::DetectCategory(QStringLiteral("a.txt")));
  EXPECT_TRUE(B->Master);
  EXPECT_EQ(B->MediaInfo, 5);
  EXPECT_EQ(B->AudioTagValues, QStringLiteral("key"));
  EXPECT_TRUE(Gone->fProcessed);  // saved unprocessed, its file is gone
  EXPECT_FALSE(Gone->fSelected);
  EXPECT_TRUE(X->fProcessed);  // saved selected and processed: processed and unselected
  EXPECT_FALSE(X->fSelected);
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 4);
  EXPECT_EQ(A->ActionType, faNone);
}

TEST_F(ResultFile, EmptyResultAndAutoSaveHook) {
  E->SaveToFile(File);
  EXPECT_EQ(TextOf(File), QByteArray("\xEF\xBB\xBF[Version 4]\r\n"));
  Add({"a", "/p"});
  EXPECT_TRUE(E->LoadFromFile(File));
  EXPECT_EQ(E->ItemCount(), 0);

  RegisterResultFileHooks();
  ASSERT_TRUE(static_cast<bool>(TScanEngine::Hooks.AutoSave));
  Add({"a", "/p"});
  const QString Auto = Tree.path(QString::fromLatin1(DupFile::AutoSaveFileName));
  TScanEngine::Hooks.AutoSave(*E, Auto);
  EXPECT_TRUE(TextOf(Auto).contains("a[,]/p[,]"));
}

TEST_F(ResultFile, MusicTagsSurviveOnlyInMusicMode) {
  PFileItem It = Add({"s.mp3", "/m"});
  It->MusicTags = new TMusicTagsInfo{"T", "A", "Al", "1", "2001", "Rock", "3:00", "128 kbps"};
  E->SaveToFile(File);
  ASSERT_TRUE(E->LoadFromFile(File));
  EXPECT_EQ(E->Item(0)->MusicTags, nullptr);
  Settings.SetComparisonMode(3);
  ASSERT_TRUE(E->LoadFromFile(File));
  ASSERT_NE(E->Item(0)->MusicTags, nullptr);
  EXPECT_EQ(E->Item(0)->MusicTags->Genre, QStringLiteral("Rock"));
  EXPECT_EQ(E->Item(0)->MusicTags->BitRate, QStringLiteral("128 kbps"));
}

TEST_F(ResultFile, UnwritableItemsAreLeftOutAndCounted) {
  AddAll({{"ok", "/p", 1}, {"bad[,]name", "/p", 1}, {"line\nbreak", "/p", 1}, {"x", "/dir\r", 1}});
  PFileItem Native = Add({"n", "/p", 1});
  Native->NativeName = QByteArray("n\xff");
  EXPECT_EQ(E->SaveToFile(File), 4);
  ASSERT_TRUE(E->LoadFromFile(File));
  EXPECT_EQ(Names(), "ok");
}

TEST_F(ResultFile, DecimalCommaIsAccepted) {
  WriteAll(File, PackLines({Line("a", "/p", "3", "10", "45000,75")}));
  ASSERT_TRUE(E->LoadFromFile(File));
  EXPECT_DOUBLE_EQ(E->Item(0)->Modified, 45000.75);
}

TEST_F(ResultFile, RefusedFilesKeepTheCurrentResults) {
  const QByteArray Good = PackLines({Line("a", "/p", "1"), Line("b", "/p", "1")});
  QByteArray Flipped = Good;
  Flipped[Flipped.size() / 2] = static_cast<char>(Flipped[Flipped.size() / 2] ^ 0x55);
  struct {
    const char* Title;
    QByteArray Data;
  } Cases[] = {
      {"another version", PackLines({Line("a", "/p", "1")}, QStringLiteral("[Version 3]"))},
      {"flipped byte", Flipped},
      {"cut off", Good.left(Good.size() - 6)},
      {"plain zlib without masks", [&] {
         QByteArray D = Good;
         DupFile::ApplyMasks(D);
         return D;
       }()},
      {"too short", QByteArray("abc")},
      {"size not a number", PackLines({Line("a", "/p", "1", "ten")})},
      {"negative size", PackLines({Line("a", "/p", "1", "-5")})},
      {"group 0", PackLines({Line("a", "/p", "1"), Line("b", "/p", "0")})},
      {"group not a number", PackLines({Line("a", "/p", "x")})},
      {"date not a number", PackLines({Line("a", "/p", "1", "10", "yesterday")})},
      {"selected not a number", PackLines({Line("a", "/p", "1", "10", "1", "yes")})},
      {"missing fields", PackLines({QStringLiteral("a[,]/p[,]0[,]")})},
      {"name leading out of its folder", PackLines({Line("a", "/p", "1"), Line("../../etc/b", "/p", "1")})},
      {"name that is a folder", PackLines({Line("a", "/p", "1"), Line("..", "/p", "1")})},
      {"relative folder", PackLines({Line("a", "/p", "1"), Line("b", "p", "1")})},
      {"folder with .. parts", PackLines({Line("a", "/p", "1"), Line("b", "/p/../etc", "1")})},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Title);
    E->ClearResults();
    Add({"kept", "/k", 4});
    WriteAll(File, C.Data);
    QString Error;
    TResultGridModel Grid;
    EXPECT_FALSE(EngineLoadFromFile(&Grid, File, &Error));
    EXPECT_EQ(Error, QStringLiteral("Failed to load."));
    EXPECT_EQ(Names(), "kept");
    EXPECT_EQ(Grid.RowCount(), 1);
  }
  EXPECT_FALSE(E->LoadFromFile(Tree.path(QStringLiteral("missing.dup"))));
  EXPECT_EQ(Names(), "kept");
}

TEST_F(ResultFile, HostileGroupNumbersAreHarmless) {
  // The largest group numbers load and leave summary and clean-up working without any table sized by them.
  for (const char* N : {"a", "b", "c", "d", "e", "f"}) Tree.write(QStringLiteral("p/") + QLatin1String(N), "x");
  const QString P = Tree.path(QStringLiteral("p"));
  WriteAll(File, PackLines({Line("a", P, "4294967295"), Line("b", P, "4294967295"), Line("e", P, "4294967295"),
                            Line("c", P, "4294967294"), Line("f", P, "4294967294"),
                            Line("d", P, "99999999999999")}));
  TResultGridModel Grid;
  ASSERT_TRUE(EngineLoadFromFile(&Grid, File));
  EXPECT_EQ(E->ItemCount(), 6);
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 3);  // 4294967295, 4294967294 and the low 32 bits of the last
  EXPECT_EQ(Names(), "d,c,f,a,b,e");              // sorted by group
  E->Item(3)->fProcessed = true;                  // "a"
  EngineCleanResolved(&Grid);
  EXPECT_EQ(Names(), "c,f,b,e");
  EXPECT_EQ(Grid.RowCount(), 4);
}

TEST_F(ResultFile, InflationIsCapped) {
  const QByteArray Zeros(4 << 20, '\0');
  const QByteArray Packed = DupFile::Pack(Zeros);
  QByteArray Out;
  QString Why;
  EXPECT_FALSE(DupFile::Unpack(Packed, Out, &Why, 1 << 20));
  EXPECT_TRUE(Out.isEmpty());
  EXPECT_TRUE(DupFile::Unpack(Packed, Out, &Why, 8 << 20));
  EXPECT_EQ(Out.size(), Zeros.size());
}

TEST_F(ResultFile, FailedSaveKeepsThePreviousFile) {
  AddRealPair();
  E->SaveToFile(File);
  const QByteArray Before = ReadAll(File);
  QDir(Tree.root()).mkdir(QStringLiteral("blocked.dup"));  // a folder where the file should go
  EXPECT_THROW(E->SaveToFile(Tree.path(QStringLiteral("blocked.dup"))), std::exception);
  EXPECT_THROW(E->SaveToFile(Tree.path(QStringLiteral("nofolder/x.dup"))), std::exception);
  EXPECT_EQ(ReadAll(File), Before);
  // No temporary files are left beside the target.
  EXPECT_EQ(QDir(Tree.root()).entryList(QDir::Files), QStringList{QStringLiteral("results.dup")});
}

TEST_F(ResultFile, RoundTripOfARealScan) {
  Tree.write(QStringLiteral("scan/one.bin"), QByteArray(3000, 'x'));
  Tree.write(QStringLiteral("scan/sub/two.bin"), QByteArray(3000, 'x'));
  Tree.write(QStringLiteral("scan/other.bin"), QByteArray(3000, 'y'));
  Tree.write(QStringLiteral("scan/sub/three.bin"), QByteArray(3000, 'y'));
  Tree.write(QStringLiteral("scan/single.bin"), QByteArray(10, 'z'));
  Settings.AutoSaveDuplicateList = false;
  E->SetIncludeFileMasks(QStringLiteral("*.*"));
  E->SetExcludeFileMasks(QString());
  const QStringList Include{Tree.path(QStringLiteral("scan"))};
  E->SetFilePaths(2, &Include);
  TZuqScanOptions Options;
  Options.Include(soScanSubdirs);
  E->BuildFileList(Options);
  ASSERT_TRUE(E->WaitForScan(60000));
  ASSERT_EQ(E->ItemCount(), 4) << "the scan found " << E->ItemCount() << " duplicates";

  std::vector<QStringList> Before;
  for (PFileItem It : E->fFiles.List()) {
    Before.push_back({It->Name, It->Path, QString::number(It->Size), QString::number(It->CRC32),
                      QString::number(It->DupGroup), QString::number(It->Modified, 'g', 15)});
  }
  E->SaveToFile(File);
  E->ClearResults();
  ASSERT_TRUE(E->LoadFromFile(File));
  ASSERT_EQ(E->ItemCount(), 4);
  for (int I = 0; I < 4; ++I) {
    PFileItem It = E->Item(I);
    EXPECT_EQ((QStringList{It->Name, It->Path, QString::number(It->Size), QString::number(It->CRC32),
                           QString::number(It->DupGroup), QString::number(It->Modified, 'g', 15)}),
              Before[static_cast<std::size_t>(I)]);
    EXPECT_FALSE(It->fProcessed);
  }
}

TEST_F(ResultFile, ScanDriverSavesAndLoadsResultFiles) {
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the twinlark-scan target first";
  Tree.write(QStringLiteral("scan/a"), QByteArray(5000, 'q'));
  Tree.write(QStringLiteral("scan/b"), QByteArray(5000, 'q'));
  auto Run = [&](const QStringList& Args) {
    QProcess P;
    P.start(Tool, Args);
    EXPECT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    QByteArray Out = P.readAllStandardOutput();
    return Out.left(Out.indexOf("\"summary\""));  // the groups, without the timing
  };
  const QByteArray Scanned = Run({QStringLiteral("--all-files"), QStringLiteral("--save"), File, Tree.path("scan")});
  ASSERT_TRUE(Scanned.contains(Tree.path("scan/b").toUtf8()));
  EXPECT_EQ(Run({QStringLiteral("--load"), File}), Scanned);

  QProcess Bad;
  Bad.start(Tool, {QStringLiteral("--load"), Tree.path("missing.dup")});
  ASSERT_TRUE(Bad.waitForFinished(60000));
  EXPECT_NE(Bad.exitCode(), 0);
}
