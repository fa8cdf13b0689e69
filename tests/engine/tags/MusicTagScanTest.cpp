// Whole music-tag scans (comparison mode 3) through the real tag readers: copies of one song under other names
// and folders, the same tags written in other formats, a song with other tags, untagged and damaged files;
// the groups and the tag values of the items for several tag selections, the headless scan driver, and file
// names that are not valid UTF-8.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include "../ScanEngineTestSupport.h"
#include "core/zuqUtilsFormat.h"
#include "engine/tags/zuqAudioTag.h"
#include "engine/zuqProcessing.h"

using namespace twinlark::test;

namespace {

QByteArray Fixture(const char* Name) {
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/") + QLatin1String(Name));
  if (!F.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "missing fixture " << Name;
    return {};
  }
  return F.readAll();
}

// An ID3v1.1 tag with the given title and artist (other fields empty, no genre).
QByteArray Id3v1(const QByteArray& Title, const QByteArray& Artist) {
  const auto Field = [](QByteArray S, int N) {
    S.truncate(N);
    return S.leftJustified(N, '\0');
  };
  return "TAG" + Field(Title, 30) + Field(Artist, 30) + QByteArray(30 + 4 + 30, '\0') + QByteArray(1, char(255));
}

const char* const kSong[] = {"Album/01 Same Song.mp3", "Copies/renamed.mp3", "Copies/deep/track.bin",
                             "Formats/v1.mp3",         "Formats/ape.mp3",    "Formats/song.flac",
                             "Formats/upper.mp3"};
const char* const kExactCopies[] = {"Album/01 Same Song.mp3", "Copies/renamed.mp3", "Copies/deep/track.bin"};
const char* const kUntagged[] = {"Plain/untagged.mp3", "Plain/untagged copy.mp3"};

QStringList List(std::initializer_list<const char*> Names) {
  QStringList L;
  for (const char* N : Names) L << QString::fromUtf8(N);
  return L;
}
template <std::size_t N>
QStringList List(const char* const (&Names)[N]) {
  QStringList L;
  for (const char* S : Names) L << QString::fromUtf8(S);
  return L;
}

class MusicTagScan : public ScanEngineFixture {
 protected:
  void TearDown() override {
    Settings.MusicTagsOptions = fSavedTags;
    QLocale::setDefault(fSavedLocale);
    ScanEngineFixture::TearDown();
  }

  // One song as exact copies (other names, folders, an extension that is not audio), as ID3v1, APE and FLAC
  // tags, and as an ID3v1 tag in capitals; a song with other tags; an untagged MP3 twice; an unrecognised FLAC;
  // damaged files (cut MP3, random bytes, an ID3v2 header claiming more than the file holds).
  void BuildSongTree() {
    const QByteArray Song = Fixture("song_id3v24.mp3");
    for (const char* N : kExactCopies) Tree.write(QString::fromUtf8(N), Song);
    Tree.write("Formats/v1.mp3", Fixture("song_id3v1.mp3"));
    Tree.write("Formats/ape.mp3", Fixture("song_ape.mp3"));
    Tree.write("Formats/song.flac", Fixture("song.flac"));
    Tree.write("Formats/upper.mp3", Fixture("notags.mp3") + Id3v1("SAME SONG", "SAME BAND"));
    Tree.write("Other/other.mp3", Fixture("id3v23.mp3"));
    for (const char* N : kUntagged) Tree.write(QString::fromUtf8(N), Fixture("notags.mp3"));
    Tree.write("Plain/notags.flac", Fixture("notags.flac"));
    Tree.write("Damaged/cut.mp3", Fixture("cut.mp3"));
    Tree.write("Damaged/noise.bin", Fixture("noise.bin"));
    Tree.write("Damaged/id3_size_past_end.mp3", Fixture("id3_size_past_end.mp3"));
  }
  static constexpr int kTreeFiles = 14;

  std::unique_ptr<TScanEngine> ScanTags(TMusicTagsOptions Tags) {
    Settings.MusicTagsOptions = Tags;
    return Scan(3);
  }

  const TFileItem* Find(const TScanEngine& E, const QString& RelPath) const {
    for (int K = 0; K < E.ItemCount(); ++K)
      if (Rel(E.Item(K)) == RelPath) return E.Item(K);
    return nullptr;
  }

  TMusicTagsOptions fSavedTags = Settings.MusicTagsOptions;
  QLocale fSavedLocale;
};

// The default selection (title, artist, content fallback): every copy and every tag format of the song is one
// group (keys compared without regard to case); untagged files fall back to their content, so only the two
// equal untagged files group; the song with other tags, the unrecognised and the damaged files stay alone.
TEST_F(MusicTagScan, DefaultSelectionGroupsTheSongAndFallsBackToContent) {
  BuildSongTree();
  auto E = ScanTags(TMusicTagsOptions{mtTitle, mtArtist, mtCombined});
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({List(kSong), List(kUntagged)}));
  EXPECT_EQ(E->SummaryInfo().TotalFiles, kTreeFiles);
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 2);
  EXPECT_EQ(E->SummaryInfo().DuplicateFiles, 7);
  EXPECT_EQ(Finished, 1);

  // Tag values of the kept items, as the result list shows them.
  struct TCase {
    const char* Path;
    const char* Key;
    TMusicTagsInfo Tags;
  };
  const QString Mp3Duration = FormatDuration(1.08);
  const TCase Cases[] = {
      {"Album/01 Same Song.mp3", "Same SongSame Band",
       {"Same Song", "Same Band", "Same Album", "2", "2020", "Rock", Mp3Duration, "32 kbps"}},
      {"Formats/v1.mp3", "Same SongSame Band",
       {"Same Song", "Same Band", "Same Album", "2", "2020", "Rock", Mp3Duration, "32 kbps"}},
      {"Formats/ape.mp3", "Same SongSame Band", {"Same Song", "Same Band", "Same Album", "2", "2020", "Rock", "", ""}},
      {"Formats/song.flac", "Same SongSame Band",
       {"Same Song", "Same Band", "Same Album", "2", "2020", "Rock", FormatDuration(1), ""}},
      {"Formats/upper.mp3", "SAME SONGSAME BAND", {"SAME SONG", "SAME BAND", "", "0", "", "", Mp3Duration, "32 kbps"}},
      // Recognised but without a title: kept with an empty key, its audio values still shown.
      {"Plain/untagged.mp3", "", {"", "", "", "", "", "", Mp3Duration, "32 kbps"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    const TFileItem* I = Find(*E, QString::fromUtf8(C.Path));
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(I->AudioTagValues, QString::fromUtf8(C.Key));
    ASSERT_NE(I->MusicTags, nullptr);
    const TMusicTagsInfo& T = *I->MusicTags;
    EXPECT_EQ(T.Title, C.Tags.Title);
    EXPECT_EQ(T.Artist, C.Tags.Artist);
    EXPECT_EQ(T.Album, C.Tags.Album);
    EXPECT_EQ(T.Track, C.Tags.Track);
    EXPECT_EQ(T.Year, C.Tags.Year);
    EXPECT_EQ(T.Genre, C.Tags.Genre);
    // The APE duration counts the tag's bytes as audio and the FLAC bit rate follows the file size: only
    // their form is fixed.
    if (!C.Tags.Duration.isEmpty()) {
      EXPECT_EQ(T.Duration, C.Tags.Duration);
    } else {
      EXPECT_NE(T.Duration, QStringLiteral("Unknown"));
    }
    if (!C.Tags.BitRate.isEmpty()) {
      EXPECT_EQ(T.BitRate, C.Tags.BitRate);
    } else {
      EXPECT_TRUE(T.BitRate.endsWith(QStringLiteral(" kbps"))) << T.BitRate.toStdString();
    }
  }
}

// The items the default selection drops from the list (they found no partner) still pass the walk with their
// tags; checked on a tree of just those files, each given a content twin so that it stays in the result.
TEST_F(MusicTagScan, UnrecognisedAndDamagedFilesAreKeptByContentWithEmptyTags) {
  for (const char* N : {"notags.flac", "noise.bin", "cut.mp3", "id3_size_past_end.mp3"}) {
    Tree.write(QStringLiteral("a/") + QLatin1String(N), Fixture(N));
    Tree.write(QStringLiteral("b/") + QLatin1String(N), Fixture(N));
  }
  Tree.write("other.mp3", Fixture("id3v23.mp3"));
  auto E = ScanTags(TMusicTagsOptions{mtTitle, mtArtist, mtCombined});
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({List({"a/notags.flac", "b/notags.flac"}), List({"a/noise.bin", "b/noise.bin"}),
                                        List({"a/cut.mp3", "b/cut.mp3"}),
                                        List({"a/id3_size_past_end.mp3", "b/id3_size_past_end.mp3"})}));
  for (const char* N : {"a/notags.flac", "a/noise.bin", "a/cut.mp3"}) {
    SCOPED_TRACE(N);
    const TFileItem* I = Find(*E, QString::fromUtf8(N));
    ASSERT_NE(I, nullptr);
    ASSERT_NE(I->MusicTags, nullptr);
    EXPECT_TRUE(I->AudioTagValues.isEmpty());
    EXPECT_TRUE(I->MusicTags->Title.isEmpty() && I->MusicTags->Artist.isEmpty() && I->MusicTags->Track.isEmpty());
    EXPECT_EQ(I->MusicTags->Duration, QStringLiteral("Unknown"));
    EXPECT_EQ(I->MusicTags->BitRate, QString());
  }
  // An ID3v2 tag that claims more bytes than the file has exists with no fields; the audio is still measured.
  const TFileItem* Past = Find(*E, QStringLiteral("a/id3_size_past_end.mp3"));
  ASSERT_NE(Past, nullptr);
  ASSERT_NE(Past->MusicTags, nullptr);
  EXPECT_EQ(Past->MusicTags->Title, QString());
  EXPECT_EQ(Past->MusicTags->Track, QStringLiteral("0"));
  EXPECT_EQ(Past->MusicTags->BitRate, QStringLiteral("32 kbps"));
}

// Other selections over the same tree. Without the content fallback, files whose selected tags are incomplete
// leave the scan; a selected duration splits the formats whose audio measures differently.
TEST_F(MusicTagScan, OtherSelectionsGroupByTheSelectedTagsOnly) {
  BuildSongTree();
  struct TCase {
    const char* Name;
    TMusicTagsOptions Tags;
    TGroups Expected;
  };
  const TCase Cases[] = {
      // Untagged and damaged files are dropped; the song's seven files still group.
      {"title+artist", TMusicTagsOptions{mtTitle, mtArtist}, {List(kSong)}},
      // The capitals file has no album, track, year or genre: strictly missing, so it is dropped.
      {"six text tags",
       TMusicTagsOptions{mtTitle, mtArtist, mtAlbum, mtTrack, mtYear, mtGenre},
       {List({"Album/01 Same Song.mp3", "Copies/renamed.mp3", "Copies/deep/track.bin", "Formats/v1.mp3",
              "Formats/ape.mp3", "Formats/song.flac"})}},
      // Equal durations only within the plain MP3s; the APE bytes lengthen that file, FLAC measures 1 s.
      {"title+artist+duration",
       TMusicTagsOptions{mtTitle, mtArtist, mtDuration},
       {List({"Album/01 Same Song.mp3", "Copies/renamed.mp3", "Copies/deep/track.bin", "Formats/v1.mp3",
              "Formats/upper.mp3"})}},
      // Nothing selected: every key is empty; with the fallback the files group by content alone.
      {"content only", TMusicTagsOptions{mtCombined}, {List(kExactCopies), List(kUntagged)}},
      {"nothing", TMusicTagsOptions{}, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto E = ScanTags(C.Tags);
    EXPECT_EQ(Sorted(Groups(*E)), Sorted(C.Expected));
    // Files Scanned are the files compared; a file without the selected tags is counted apart, so together
    // they are the tree.
    EXPECT_EQ(E->SummaryInfo().TotalFiles + E->SkipInfo().NoTagFiles + E->SkipInfo().UnreadableFiles, kTreeFiles);
  }
}

// The duration is written with the program's decimal separator and read back the same way.
TEST_F(MusicTagScan, DurationFollowsTheDecimalSeparator) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Tree.write("a.mp3", Fixture("song_id3v24.mp3"));
  Tree.write("b.mp3", Fixture("song_id3v24.mp3"));
  auto E = ScanTags(TMusicTagsOptions{mtTitle, mtDuration});
  ASSERT_EQ(E->ItemCount(), 2);
  ASSERT_NE(E->Item(0)->MusicTags, nullptr);
  EXPECT_EQ(E->Item(0)->AudioTagValues, QStringLiteral("Same Song1,08"));
  EXPECT_EQ(E->Item(0)->MusicTags->Duration, FormatDuration(1.08));
}

// An ID3v2.4 tag of UTF-8 title and artist frames.
QByteArray Id3v24(const QByteArray& Title, const QByteArray& Artist) {
  const auto SyncSafe = [](int N) {
    QByteArray B(4, '\0');
    for (int K = 3; K >= 0; --K, N >>= 7) B[K] = static_cast<char>(N & 0x7F);
    return B;
  };
  const auto Frame = [&](const char* Id, const QByteArray& Text) {
    const QByteArray Data = '\x03' + Text;  // UTF-8
    return QByteArray(Id) + SyncSafe(static_cast<int>(Data.size())) + QByteArray(2, '\0') + Data;
  };
  const QByteArray Frames = Frame("TIT2", Title) + Frame("TPE1", Artist);
  return QByteArray("ID3\x04\x00\x00", 6) + SyncSafe(static_cast<int>(Frames.size())) + Frames;
}

// One song tagged on a Mac (decomposed Unicode) and elsewhere (composed): one title and one artist, one group; a
// title that differs in a letter stays apart.
TEST_F(MusicTagScan, TagsInEitherUnicodeFormAreOneSong) {
  const QByteArray Audio = Fixture("notags.mp3");
  Tree.write("composed.mp3", Id3v24("F\xc3\xbcr Elise", "Bj\xc3\xb6rk") + Audio);
  Tree.write("decomposed.mp3", Id3v24("Fu\xcc\x88r Elise", "Bjo\xcc\x88rk") + Audio);
  Tree.write("other.mp3", Id3v24("Fu\xcc\x88r Elisa", "Bjo\xcc\x88rk") + Audio);
  auto E = ScanTags(TMusicTagsOptions{mtTitle, mtArtist});
  EXPECT_EQ(Sorted(Groups(*E)), Sorted({List({"composed.mp3", "decomposed.mp3"})}));
}

// Songs tagged in either Unicode form (and in capitals) are acted on: the check before each action folds the keys
// as the scan does, so no copy is taken for changed and every one goes. Step 2's space is what the action frees:
// the copies' sizes differ (a decomposed tag is longer), and the file counted as kept is the one kept.
TEST_F(MusicTagScan, CopiesInEitherUnicodeFormAreActedOn) {
  const QByteArray Audio = Fixture("notags.mp3");
  // Song N in each form: each pair is a song of its own.
  const auto Composed = [&](const char* N) { return Id3v24(QByteArray("F\xc3\xbcr Elise ") + N, "Bj\xc3\xb6rk") + Audio; };
  const auto Decomposed = [&](const char* N) {
    return Id3v24(QByteArray("Fu\xcc\x88r Elise ") + N, "Bjo\xcc\x88rk") + Audio;
  };
  const auto Capitals = [&](const char* N) { return Id3v24(QByteArray("FU\xcc\x88R ELISE ") + N, "BJO\xcc\x88RK") + Audio; };
  const struct {
    const char* Kept;
    const char* Copy;
    QByteArray KeptBytes, CopyBytes;
  } Pairs[] = {{"a/song.mp3", "a/song copy.mp3", Composed("1"), Decomposed("1")},
               {"b/song.mp3", "b/song copy.mp3", Decomposed("2"), Composed("2")},
               {"c/song.mp3", "c/song copy.mp3", Composed("3"), Capitals("3")}};
  for (const auto& P : Pairs) {
    Tree.write(QString::fromLatin1(P.Kept), P.KeptBytes);
    Tree.write(QString::fromLatin1(P.Copy), P.CopyBytes + QByteArray(P.Kept[0] - 'a' + 1, '\0'));
  }
  auto E = ScanTags(TMusicTagsOptions{mtTitle, mtArtist});
  ASSERT_EQ(E->ItemCount(), 6);
  const std::int64_t SpaceShown = E->SummaryInfo().DuplicateSize;
  E->AutoSelect(TScanEngine::smSelectAllLeaveOriginalName);
  std::int64_t Chosen = 0;
  std::vector<PFileItem> Copies;
  for (int K = 0; K < E->ItemCount(); ++K)
    if (E->Item(K)->fSelected) {
      Chosen += E->Item(K)->Size;
      Copies.push_back(E->Item(K));
    }
  ASSERT_EQ(Copies.size(), 3u);
  EXPECT_EQ(SpaceShown, Chosen);
  TActionBatch Batch;
  Batch.BatchTime = NowDateTime();
  TActionHistory History;
  for (PFileItem C : Copies) {
    SCOPED_TRACE(Rel(C).toStdString());
    const QString Path = C->FullName();
    EXPECT_TRUE(DeleteDuplicate(E.get(), C, true, Batch, History));
    EXPECT_TRUE(C->fProcessed);
    EXPECT_FALSE(QFile::exists(Path));
  }
  for (const auto& P : Pairs)
    EXPECT_NE(QFile::exists(Tree.path(QString::fromLatin1(P.Kept))), QFile::exists(Tree.path(QString::fromLatin1(P.Copy))))
        << P.Kept << ": one copy stays";
}

// The headless driver with its default settings groups the same tree the same way.
TEST_F(MusicTagScan, ScanDriverInModeThree) {
  BuildSongTree();
  const QString Tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan");
  ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the twinlark-scan target first";
  QProcess P;
  // The tree lies in the temporary folder, which the default options skip.
  P.start(Tool, {QStringLiteral("--mode"), QStringLiteral("3"), QStringLiteral("--no-skip-temp"), Tree.root()});
  ASSERT_TRUE(P.waitForFinished(60000));
  ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  const QJsonObject O = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  EXPECT_EQ(O["mode"].toInt(), 3);
  TGroups Got;
  for (const QJsonValue& G : O["groups"].toArray()) {
    Got.emplace_back();
    for (const QJsonValue& I : G.toObject()["items"].toArray())
      Got.back() << I.toObject()["path"].toString().mid(Tree.root().size() + 1);
  }
  EXPECT_EQ(Sorted(Got), Sorted({List(kSong), List(kUntagged)}));
  EXPECT_EQ(O["summary"].toObject()["all"].toInt(), kTreeFiles);
}

// File names that are not valid UTF-8 reach the key builder as display text with replacement characters.
QString WriteNative(const TempTree& Tree, const QByteArray& Name, const QByteArray& Data) {
  const QByteArray Path = QFile::encodeName(Tree.root()) + '/' + Name;
  const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (Fd < 0) {
    ADD_FAILURE() << "cannot create " << Path.constData();
    return {};
  }
  EXPECT_EQ(::write(Fd, Data.constData(), static_cast<size_t>(Data.size())), Data.size());
  ::close(Fd);
  return QFile::decodeName(Path);
}

TEST(MusicTagNativeNames, KeyBuilderReadsNamesThatAreNotUtf8) {
  TempTree Tree;
  const QByteArray Name = "caf\xe9 \xff.mp3";
  const QString Display = WriteNative(Tree, Name, Fixture("song_id3v24.mp3"));
  const QByteArray Native = QFile::encodeName(Tree.root()) + '/' + Name;
  ASSERT_NE(QFile::encodeName(Display), Native) << "the display text must not round-trip for this test";
  const TMusicTagsOptions Tags{mtTitle, mtArtist};

  QString Key;
  QStringList Lines;
  BuildMusicTagKey(Display, &Lines, true, Key, Tags);
  EXPECT_TRUE(Key.isEmpty()) << "the display text names no file on disk";
  EXPECT_TRUE(Lines.isEmpty());

  BuildMusicTagKey(Native, &Lines, true, Key, Tags);
  EXPECT_EQ(Key, QStringLiteral("Same SongSame Band"));
  ASSERT_EQ(Lines.size(), 8);
  EXPECT_EQ(Lines[0], QStringLiteral("Title=Same Song"));

  // A caller that hands the display text on binds it to the bytes for as long as the binding lives.
  {
    const TMusicTagNativeName Binding(Display, Native);
    BuildMusicTagKey(Display, nullptr, true, Key, Tags);
    EXPECT_EQ(Key, QStringLiteral("Same SongSame Band"));
    // Other names are untouched by the binding.
    BuildMusicTagKey(Tree.root() + QStringLiteral("/missing.mp3"), nullptr, false, Key, Tags);
    EXPECT_TRUE(Key.isEmpty());
  }
  BuildMusicTagKey(Display, nullptr, true, Key, Tags);
  EXPECT_TRUE(Key.isEmpty()) << "the binding ends with its scope";

  // Bytes with a NUL in them name no file (they would open a shorter path).
  BuildMusicTagKey(Native + QByteArray("\0x", 2), nullptr, false, Key, Tags);
  EXPECT_TRUE(Key.isEmpty());
}

// End to end: a song under a non-UTF-8 name groups with its copy and shows its tags. The folder walk has to
// bind the item's native bytes around its key-builder calls (TMusicTagNativeName) for this to pass.
TEST_F(MusicTagScan, NamesThatAreNotUtf8AreReadInTheScan) {
  WriteNative(Tree, "bad \xff.mp3", Fixture("song_id3v24.mp3"));
  Tree.write("good.mp3", Fixture("song_id3v24.mp3"));
  auto E = ScanTags(TMusicTagsOptions{mtTitle, mtArtist});
  ASSERT_EQ(E->ItemCount(), 2);
  for (int K = 0; K < 2; ++K) {
    ASSERT_NE(E->Item(K)->MusicTags, nullptr);
    EXPECT_EQ(E->Item(K)->MusicTags->Title, QStringLiteral("Same Song"));
    EXPECT_EQ(E->Item(K)->DupGroup, E->Item(0)->DupGroup);
  }
}

}  // namespace
