// The dead-track cleaner's work: what it lists and posts over a scriptable library, how it stops, and over the
// library file, where dead tracks are listed by their whole paths and nothing is written.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/zuqCleanerCore.h"
#include "plugins/media/zuqScanITunes.h"
#include "support/FakeMediaLibrary.h"
#include "support/ITunesFixture.h"
#include "support/TestEnv.h"

#include <sys/stat.h>

using namespace twinlark::test;

namespace {

struct Posted {
  QStringList Lines;  // the message list as the window would show it
  int LastProgress = -1;
};

Posted Drain() {
  Posted P;
  int Progress;
  QString Text;
  bool NewLine;
  while (TakeCleanerMessage(Progress, Text, NewLine)) {
    if (Progress != -1) P.LastProgress = Progress;
    if (Text.isEmpty()) continue;
    if (!P.Lines.isEmpty() && !NewLine)
      P.Lines.last() = Text;
    else
      P.Lines << Text;
  }
  return P;
}

struct CleanerTest : ::testing::Test {
  void SetUp() override {
    CleanerCancelFlag = false;
    ClearCleanerMessages();
  }
  void TearDown() override {
    CleanerConnectHook = nullptr;
    ClearCleanerMessages();
  }
};

TEST_F(CleanerTest, ListsTheDeadAmongAThousandAndDeletesNothing) {
  TempTree Tree;
  FakeMediaLibrary Lib;
  std::vector<FakeTrackPtr> Dead;
  for (int I = 0; I < 1000; ++I) {
    const QString Name = QStringLiteral("t%1.mp3").arg(I);
    if (I == 10 || I == 500 || I == 999)
      Dead.push_back(Lib.addTrack(Tree.path(Name)));
    else
      Lib.addTrack(Tree.write(Name, "x"));
  }
  // A stream is never listed; a track whose whole folder is gone is dead too.
  auto Stream = Lib.addTrack(Tree.path(QStringLiteral("stream")), {}, 3);
  auto Gone = Lib.addTrack(QStringLiteral("/nonexistent-volume/x.mp3"));
  DoCleanup();
  const Posted P = Drain();
  for (const auto& D : Dead) EXPECT_FALSE(D->Deleted);
  EXPECT_FALSE(Gone->Deleted);
  EXPECT_FALSE(Stream->Deleted);
  EXPECT_EQ(Lib.state().ITunesQuit, 0);
  EXPECT_EQ(P.LastProgress, 100);
  // Whole paths, the last track first, then the count; nothing says "deleted" or "successful".
  EXPECT_EQ(P.Lines, (QStringList{QStringLiteral("Finished reading the music library."),
                                  QStringLiteral("Looking for tracks whose file is missing ..."),
                                  QStringLiteral("/nonexistent-volume/x.mp3"), Tree.path(QStringLiteral("t999.mp3")),
                                  Tree.path(QStringLiteral("t500.mp3")), Tree.path(QStringLiteral("t10.mp3")),
                                  // Not where drives are mounted: a folder that is gone, said plainly.
                                  QStringLiteral("1 track under /nonexistent-volume, which does not exist."),
                                  QStringLiteral("4 dead tracks found. The library file is not changed.")}));
}

// A drive that is not mounted: every track on it is still listed by its whole path, and then its top folder is
// named with its count of tracks (a mount folder gone, a mount folder empty), the most first; numbers are written
// as step 2 writes them, with the language's grouping. Only a folder that is empty or stands where drives are
// mounted (/mnt here) is asked about as a drive; another folder that is gone is named plainly.
TEST_F(CleanerTest, AMissingDriveIsNamedWithItsTracksInTheLanguagesNumbers) {
  TempTree Tree;
  Tree.mkdir(QStringLiteral("media/cdrom"));  // the mount folder of another drive
  Tree.mkdir(QStringLiteral("mnt/disk"));
  Tree.write(QStringLiteral("music/here.mp3"), "x");
  FakeMediaLibrary Lib;
  for (int I = 0; I < 1500; ++I) Lib.addTrack(Tree.path(QStringLiteral("media/usb/Music/%1.mp3").arg(I)));
  for (int I = 0; I < 2; ++I) Lib.addTrack(Tree.path(QStringLiteral("mnt/disk/Live/%1.mp3").arg(I)));
  Lib.addTrack(Tree.path(QStringLiteral("music/gone.mp3")));
  Lib.addTrack(Tree.path(QStringLiteral("music/here.mp3")));
  const QString Drive = QStringLiteral("/mnt/twinlark-test-drive-not-mounted");
  ASSERT_FALSE(QFileInfo::exists(Drive));
  Lib.addTrack(Drive + QStringLiteral("/Music/a.mp3"));
  // The top folder that is missing: the drive's folder, or /mnt itself on a system without one.
  const QString DriveTop = QFileInfo(QStringLiteral("/mnt")).isDir() ? Drive : QStringLiteral("/mnt");
  const QLocale Saved;
  for (const auto& [Language, Count] : {std::pair{QLocale::English, "1,500"}, std::pair{QLocale::German, "1.500"}}) {
    QLocale::setDefault(QLocale(Language));
    ClearCleanerMessages();
    DoCleanup();
    const Posted P = Drain();
    EXPECT_EQ(P.Lines.filter(QStringLiteral("/media/usb/Music/")).size(), 1500);
    const QStringList Tail = P.Lines.mid(P.Lines.size() - 4);
    EXPECT_EQ(Tail, (QStringList{QString::fromLatin1(Count) + QStringLiteral(" tracks under ") + Tree.path(QStringLiteral("media/usb")) +
                                     QStringLiteral(", which does not exist."),
                                 QStringLiteral("2 tracks under ") + Tree.path(QStringLiteral("mnt/disk")) +
                                     QStringLiteral(", which is empty: a drive not mounted?"),
                                 QStringLiteral("1 track under ") + DriveTop +
                                     QStringLiteral(", which does not exist: a drive not mounted?"),
                                 QStringLiteral("1") + QLocale().groupSeparator() +
                                     QStringLiteral("504 dead tracks found. The library file is not changed.")}))
        << P.Lines.mid(P.Lines.size() - 5).join(QLatin1Char('\n')).toStdString();
  }
  QLocale::setDefault(Saved);
}

TEST_F(CleanerTest, EmptyLibraryAndAnUnreadableOne) {
  {
    FakeMediaLibrary Lib;
    DoCleanup();
    const Posted P = Drain();
    EXPECT_EQ(P.Lines, (QStringList{QStringLiteral("Finished reading the music library."),
                                    QStringLiteral("Looking for tracks whose file is missing ..."),
                                    QStringLiteral("0 dead tracks found. The library file is not changed.")}));
    EXPECT_EQ(P.LastProgress, 100);
  }
  // The cause is told, not a bare failure.
  CleanerConnectHook = []() -> IiTunesPtr { throw EMediaLibUnavailable("the file ends early (line 3)"); };
  DoCleanup();
  EXPECT_EQ(Drain().Lines,
            QStringList{QStringLiteral("Reading the music library FAILED: the file ends early (line 3)")});
}

class StopAtCollection : public IITTrackCollection {
 public:
  std::vector<IITTrackPtr> Tracks;
  int StopAt = 0;
  int Asked = 0;
  int Count() override { return static_cast<int>(Tracks.size()); }
  IITTrackPtr Item(int Index) override {
    ++Asked;
    if (Index == StopAt) CleanerCancelFlag = true;  // the user presses Stop now
    return Tracks[static_cast<std::size_t>(Index - 1)];
  }
};

TEST_F(CleanerTest, StopEndsTheLoopWithoutTheSuccessLine) {
  FakeMediaLibrary Lib;
  for (int I = 0; I < 1000; ++I) Lib.addTrack(QStringLiteral("/nonexistent-volume/%1.mp3").arg(I));
  auto Real = GetMediaAutomation()->CreateITunes();
  auto Stopper = std::make_shared<StopAtCollection>();
  auto All = Real->LibraryPlaylist()->Tracks();
  for (int I = 1; I <= All->Count(); ++I) Stopper->Tracks.push_back(All->Item(I));
  Stopper->StopAt = 600;
  class App : public IiTunes {
   public:
    std::shared_ptr<StopAtCollection> C;
    class Lib : public IITLibraryPlaylist {
     public:
      std::shared_ptr<StopAtCollection> C;
      IITTrackCollectionPtr Tracks() override { return C; }
      IITOperationStatusPtr AddFile(const QString&) override { return nullptr; }
    };
    IITLibraryPlaylistPtr LibraryPlaylist() override {
      auto L = std::make_shared<Lib>();
      L->C = C;
      return L;
    }
    IITPlaylistCollectionPtr LibrarySourcePlaylists() override { return nullptr; }
    void MinimizeBrowserWindow() override {}
    QString Version() override { return {}; }
    void Quit() override { ++Quits; }
    int Quits = 0;
  };
  auto A = std::make_shared<App>();
  A->C = Stopper;
  CleanerConnectHook = [A] { return A; };
  DoCleanup();
  const Posted P = Drain();
  EXPECT_EQ(Stopper->Asked, 1000 - 600 + 1);  // from the last track down to the one where Stop came
  EXPECT_EQ(A->Quits, 0);
  for (const QString& L : P.Lines) EXPECT_FALSE(L.contains(QStringLiteral("dead tracks found"))) << L.toStdString();
}

TEST_F(CleanerTest, OverTheLibraryFileDeadTracksAreListedAndNothingIsWritten) {
  TempTree Tree;
  ITunesLibraryFixture Fixture(Tree);
  Fixture.WriteLibrarySetting();
  // As at the program's start-up: the automation's iTunes is the model over the library file.
  InstallITunesPlugin();
  QFile F(Fixture.Xml());
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const QByteArray Before = F.readAll();
  F.close();
  DoCleanup();
  const Posted P = Drain();
  ITunesLibraryFixture::ClearPathMap();
  // The dead track ("Gone") is listed by its whole path, as is the Windows track that has no file here; the
  // library file stays as it was.
  EXPECT_TRUE(P.Lines.contains(Fixture.Music() + QStringLiteral("/gone.mp3"))) << P.Lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(P.Lines.contains(QStringLiteral("C:\\Music\\win\\id3v23.mp3")));
  EXPECT_FALSE(P.Lines.contains(Fixture.Music() + QStringLiteral("/song.flac")));
  // The track climbing with ".." is told as not used, never as a file missing somewhere.
  EXPECT_TRUE(P.Lines.contains(QStringLiteral("Location not used (it climbs with a \"..\" part): file://") +
                               QUrl::toPercentEncoding(Fixture.Music(), "/") + QStringLiteral("/b/../../secret.mp3")))
      << P.Lines.join(QLatin1Char('\n')).toStdString();
  for (const QString& L : P.Lines) EXPECT_FALSE(L.endsWith(QStringLiteral("secret.mp3")) && !L.startsWith(QStringLiteral("Location not used")));
  // The playlist whose parent is not in the file is left out, and said to be before the count.
  EXPECT_EQ(P.Lines[P.Lines.size() - 2], QStringLiteral("1 entry of the library is left out; the log says why."));
  EXPECT_TRUE(P.Lines.last().endsWith(QStringLiteral("dead tracks found. The library file is not changed.")));
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), Before);
}

// A location naming a pipe, or a link to one, names no single file: the cleaner says it is not used, as the scan
// does, and never counts it as a dead track or as a file that is there. In another language the whole line is in it,
// the reason too.
TEST_F(CleanerTest, APipeIsALocationNotUsedNeverADeadTrackNorAFile) {
  TempTree Tree;
  const QString Pipe = Tree.path(QStringLiteral("music/pipe.mp3"));
  Tree.mkdir(QStringLiteral("music"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(Pipe).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(Pipe, Tree.path(QStringLiteral("music/to-pipe.mp3"))));
  const QString Url = QStringLiteral("file://") + QUrl::toPercentEncoding(Tree.path(QStringLiteral("music")), "/");
  QByteArray Xml = "<plist><dict><key>Tracks</key><dict>";
  const QStringList Locations{Url + QStringLiteral("/pipe.mp3"), Url + QStringLiteral("/to-pipe.mp3")};
  for (int I = 0; I < Locations.size(); ++I)
    Xml += "<key>" + QByteArray::number(I + 1) + "</key><dict><key>Track ID</key><integer>" + QByteArray::number(I + 1) +
           "</integer><key>Track Type</key><string>File</string><key>Location</key><string>" + Locations[I].toUtf8() +
           "</string></dict>";
  Xml += "</dict><key>Playlists</key><array/></dict></plist>";
  ITunesLibraryFixture::SetLibraryFile(Tree.write(QStringLiteral("library.xml"), Xml));
  const QHash<QString, QString> German{
      {QStringLiteral("Location not used (%1): %2"), QStringLiteral("Ort nicht verwendet (%1): %2")},
      {QStringLiteral("it names a named pipe (\"%1\"), not a file"),
       QString::fromUtf8("er nennt eine benannte Pipe (\xe2\x80\x9e%1\xe2\x80\x9c), keine Datei")}};
  for (const bool InGerman : {false, true}) {
    SCOPED_TRACE(InGerman ? "de" : "en");
    if (InGerman) SetTranslator([&German](const QString& Text) { return German.value(Text, Text); });
    InstallITunesPlugin();
    DoCleanup();
    const Posted P = Drain();
    SetTranslator(nullptr);
    for (const QString& Name : {QStringLiteral("pipe.mp3"), QStringLiteral("to-pipe.mp3")}) {
      const QString Path = Tree.path(QStringLiteral("music/") + Name), Location = Url + QLatin1Char('/') + Name;
      const QString Line =
          InGerman ? QString::fromUtf8("Ort nicht verwendet (er nennt eine benannte Pipe (\xe2\x80\x9e%1\xe2\x80\x9c), keine "
                                       "Datei): %2")
                         .arg(Path, Location)
                   : QStringLiteral("Location not used (it names a named pipe (\"%1\"), not a file): %2").arg(Path, Location);
      EXPECT_TRUE(P.Lines.contains(Line)) << P.Lines.join(QLatin1Char('\n')).toStdString();
    }
    if (!InGerman) EXPECT_EQ(P.Lines.last(), QStringLiteral("0 dead tracks found. The library file is not changed."));
  }
  ITunesLibraryFixture::ClearPathMap();
}

}  // namespace
