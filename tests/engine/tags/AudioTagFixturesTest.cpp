// Reads every audio fixture through the audio parser and compares the eight values the music-tag comparison
// uses; checks the key builder's strict and non-strict keys and the twinlark-tags tool's output.
#include "engine/tags/zuqAudioTag.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/TestEnv.h"

namespace {

QString fixture(const char* name) { return QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/") + QLatin1String(name); }

struct FixtureCase {
  const char* file;
  const char* format;  // empty: no reader accepts the file
  const char* title;
  const char* artist;
  const char* album;
  const char* track;
  const char* year;
  const char* genre;
  const char* duration;
  const char* bitrate;
};

// Values as each format's reader defines them. Notes on the less obvious rows:
// - apev2_id3v1: an APE tag and an ID3v1 tag; the ID3v1 tag wins by existence.
// - apev2_only: APE values are UTF-8; the CBR duration counts the APE bytes as audio.
// - id3_size_past_end: the ID3v2 tag exists (size 0) and so supplies the (empty) values; track 0.
// - id3v23: TCON "(17)" alone gives an empty genre; the ID3v1 tag is not consulted.
// - id3v22: three-character frames; TCO "(13)Pop" gives "Pop".
// - id3v23_utf16 / id3v24_utf8: UTF-16 with BOM and UTF-8 text frames; TDRC gives the year in 2.4.
// - lyrics3: the Lyrics3 v2 title, artist and album replace those of the ID3v1.0 tag (track 0).
// - tagged.flac: lower-case "title", the first of two ARTIST fields, track kept as text, PICTURE block.
// - tagged.m4a: "gnre" 19 is the genre index 18 plus one.
// - tagged.wma: "WM/TrackNumber" is not read, "WM/Track" and the mixed-case "Wm/Year" are.
// - tagged.rm: only title and author.
const FixtureCase kCases[] = {
    {"apev2_id3v1.mp3", "MPEG", "V1 Wins", "V1 Artist", "V1 Album", "1", "2004", "Blues", "1.12775", "32"},
    {"apev2_only.mp3", "MPEG", "Ape S\u00f3ng", "Ape Artist", "Ape Album", "2", "2003", "Folk", "1.12775", "32"},
    {"cut.mp3", "", "", "", "", "", "", "", "", ""},
    {"id3_size_past_end.mp3", "MPEG", "", "", "", "0", "", "", "1.08", "32"},
    {"id3v22.mp3", "MPEG", "Old Title", "Old Artist", "Old Album", "11", "1987", "Pop", "1.08", "32"},
    {"id3v23.mp3", "MPEG", "Song Title", "The Band", "First Album", "3", "2001", "", "1.08", "32"},
    {"id3v23_utf16.mp3", "MPEG", "Gr\u00fc\u00dfe", "Bj\u00f6rk", "D\u00e9but", "7", "1993", "Pop", "1.08", "32"},
    {"id3v24_utf8.mp3", "MPEG", "Caf\u00e9 \u00dcn\u00efcode", "Sigur R\u00f3s", "\u00c1g\u00e6tis", "5", "2010",
     "Post-Rock", "1.08", "32"},
    {"lyrics3.mp3", "MPEG", "A Long Lyrics3 Title Over Thirty Chars", "Lyrics Artist", "Lyrics Album", "0", "1990",
     "", "1.08", "32"},
    {"noise.bin", "", "", "", "", "", "", "", "", ""},
    {"notags.flac", "", "", "", "", "", "", "", "", ""},
    {"tagged.flac", "FLAC", "Flac Song", "First Artist", "Flac Album", "3/12", "2012", "Ambient", "1", "33"},
    {"tagged.m4a", "MP4", "Mp4 Song", "Mp4 Artist", "Mp4 Album", "5", "2018", "Techno", "1", "16"},
    {"tagged.ogg", "OggVorbis", "Ogg Song", "Ogg Artist", "Ogg Album", "7", "2015", "Jazz", "1", "24"},
    {"tagged.rm", "RealMedia", "Rm Song", "Rm Author", "", "", "", "", "", ""},
    {"tagged.wma", "WMA", "Wma Song", "Wma Artist", "Wma Album", "6", "2008", "Blues", "1.803", "32"},
    {"vbr_id3v1.mp3", "MPEG", "Vbr Song", "Vbr Artist", "Vbr Album", "4", "2005", "Synthpop", "1.08", "16"},
};

// The duration is written with the locale's decimal separator.
QString durationText(const char* d) {
  return QString::fromUtf8(d).replace(u'.', QLocale().decimalPoint());
}

TMusicTagsOptions allTags() {
  return TMusicTagsOptions{mtTitle, mtArtist, mtAlbum, mtTrack, mtYear, mtGenre, mtDuration, mtBitRate};
}

TEST(AudioTagFixtures, ReadsEightValuesOfEveryFixture) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(QFile::exists(fixture(c.file)));
    const auto p = TAudioParserClass::Recognize(fixture(c.file));
    if (*c.format == 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FormatName(), QLatin1String(c.format));
    EXPECT_EQ(p->Title(), QString::fromUtf8(c.title));
    EXPECT_EQ(p->Artist(), QString::fromUtf8(c.artist));
    EXPECT_EQ(p->Album(), QString::fromUtf8(c.album));
    EXPECT_EQ(p->Track(), QString::fromUtf8(c.track));
    EXPECT_EQ(p->Year(), QString::fromUtf8(c.year));
    EXPECT_EQ(p->Genre(), QString::fromUtf8(c.genre));
    EXPECT_EQ(p->Duration(), durationText(c.duration));
    EXPECT_EQ(p->BitRate(), QString::fromUtf8(c.bitrate));
  }
}

TEST(AudioTagFixtures, ListHoldsEightLinesAndKeyJoinsSelectedValues) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    QStringList list;
    QString key = QStringLiteral("stale");
    BuildMusicTagKey(fixture(c.file), &list, false, key, allTags());
    if (*c.format == 0) {
      EXPECT_TRUE(key.isEmpty());
      EXPECT_TRUE(list.isEmpty());
      continue;
    }
    const QString values[8] = {QString::fromUtf8(c.title), QString::fromUtf8(c.artist), QString::fromUtf8(c.album),
                               QString::fromUtf8(c.track), QString::fromUtf8(c.year),   QString::fromUtf8(c.genre),
                               durationText(c.duration), QString::fromUtf8(c.bitrate)};
    const QStringList names = {"Title", "Artist", "Album", "Track", "Year", "Genre", "Duration", "BitRate"};
    QStringList expectedList;
    QString expectedKey;
    for (int i = 0; i < 8; ++i) {
      expectedList << names[i] + u'=' + values[i];
      if (!values[i].isEmpty() && !(i == 3 && values[i] == QLatin1String("0"))) expectedKey += values[i];
    }
    EXPECT_EQ(list, expectedList);
    EXPECT_EQ(key, expectedKey);
  }
}

TEST(AudioTagFixtures, StrictKeyEmptiesOnMissingTagAndLeavesListAlone) {
  QStringList list;
  QString key;
  // lyrics3.mp3 has an ID3v1.0 tag: track "0" counts as missing.
  BuildMusicTagKey(fixture("lyrics3.mp3"), &list, true, key, TMusicTagsOptions{mtTitle, mtTrack});
  EXPECT_TRUE(key.isEmpty());
  EXPECT_TRUE(list.isEmpty());
  BuildMusicTagKey(fixture("lyrics3.mp3"), &list, false, key, TMusicTagsOptions{mtTitle, mtTrack});
  EXPECT_EQ(key, QStringLiteral("A Long Lyrics3 Title Over Thirty Chars"));
  EXPECT_TRUE(list.contains(QStringLiteral("Track=0")));

  // Strict with everything present: title and artist joined with no separator.
  list.clear();
  BuildMusicTagKey(fixture("tagged.ogg"), &list, true, key, TMusicTagsOptions{mtTitle, mtArtist});
  EXPECT_EQ(key, QStringLiteral("Ogg SongOgg Artist"));
  EXPECT_EQ(list.size(), 8);

  // No member selected: empty key in both modes, the list still filled.
  list.clear();
  BuildMusicTagKey(fixture("tagged.ogg"), &list, true, key, TMusicTagsOptions{});
  EXPECT_TRUE(key.isEmpty());
  EXPECT_EQ(list.size(), 8);

  // RealMedia has no duration: strict fails on it; a missing file gives an empty key and no lines.
  BuildMusicTagKey(fixture("tagged.rm"), nullptr, true, key, TMusicTagsOptions{mtTitle, mtDuration});
  EXPECT_TRUE(key.isEmpty());
  list.clear();
  BuildMusicTagKey(fixture("no-such-file.mp3"), &list, false, key, allTags());
  EXPECT_TRUE(key.isEmpty());
  EXPECT_TRUE(list.isEmpty());
}

bool gStop = false;
bool stopFlag() { return gStop; }

TEST(AudioTagFixtures, StopFlagEndsBeforeTheFileIsRead) {
  SetMusicTagCancelCheck(&stopFlag);
  gStop = true;
  QStringList list;
  QString key = QStringLiteral("stale");
  BuildMusicTagKey(fixture("tagged.ogg"), &list, false, key, TMusicTagsOptions{mtTitle});
  EXPECT_TRUE(key.isEmpty());
  EXPECT_TRUE(list.isEmpty());
  gStop = false;
  BuildMusicTagKey(fixture("tagged.ogg"), &list, false, key, TMusicTagsOptions{mtTitle});
  EXPECT_EQ(key, QStringLiteral("Ogg Song"));
  SetMusicTagCancelCheck(nullptr);
}

TEST(AudioTagFixtures, SettingsOverloadUsesMusicTagsOptions) {
  const TMusicTagsOptions saved = Settings.MusicTagsOptions;
  Settings.MusicTagsOptions = TMusicTagsOptions{mtAlbum, mtYear};
  QString key;
  BuildMusicTagKey(fixture("tagged.ogg"), nullptr, true, key);
  EXPECT_EQ(key, QStringLiteral("Ogg Album2015"));
  Settings.MusicTagsOptions = saved;
}

TEST(AudioTagFixtures, ToolPrintsOneJsonObjectPerFile) {
  const QString tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-tags");
  ASSERT_TRUE(QFile::exists(tool)) << "build the twinlark-tags target";
  QProcess proc;
  proc.start(tool, {fixture("tagged.flac"), fixture("noise.bin")});
  ASSERT_TRUE(proc.waitForFinished(30000));
  EXPECT_EQ(proc.exitCode(), 0);
  const QList<QByteArray> lines = proc.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2);
  const QJsonObject o = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(o.value("path").toString(), fixture("tagged.flac"));
  EXPECT_EQ(o.value("format").toString(), QStringLiteral("FLAC"));
  EXPECT_TRUE(o.value("valid").toBool());
  EXPECT_EQ(o.value("title").toString(), QStringLiteral("Flac Song"));
  EXPECT_EQ(o.value("artist").toString(), QStringLiteral("First Artist"));
  EXPECT_EQ(o.value("album").toString(), QStringLiteral("Flac Album"));
  EXPECT_EQ(o.value("track").toString(), QStringLiteral("3/12"));
  EXPECT_EQ(o.value("year").toString(), QStringLiteral("2012"));
  EXPECT_EQ(o.value("genre").toString(), QStringLiteral("Ambient"));
  EXPECT_EQ(o.value("duration").toString(), QStringLiteral("1"));
  EXPECT_EQ(o.value("bitrate").toString(), QStringLiteral("33"));
  EXPECT_EQ(o.value("key_strict").toString(), QStringLiteral("Flac SongFirst Artist"));
  EXPECT_EQ(o.value("key").toString(), QStringLiteral("Flac SongFirst Artist"));
  const QJsonObject none = QJsonDocument::fromJson(lines[1]).object();
  EXPECT_FALSE(none.value("valid").toBool());
  EXPECT_EQ(none.value("key").toString(), QString());

  QProcess other;
  other.start(tool, {QStringLiteral("--tags"), QStringLiteral("album,track"), fixture("tagged.flac")});
  ASSERT_TRUE(other.waitForFinished(30000));
  const QJsonObject o2 = QJsonDocument::fromJson(other.readAllStandardOutput().trimmed()).object();
  EXPECT_EQ(o2.value("key").toString(), QStringLiteral("Flac Album3/12"));
}

// A title holding DEL and C1 controls (CSI, OSC: what recolours a terminal or sets its title) is written as \u
// escapes, and reads back as the same text.
TEST(AudioTagFixtures, ToolEscapesDelAndC1Controls) {
  const QString tool = QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-tags");
  ASSERT_TRUE(QFile::exists(tool)) << "build the twinlark-tags target";
  QFile in(fixture("tagged.flac"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QByteArray bytes = in.readAll();
  const QByteArray controls = "\xc2\x9b" "31m\x7f\xc2\x9d" "X";  // as long as "Flac Song"
  ASSERT_EQ(bytes.count("title=Flac Song"), 1);
  bytes.replace("title=Flac Song", "title=" + controls);
  twinlark::test::TempTree tree;
  const QString file = tree.write(QStringLiteral("controls.flac"), bytes);
  QProcess proc;
  proc.start(tool, {file});
  ASSERT_TRUE(proc.waitForFinished(30000));
  const QByteArray out = proc.readAllStandardOutput();
  EXPECT_FALSE(out.contains('\x7f'));
  for (char c1 = char(0x80); c1 != char(0xA0); ++c1) EXPECT_FALSE(out.contains(QByteArray("\xc2") + c1)) << int(uint8_t(c1));
  EXPECT_TRUE(out.contains(R"("title":"\u009b31m\u007f\u009dX")")) << out.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(out.trimmed()).object().value("title").toString(), QString::fromUtf8(controls));
}

}  // namespace
