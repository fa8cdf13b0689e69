// Tag shapes some taggers write, read as mutagen (an independent reader) reads them: an ID3v1 title with bytes
// after its zero byte, ID3v2.3 UTF-16 text without a byte order mark, TPE1 before TIT2, an extended header before
// the frames. The values are the ones the music-tag scan builds its key from.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "engine/tags/zuqAudioTag.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

// The system's Python, where its packages (python3-mutagen, python3-vobject) are; a python3 found first on the path
// may be another one.
QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

QByteArray Audio() {
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/notags.mp3"));
  EXPECT_TRUE(F.open(QIODevice::ReadOnly));
  return F.readAll();
}

QByteArray Synchsafe(uint32_t N) {
  QByteArray B(4, '\0');
  for (int I = 0; I < 4; ++I) B[3 - I] = char((N >> (7 * I)) & 0x7F);
  return B;
}

QByteArray Frame(const char* Id, const QByteArray& Data) {
  QByteArray B(Id, 4);
  for (int I = 3; I >= 0; --I) B += char((Data.size() >> (8 * I)) & 0xFF);
  return B + QByteArray(2, '\0') + Data;
}

QByteArray Latin1(const char* S) { return QByteArray(1, '\0') + S; }

// An ID3v2.3 tag of Frames; Extended: the extended header (its flag set) in front of them.
QByteArray Tag23(const QByteArray& Frames, const QByteArray& Extended = {}) {
  const QByteArray Body = Extended + Frames + QByteArray(32, '\0');
  return QByteArray("ID3\x03\x00", 5) + char(Extended.isEmpty() ? 0 : 0x40) + Synchsafe(Body.size()) + Body;
}

QByteArray Id3v1(const QByteArray& Title, const QByteArray& Artist) {
  return "TAG" + Title.leftJustified(30, '\0', true) + Artist.leftJustified(30, '\0', true) + QByteArray(64, '\0') +
         QByteArray(1, char(255));
}

// Title and artist of each file as mutagen reads them, by path; empty when mutagen is not installed.
QJsonObject Mutagen(const QStringList& Paths) {
  QProcess P;
  P.start(Python(),
          QStringList{QStringLiteral("-c"),
                      QStringLiteral("import sys, json\ntry:\n    from mutagen.id3 import ID3\nexcept ImportError:\n"
                                     "    print('{}'); sys.exit(0)\nout = {}\nfor f in sys.argv[1:]:\n"
                                     "    t = ID3(f)\n"
                                     "    out[f] = {'title': str(t.get('TIT2', '')), 'artist': str(t.get('TPE1', ''))}\n"
                                     "print(json.dumps(out))\n")} +
              Paths);
  EXPECT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(P.readAllStandardOutput()).object();
}

TEST(Id3Shapes, ReadAsMutagenReadsThem) {
  TempTree T;
  const QByteArray A = Audio();
  QByteArray Utf16("\x01", 1);
  for (QChar C : QStringLiteral("Sonne"))
    Utf16 += QByteArray(reinterpret_cast<const char*>(&C), 2);  // little-endian, no byte order mark
  Utf16 += QByteArray(2, '\0');
  const struct {
    const char* Name;
    QByteArray Bytes;
  } Cases[] = {
      {"v1-after-zero.mp3", A + Id3v1(QByteArray("Song\0junk after", 15), "Band")},
      {"utf16-no-mark.mp3", Tag23(Frame("TIT2", Utf16) + Frame("TPE1", Latin1("Band"))) + A},
      {"artist-first.mp3", Tag23(Frame("TPE1", Latin1("Band")) + Frame("TIT2", Latin1("Song"))) + A},
      {"extended-header.mp3",
       Tag23(Frame("TIT2", Latin1("Song")) + Frame("TPE1", Latin1("Band")), QByteArray("\0\0\0\x06\0\0\0\0\0\0", 10)) +
           A},
  };
  QStringList Paths;
  for (const auto& C : Cases) Paths << T.write(QString::fromLatin1(C.Name), C.Bytes);
  const QJsonObject Read = Mutagen(Paths);
  if (Read.isEmpty()) GTEST_SKIP() << "python3-mutagen is not installed";
  for (const QString& Path : Paths) {
    SCOPED_TRACE(Path.toStdString());
    const QJsonObject Want = Read.value(Path).toObject();
    ASSERT_FALSE(Want.value(QStringLiteral("title")).toString().isEmpty());
    QStringList List;
    QString Key;
    BuildMusicTagKey(Path, &List, false, Key, TMusicTagsOptions{mtTitle, mtArtist});
    EXPECT_TRUE(List.contains(QStringLiteral("Title=") + Want.value(QStringLiteral("title")).toString()))
        << List.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(List.contains(QStringLiteral("Artist=") + Want.value(QStringLiteral("artist")).toString()))
        << List.join(QLatin1Char('|')).toStdString();
  }
}

}  // namespace
