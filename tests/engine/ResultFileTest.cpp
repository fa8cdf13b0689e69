// The ".dup" result file: byte layout, round trips (hand-built and from a real scan), and refusals of damaged
// and hostile files that leave the current results alone.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <future>

#include "ResultsTestSupport.h"
#include "core/zuqScanLog.h"
#include "engine/zuqPicturePrint.h"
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

QString LogText() {
  QFile F(GetLogger().LogFileName());
  if (!F.open(QIODevice::ReadOnly)) return {};
  return QStringDecoder(QStringDecoder::Utf16).decode(F.readAll());
}

}  // namespace

class ResultFile : public ResultsTest {
 protected:
  TempTree Tree;
  TempTree Logs;
  QString File = Tree.path(QStringLiteral("results.dup"));

  void SetUp() override {
    ResultsTest::SetUp();
    fSavedLogging = Settings.EnableLogging;
    Settings.EnableLogging = true;
    GetLogger().StartLogging(Logs.root(), TZuqLogEvents{leInfo, leError});
  }
  void TearDown() override {
    GetLogger().StopLogging();
    Settings.EnableLogging = fSavedLogging;
    ResultsTest::TearDown();
  }
  bool fSavedLogging = false;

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
  EXPECT_EQ(E->SaveToFile(File, E->CompareMode()), 0);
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
  E->SaveToFile(File, E->CompareMode());
  E->ClearResults();
  Add({"previous", "/p", 9});

  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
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
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 0);  // a loaded list scanned nothing
  EXPECT_EQ(A->ActionType, faNone);
}

TEST_F(ResultFile, EmptyResultAndAutoSaveHook) {
  E->SaveToFile(File, E->CompareMode());
  EXPECT_EQ(TextOf(File), QByteArray("\xEF\xBB\xBF[Version 4]\r\n"));
  Add({"a", "/p"});
  EXPECT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  EXPECT_EQ(E->ItemCount(), 0);

  RegisterResultFileHooks();
  ASSERT_TRUE(static_cast<bool>(TScanEngine::Hooks.AutoSave));
  Add({"a", "/p"});
  const QString Auto = Tree.path(QString::fromLatin1(DupFile::AutoSaveFileName));
  TScanEngine::Hooks.AutoSave(*E, Auto);
  EXPECT_TRUE(TextOf(Auto).contains("a[,]/p[,]"));
}

TEST_F(ResultFile, MusicTagsSurviveOnlyInMusicMode) {
  Add({"t.mp3", "/m"});
  PFileItem It = Add({"s.mp3", "/m"});
  It->MusicTags = new TMusicTagsInfo{"T", "A", "Al", "1", "2001", "Rock", "3:00", "128 kbps"};
  E->SaveToFile(File, E->CompareMode());
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  EXPECT_EQ(E->Item(1)->MusicTags, nullptr);
  ASSERT_TRUE(E->LoadFromFile(File, cmMusicTags));
  ASSERT_NE(E->Item(1)->MusicTags, nullptr);
  EXPECT_EQ(E->Item(1)->MusicTags->Genre, QStringLiteral("Rock"));
  EXPECT_EQ(E->Item(1)->MusicTags->BitRate, QStringLiteral("128 kbps"));
}

// A similar picture's width, height, similarity and kept mark stand in tag fields that other modes skip; a list
// written before they were saved, or with values out of range, loads without them.
TEST_F(ResultFile, PictureFactsSurviveInThePictureModeAndOlderListsStillLoad) {
  const auto Info = [](int W, int H, int Similarity, bool Kept) {
    auto I = std::make_shared<twinlark::pictures::TPictureInfo>();
    I->Width = W, I->Height = H, I->Similarity = Similarity, I->Kept = Kept;
    return std::shared_ptr<const twinlark::pictures::TPictureInfo>(I);
  };
  Add({"kept.jpg", "/p", 1})->Picture = Info(4000, 3000, 100, true);
  Add({"copy.png", "/p", 1})->Picture = Info(1000, 750, 91, false);
  E->SaveToFile(File, cmSimilarPictures);
  ASSERT_TRUE(E->LoadFromFile(File, cmSimilarPictures));
  ASSERT_EQ(E->ItemCount(), 2);
  const struct {
    int W, H, Similarity;
    bool Kept;
  } Want[] = {{4000, 3000, 100, true}, {1000, 750, 91, false}};
  for (int K = 0; K < 2; ++K) {
    const auto& P = E->Item(K)->Picture;
    ASSERT_TRUE(P) << K;
    EXPECT_EQ(P->Width, Want[K].W);
    EXPECT_EQ(P->Height, Want[K].H);
    EXPECT_EQ(P->Similarity, Want[K].Similarity);
    EXPECT_EQ(P->Kept, Want[K].Kept);
    EXPECT_TRUE(P->FromList);  // no fingerprint: an action reads both pictures again and compares them
  }
  ASSERT_TRUE(E->LoadFromFile(File, cmCrcAndSize));
  EXPECT_FALSE(E->Item(0)->Picture);
  EXPECT_EQ(E->Item(0)->MusicTags, nullptr);

  // A list of the picture mode from before (empty tag fields), and values no picture has: loaded, without facts.
  const auto WithTags = [](const QString& Name, const QStringList& Tags) {
    QStringList F = Line(Name, "/p", "1").split(QStringLiteral("[,]"));
    for (int K = 0; K < Tags.size(); ++K) F[12 + K] = Tags[K];
    return F.join(QStringLiteral("[,]"));
  };
  WriteAll(File, PackLines({Line("a.jpg", "/p", "1"), WithTags("b.jpg", {"800", "600", "abc", "0"}),
                            WithTags("c.jpg", {"0", "600", "90", "0"}), WithTags("d.jpg", {"800", "600", "101", "0"}),
                            WithTags("e.jpg", {"800", "600", "90", "2"}), WithTags("f.jpg", {"800", "600", "90", "1"})}));
  ASSERT_TRUE(E->LoadFromFile(File, cmSimilarPictures));
  ASSERT_EQ(E->ItemCount(), 6);
  for (int K = 0; K < 5; ++K) EXPECT_FALSE(E->Item(K)->Picture) << K;
  ASSERT_TRUE(E->Item(5)->Picture);
  EXPECT_TRUE(E->Item(5)->Picture->Kept);
}

TEST_F(ResultFile, UnwritableItemsAreLeftOutAndCounted) {
  AddAll({{"ok", "/p", 1}, {"bad[,]name", "/p", 1}, {"line\nbreak", "/p", 1}, {"x", "/dir\r", 1}});
  PFileItem Native = Add({"n", "/p", 1});
  Native->NativeName = QByteArray("n\xff");
  // Beyond what the loader takes: a name over 255 bytes, a path over 4,096 bytes, a size over 2^62.
  AddAll({{QString(256, u'n'), "/p", 1}, {"x", "/" + QString(4094, u'd'), 1}, {"big", "/p", 1, (1ll << 62) + 1}});
  // At the limits: loaded again.
  AddAll({{QString(255, u'n'), "/p", 1}, {"y", "/" + QString(4093, u'd'), 1}, {"most", "/p", 2, 1ll << 62},
          {"most2", "/p", 2, 1ll << 62}});
  // "lone" loses its partner to the save: the list holds it without a group, and the load leaves it out.
  AddAll({{"lone", "/p", 3}, {"lone[,]partner", "/p", 3}});
  EXPECT_EQ(E->SaveToFile(File, E->CompareMode()), 8);
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  EXPECT_EQ(Names(), "ok," + QString(255, u'n').toStdString() + ",y,most,most2");
  EXPECT_TRUE(LogText().contains(File + ": group 3 left out: it holds one file only")) << LogText().toStdString();
  // A loaded list scanned nothing.
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 0);
  EXPECT_EQ(E->Item(2)->FullName().toUtf8().size(), 4096);
  EXPECT_EQ(E->Item(3)->Size, 1ll << 62);
}

TEST_F(ResultFile, AnEmptyPathIsRefusedInEveryMode) {
  // In the file modes an empty name is refused; in the others a line naming neither name nor folder is too.
  for (const std::uint8_t Mode : {0, 4}) {
    SCOPED_TRACE(int(Mode));
    SetMode(Mode);
    WriteAll(File, PackLines({Line("a", "/p", "1"), Line("", "", "1")}));
    EXPECT_FALSE(E->LoadFromFile(File, E->CompareMode()));
    WriteAll(File, PackLines({Line("a", "/p", "1"), Line("b", "", "1")}));  // "/b": a file in the root folder
    EXPECT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  }
}

TEST_F(ResultFile, SizesNearTheLimitSaturateTheSums) {
  const QString Big = QString::number(1ll << 62);
  WriteAll(File, PackLines({Line("a", "/nowhere", "1", Big), Line("b", "/nowhere", "1", Big),
                            Line("c", "/nowhere", "1", Big), Line("d", "/nowhere", "1", Big)}));
  TResultGridModel Grid;
  ASSERT_TRUE(EngineLoadFromFile(&Grid, File));
  // The files are nowhere, so they load as resolved, which the figures leave out; here they count.
  for (PFileItem It : E->fFiles.List()) It->fProcessed = false;
  E->RecalcSummary();
  EXPECT_EQ(E->SummaryInfo().OriginalSize, 1ll << 62);
  EXPECT_EQ(E->SummaryInfo().DuplicateSize, LLONG_MAX);
  for (PFileItem It : E->fFiles.List()) It->fSelected = true;
  int Selected = 0, Active = 0;
  QString SizeText;
  E->GetSelectedInfo(Selected, Active, SizeText);
  EXPECT_EQ(Selected, 4);
  EXPECT_FALSE(SizeText.contains(u'-')) << SizeText.toStdString();
}

TEST_F(ResultFile, RepeatedFilesLoadOnce) {
  // data/a.txt has a second hard link; alias is a link to the folder data.
  const QString A = Tree.write(QStringLiteral("data/a.txt"), "0123456789");
  Tree.write(QStringLiteral("data/b.txt"), "0123456789");
  ASSERT_EQ(::link(QFile::encodeName(A).constData(), QFile::encodeName(Tree.path("data/hard.txt")).constData()), 0);
  ASSERT_TRUE(QFile::link(Tree.path("data"), Tree.path("alias")));
  const QString D = Tree.path("data"), L = Tree.path("alias");
  WriteAll(File, PackLines({Line("a.txt", D, "1"), Line("a.txt", D, "1"), Line("a.txt", L, "1"),
                            Line("hard.txt", D, "1"), Line("b.txt", D, "2"), Line("b.txt", D + "/", "2"),
                            Line("b.txt", L, "2"), Line("gone.txt", D, "3"), Line("gone.txt", D, "3"),
                            Line("other.txt", D, "3")}));
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  // The repeats of a path and the same files through the alias are left out; a hard link is another name.
  // b.txt, listed three times, is one file: no group of duplicates is left of it.
  EXPECT_EQ(Names(), "a.txt,hard.txt,gone.txt,other.txt");
  EXPECT_EQ(E->Item(0)->Path, D);
  EXPECT_EQ(E->Item(2)->Path, D);
  const QString Log = LogText();
  EXPECT_TRUE(Log.contains("\"" + D + "/gone.txt\" is listed more than once")) << Log.toStdString();
  EXPECT_TRUE(Log.contains("\"" + L + "/b.txt\" is the same file as \"" + D + "/b.txt\"")) << Log.toStdString();
}

TEST_F(ResultFile, GroupsOfMixedSizesAreDroppedInTheContentModes) {
  const QByteArray Data = PackLines({Line("a", "/nowhere", "1", "10"), Line("b", "/nowhere", "1", "10"),
                                     Line("c", "/nowhere", "2", "10"), Line("d", "/nowhere", "2", "11"),
                                     Line("e", "/nowhere", "3", "7")});
  for (const std::uint8_t Mode : {0, 1, 10, 2}) {
    SCOPED_TRACE(int(Mode));
    SetMode(Mode);
    WriteAll(File, Data);
    ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
    // The file-name mode groups files of any size; "e" alone is no group in any mode.
    EXPECT_EQ(Names(), Mode == 2 ? "a,b,c,d" : "a,b");
  }
  EXPECT_TRUE(LogText().contains(File + ": group 2 left out: its members differ in size"));
}

TEST_F(ResultFile, FixturesLoadAndDamagedOnesAreRefused) {
  // The result files under tests/data/results (also the fuzzing seeds): each loads; those under damaged/ (and any
  // input a fuzzer found a fault with) are refused and leave the current results alone.
  const QDir Dir(QStringLiteral(TWINLARK_TEST_DATA_DIR "/results"));
  const QStringList Good = Dir.entryList({QStringLiteral("*.dup")}, QDir::Files);
  ASSERT_GE(Good.size(), 4);
  for (const QString& Name : Good) {
    SCOPED_TRACE(Name.toStdString());
    const bool Music = Name.startsWith(QLatin1String("music"));
    SetMode(Music ? 3 : 0);
    E->ClearResults();
    ASSERT_TRUE(E->LoadFromFile(Dir.filePath(Name), E->CompareMode()));
    if (Name == QLatin1String("empty.dup")) continue;
    ASSERT_GT(E->ItemCount(), 0);
    if (Music) {
      ASSERT_NE(E->Item(0)->MusicTags, nullptr);
      EXPECT_EQ(E->Item(0)->MusicTags->Artist, QStringLiteral("Same Band"));
    }
  }
  SetMode(0);
  const QDir Damaged(Dir.filePath(QStringLiteral("damaged")));
  for (const QString& Name : Damaged.entryList(QDir::Files)) {
    SCOPED_TRACE(Name.toStdString());
    E->ClearResults();
    Add({"kept", "/k", 4});
    EXPECT_FALSE(E->LoadFromFile(Damaged.filePath(Name), E->CompareMode()));
    EXPECT_EQ(Names(), "kept");
  }
}

TEST_F(ResultFile, OnlyRegularFilesAreRead) {
  const QString Fifo = Tree.path(QStringLiteral("results-fifo.dup"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(Fifo, Tree.path("link-to-fifo.dup")));
  Tree.mkdir(QStringLiteral("folder.dup"));
  for (const QString& Name : {Fifo, Tree.path("link-to-fifo.dup"), Tree.path("folder.dup"), QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(Name.toStdString());
    E->ClearResults();
    Add({"kept", "/k", 4});
    // A load that waits for a writer on the FIFO is freed by one after a while, and counts as a failure.
    auto Load = std::async(std::launch::async, [&] { return E->LoadFromFile(Name, E->CompareMode()); });
    const bool Waited = Load.wait_for(std::chrono::seconds(20)) == std::future_status::timeout;
    if (Waited) {
      const int Writer = ::open(QFile::encodeName(Fifo).constData(), O_WRONLY | O_NONBLOCK);
      if (Writer >= 0) ::close(Writer);
    }
    EXPECT_FALSE(Load.get());
    EXPECT_FALSE(Waited) << "the load waited on a file that is not a regular file";
    EXPECT_EQ(Names(), "kept");
  }
  EXPECT_TRUE(LogText().contains(Fifo + ": not a regular file"));
}

TEST_F(ResultFile, DecimalCommaIsAccepted) {
  WriteAll(File, PackLines({Line("a", "/p", "3", "10", "45000,75"), Line("b", "/p", "3", "10", "45000,75")}));
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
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
      {"bytes after the stream", Good + "junk"},
      {"a second stream appended", Good + PackLines({Line("c", "/p", "1")})},
      {"a field too many", PackLines({Line("a", "/p", "1") + "x[,]"})},
      {"text after the last separator", PackLines({Line("a", "/p", "1") + "x"})},
      {"an empty line between items", PackLines({Line("a", "/p", "1"), QString(), Line("b", "/p", "1")})},
      {"name of 256 bytes", PackLines({Line(QString(256, u'n'), "/p", "1")})},
      {"name of 256 bytes in two-byte letters", PackLines({Line(QString(128, QChar(0xE9)), "/p", "1")})},
      {"path of 4097 bytes", PackLines({Line("n", "/" + QString(4094, u'd'), "1")})},
      {"size above 2^62", PackLines({Line("a", "/p", "1", "4611686018427387905")})},
      {"size at the 64-bit limit", PackLines({Line("a", "/p", "1", "9223372036854775807")})},
      {"a line of 2 MiB", PackLines({Line("a", "/p", "1"), QString(2 << 20, u'x')})},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Title);
    E->ClearResults();
    Add({"kept", "/k", 4});
    WriteAll(File, C.Data);
    QString Error;
    TResultGridModel Grid;
    EXPECT_FALSE(EngineLoadFromFile(&Grid, File, &Error));
    // The cause names the file (and the limit it passed, where one did).
    EXPECT_TRUE(Error.startsWith(File + ": ") && Error.size() > File.size() + 2) << Error.toStdString();
    if (QByteArray(C.Title) == "a line of 2 MiB")
      EXPECT_TRUE(Error.contains("is longer than 1048576 bytes")) << Error.toStdString();
    EXPECT_EQ(Names(), "kept");
    EXPECT_EQ(Grid.RowCount(), 1);
  }
  EXPECT_FALSE(E->LoadFromFile(Tree.path(QStringLiteral("missing.dup")), E->CompareMode()));
  EXPECT_EQ(Names(), "kept");
}

TEST_F(ResultFile, HostileGroupNumbersAreHarmless) {
  // The largest group numbers load and leave summary and clean-up working without any table sized by them.
  for (const char* N : {"a", "b", "c", "d", "e", "f", "g"}) Tree.write(QStringLiteral("p/") + QLatin1String(N), "x");
  const QString P = Tree.path(QStringLiteral("p"));
  WriteAll(File, PackLines({Line("a", P, "4294967295"), Line("b", P, "4294967295"), Line("e", P, "4294967295"),
                            Line("c", P, "4294967294"), Line("f", P, "4294967294"),
                            Line("d", P, "99999999999999"), Line("g", P, "99999999999999")}));
  TResultGridModel Grid;
  ASSERT_TRUE(EngineLoadFromFile(&Grid, File));
  EXPECT_EQ(E->ItemCount(), 7);
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 3);  // 4294967295, 4294967294 and the low 32 bits of the last
  EXPECT_EQ(Names(), "d,g,c,f,a,b,e");            // sorted by group
  E->Item(4)->fProcessed = true;                  // "a"
  EngineCleanResolved(&Grid);
  EXPECT_EQ(Names(), "d,g,c,f,b,e");
  EXPECT_EQ(Grid.RowCount(), 6);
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
  E->SaveToFile(File, E->CompareMode());
  const QByteArray Before = ReadAll(File);
  QDir(Tree.root()).mkdir(QStringLiteral("blocked.dup"));  // a folder where the file should go
  EXPECT_THROW(E->SaveToFile(Tree.path(QStringLiteral("blocked.dup")), E->CompareMode()), std::exception);
  EXPECT_THROW(E->SaveToFile(Tree.path(QStringLiteral("nofolder/x.dup")), E->CompareMode()), std::exception);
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
  E->SaveToFile(File, E->CompareMode());
  E->ClearResults();
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  ASSERT_EQ(E->ItemCount(), 4);
  for (int I = 0; I < 4; ++I) {
    PFileItem It = E->Item(I);
    EXPECT_EQ((QStringList{It->Name, It->Path, QString::number(It->Size), QString::number(It->CRC32),
                           QString::number(It->DupGroup), QString::number(It->Modified, 'g', 15)}),
              Before[static_cast<std::size_t>(I)]);
    EXPECT_FALSE(It->fProcessed);
  }
}

// A group whose kept row could not be saved (a name that is not UTF-8) comes back with one row kept, as after a
// scan: its master row where it has one, else its first; a group that kept a row is as saved. The scan tool's
// --load prints the same flags.
TEST_F(ResultFile, AGroupWhoseKeptRowWasNotSavedKeepsOneRow) {
  const QString Dir = Tree.mkdir(QStringLiteral("kept"));
  for (const char* N : {"d1.bin", "d2.bin", "x.bin", "y.bin", "p.bin", "q.bin"}) Tree.write(QStringLiteral("kept/") + N, "same");
  const QByteArray Odd = QFile::encodeName(Dir) + "/k\xff.bin";
  {
    QFile F(QFile::decodeName(Odd));
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("same");
  }
  PFileItem K = Add({QString::fromUtf8("k\xff.bin"), Dir, 1, 4});
  K->NativeName = QByteArray("k\xff.bin");
  AddAll({{"d1.bin", Dir, 1, 4, 45000, true}, {"d2.bin", Dir, 1, 4, 45000, true},
          {"x.bin", Dir, 2, 4, 45000, true}, {"y.bin", Dir, 2, 4, 45000, true, false, true},
          {"p.bin", Dir, 3, 4, 45000, false}, {"q.bin", Dir, 3, 4, 45000, true}});
  EXPECT_EQ(E->SaveToFile(File, E->CompareMode()), 1);
  // Group 2 lost no row; its rows are checked by hand, the master row among them.
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  EXPECT_EQ(Names(), "d1.bin,d2.bin,x.bin,y.bin,p.bin,q.bin");
  EXPECT_EQ(Selection(), "011001");
  EXPECT_TRUE(LogText().contains("group 1 had no kept row; \"" + Dir + "/d1.bin\" is kept")) << LogText().toStdString();

  QProcess P;
  P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan"), {QStringLiteral("--load"), File});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  QString Flags;
  for (const QJsonValue& G : QJsonDocument::fromJson(P.readAllStandardOutput()).object()["groups"].toArray())
    for (const QJsonValue& V : G.toObject()["items"].toArray()) Flags += V.toObject()["selected"].toBool() ? '1' : '0';
  EXPECT_EQ(Flags, "011001");
}

// Lines that end in LF alone (another writer, a re-packed copy) or in CR alone (an old Mac writer) read as lines
// that end in CR LF, in the window and in twinlark-scan, whose summary counts the list loaded; a list it cannot
// read is refused with its cause on standard error.
TEST_F(ResultFile, LinesEndingInLfAloneAreRead) {
  AddRealPair();
  E->SaveToFile(File, E->CompareMode());
  const QByteArray Text = TextOf(File);
  ASSERT_TRUE(Text.contains("\r\n"));
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  const std::string Saved = Names();
  QByteArray Lf = Text;
  Lf.replace("\r\n", "\n");
  WriteAll(File, DupFile::Pack(Lf));
  E->ClearResults();
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  EXPECT_EQ(Names(), Saved);
  // The last line without its line end.
  Lf.chop(1);
  WriteAll(File, DupFile::Pack(Lf));
  E->ClearResults();
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  EXPECT_EQ(Names(), Saved);

  QByteArray Cr = Text;
  Cr.replace("\r\n", "\r");
  WriteAll(File, DupFile::Pack(Cr));
  E->ClearResults();
  ASSERT_TRUE(E->LoadFromFile(File, E->CompareMode()));
  EXPECT_EQ(Names(), Saved);

  const auto Tool = [&](QProcess& P) {
    P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan"), {QStringLiteral("--load"), File});
    return P.waitForFinished(60000);
  };
  QProcess P;
  ASSERT_TRUE(Tool(P));
  ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  const QJsonObject O = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  int Listed = 0;
  for (const QJsonValue& G : O["groups"].toArray()) Listed += G.toObject()["items"].toArray().size();
  EXPECT_GT(Listed, 0);
  EXPECT_EQ(O["summary"].toObject()["all"].toInt(), Listed);

  WriteAll(File, DupFile::Pack(Text + QByteArray(2 << 20, 'x')));
  QProcess Refused;
  ASSERT_TRUE(Tool(Refused));
  EXPECT_NE(Refused.exitCode(), 0);
  const QString Why = QString::fromLocal8Bit(Refused.readAllStandardError());
  EXPECT_TRUE(Why.contains(File) && Why.contains("longer than 1048576 bytes")) << Why.toStdString();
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

namespace {

// Builds a result file from lines made one at a time, compressed as they come, so that a hostile file of any
// size is made without holding its text.
class TStreamWriter {
 public:
  explicit TStreamWriter(const QString& Name, int Level = Z_BEST_COMPRESSION) : fFile(Name) {
    EXPECT_TRUE(fFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    deflateInit(&fZ, Level);
    Add("\xEF\xBB\xBF[Version 4]\r\n");
  }
  void Add(const QByteArray& Text) { Deflate(Text, Z_NO_FLUSH); }
  void Close() {
    Deflate(QByteArray(), Z_FINISH);
    deflateEnd(&fZ);
    QByteArray Head = fOut.left(8);
    DupFile::ApplyMasks(Head);
    fFile.write(Head);
    fFile.write(fOut.mid(8));
    fFile.close();
  }

 private:
  void Deflate(const QByteArray& In, int Flush) {
    fZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.constData()));
    fZ.avail_in = static_cast<uInt>(In.size());
    char Buffer[1 << 16];
    do {
      fZ.next_out = reinterpret_cast<Bytef*>(Buffer);
      fZ.avail_out = sizeof Buffer;
      deflate(&fZ, Flush);
      fOut.append(Buffer, static_cast<qsizetype>(sizeof Buffer - fZ.avail_out));
    } while (fZ.avail_out == 0);
    // The compressed bytes are small; they are written at the end, once the first eight can be masked.
  }
  QFile fFile;
  z_stream fZ{};
  QByteArray fOut;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

}  // namespace

TEST_F(ResultFile, HostileFilesEndQuicklyAndStaySmall) {
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the twinlark-scan target first";
  struct TCase {
    const char* Title;
    QString File;
    int ExitCode;
  };
  std::vector<TCase> Cases;

  const QString Fifo = Tree.path(QStringLiteral("fifo.dup"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
  Cases.push_back({"a FIFO", Fifo, 1});
  Cases.push_back({"/dev/zero", QStringLiteral("/dev/zero"), 1});
  {
    // About 1 MB on disk: one name of 1000 MB.
    TStreamWriter W(Tree.path(QStringLiteral("huge-name.dup")));
    const QByteArray Piece(1 << 20, 'a');
    for (int I = 0; I < 1000; ++I) W.Add(Piece);
    W.Add(Line("", "/p", "1").toUtf8() + "\r\n");
    W.Close();
    Cases.push_back({"one huge name", Tree.path(QStringLiteral("huge-name.dup")), 1});
  }
  if (!Sanitized) {
    // 6 million tiny items with names of 40 characters: more than the loader keeps in memory (each takes its
    // record, its place in the lists and its name, over 200 bytes).
    TStreamWriter W(Tree.path(QStringLiteral("tiny-items.dup")), Z_BEST_SPEED);
    QByteArray Lines;
    for (int I = 0; I < 6000000; ++I) {
      Lines += QByteArray::number(I).rightJustified(40, '0') + "[,][,]0[,][,]0[,]0[,]0[,]1[,]1[,]1[,]0[,]0[,]"
               "[,][,][,][,][,][,][,][,][,][,][,][,][,]0[,][,][,][,]\r\n";
      if (Lines.size() > (1 << 20)) {
        W.Add(Lines);
        Lines.clear();
      }
    }
    W.Add(Lines);
    W.Close();
    Cases.push_back({"millions of tiny items", Tree.path(QStringLiteral("tiny-items.dup")), 1});
  }
  WriteAll(Tree.path(QStringLiteral("sizes.dup")),
           PackLines({Line("a", "/nowhere", "1", "9223372036854775807"), Line("b", "/nowhere", "1", "9223372036854775807")}));
  Cases.push_back({"sizes near 2^64", Tree.path(QStringLiteral("sizes.dup")), 1});
  const QString Real = Tree.write(QStringLiteral("real/f"), "0123456789");
  WriteAll(Tree.path(QStringLiteral("repeats.dup")),
           PackLines({Line("f", Tree.path("real"), "1"), Line("f", Tree.path("real"), "1")}));
  Cases.push_back({"one path twice", Tree.path(QStringLiteral("repeats.dup")), 0});

  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Title);
    QProcess P;
    P.setStandardOutputFile(Tree.path(QStringLiteral("out.json")));
    // A limit of address space keeps a regression from taking the machine's memory.
    if (!Sanitized) {
      P.setChildProcessModifier([] {
        const rlimit Limit{4ull << 30, 4ull << 30};
        ::setrlimit(RLIMIT_AS, &Limit);
      });
    }
    P.start(Tool, {QStringLiteral("--load"), C.File});
    ASSERT_TRUE(P.waitForStarted());
    if (!P.waitForFinished(120000)) {
      P.kill();
      P.waitForFinished();
      ADD_FAILURE() << "the load did not end";
      continue;
    }
    EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(P.exitCode(), C.ExitCode) << P.readAllStandardError().toStdString();
  }
  // The repeat is left out, and the one file it leaves is no group of duplicates.
  EXPECT_EQ(ReadAll(Tree.path(QStringLiteral("out.json"))).count(Real.toUtf8()), 0);
  // The largest of the loads above (and of every child this test program ran) stayed under 1.5 GB.
  rusage Usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &Usage), 0);
  if (!Sanitized) {
    EXPECT_LT(Usage.ru_maxrss, 1536L * 1024) << "peak KiB";
  }
}
