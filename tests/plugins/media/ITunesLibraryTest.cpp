// The iTunes library reader and plug-in over the fixture library: the playlist tree and which tracks each
// playlist shows, the decoding and mapping of track locations, the columns, and the library file's look-up.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QJsonDocument>
#include <QProcess>
#include <QTimeZone>
#include <QUrl>

#include <thread>

#include "core/zuqScanLog.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqSettings.h"
#include "engine/zuqMediaLib.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqSpecialPaths.h"
#include "plugins/media/zuqScanITunes.h"
#include "support/ITunesFixture.h"
#include "support/TestEnv.h"
#include "support/WorkMeasure.h"

using namespace twinlark::test;

namespace {

QStringList Names(const TVirtualFolderList& L) {
  QStringList N;
  for (const auto& F : L) N << F->DisplayName();
  return N;
}

QStringList TrackNames(const TVirtualFileList& L) {
  QStringList N;
  for (const auto& F : L) N << static_cast<TTrack&>(*F).fTrackName;
  return N;
}

// The day's log, read back as it is written (UTF-16).
QString LogText() {
  QFile F(GetLogger().LogFileName());
  if (!F.open(QIODevice::ReadOnly)) return {};
  const QByteArray Raw = F.readAll();
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
}

// A library of a master, a music playlist and a chain of ADepth playlists, each the parent of the next.
QByteArray NestedLibrary(int ADepth) {
  QByteArray Xml = "<plist><dict><key>Tracks</key><dict/><key>Playlists</key><array>"
                   "<dict><key>Name</key><string>####!####</string><key>Master</key><true/>"
                   "<key>Playlist Persistent ID</key><string>M</string></dict>"
                   "<dict><key>Name</key><string>Music</string><key>Music</key><true/>"
                   "<key>Playlist Persistent ID</key><string>U</string></dict>";
  for (int I = 0; I < ADepth; ++I) {
    Xml += "<dict><key>Name</key><string>L" + QByteArray::number(I) +
           "</string><key>Folder</key><true/><key>Playlist Persistent ID</key><string>P" + QByteArray::number(I) +
           "</string>";
    if (I > 0) Xml += "<key>Parent Persistent ID</key><string>P" + QByteArray::number(I - 1) + "</string>";
    Xml += "</dict>";
  }
  return Xml + "</array></dict></plist>";
}

struct ITunesLibraryTest : ::testing::Test {
  TempTree Tree;
  ITunesLibraryFixture Fixture{Tree};
  std::shared_ptr<TiTunesXMLfs> Plugin = std::make_shared<TiTunesXMLfs>();
  void SetUp() override {
    Fixture.WritePathMap();
    Plugin->LibraryFileOverride = Fixture.Xml();
  }
  void TearDown() override { ITunesLibraryFixture::ClearPathMap(); }
  TTrack* Track(int Id) {
    for (const auto& T : Plugin->Tracks())
      if (T->fTrackID == Id) return T.get();
    return nullptr;
  }
};

TEST_F(ITunesLibraryTest, PlaylistTreeAndWhatEachPlaylistShows) {
  ASSERT_TRUE(Plugin->Init());
  const TVirtualFolderList Top = Plugin->GetVirtualSubFolders(nullptr);
  ASSERT_EQ(Names(Top), QStringList{QStringLiteral("Library")});
  EXPECT_EQ(Top[0]->DisplayPath(), QStringLiteral("\\Library\\"));
  // The kind playlists below the library, a user playlist named "Music" among them (its name counts as the
  // kind); the orphan whose parent is unknown is left out.
  EXPECT_EQ(Names(Plugin->GetVirtualSubFolders(Top[0])),
            (QStringList{QStringLiteral("Music"), QStringLiteral("Movies"), QStringLiteral("Music")}));
  const IVirtualFolderPtr Music = Plugin->VirtualFolderFromPath(QStringLiteral("\\Library\\Music"));
  ASSERT_TRUE(Music);
  EXPECT_EQ(Plugin->VirtualFolderFromPath(QStringLiteral("\\Library\\Music\\")), Music);
  EXPECT_EQ(Plugin->VirtualFolderFromPath(QStringLiteral("\\library\\music\\")), nullptr);
  EXPECT_EQ(Names(Plugin->GetVirtualSubFolders(Music)), (QStringList{QStringLiteral("Mixes"), QStringLiteral("Q")}));
  const IVirtualFolderPtr P = Plugin->VirtualFolderFromPath(QStringLiteral("\\Library\\Music\\Mixes\\P\\"));
  ASSERT_TRUE(P);

  // A track is shown in the most specific playlists holding it, not in their parents; the URL track is not read,
  // while a track of more than 2 GiB is.
  EXPECT_EQ(TrackNames(Plugin->GetVirtualFiles(P)), QStringList{QStringLiteral("Song Ä")});
  EXPECT_EQ(TrackNames(Plugin->GetVirtualFiles(Plugin->VirtualFolderFromPath(QStringLiteral("\\Library\\Music\\Q\\")))),
            (QStringList{QStringLiteral("Song Ä"), QStringLiteral("Song copy")}));
  EXPECT_EQ(TrackNames(Plugin->GetVirtualFiles(Music)),
            (QStringList{QStringLiteral("From Windows"), QStringLiteral("Flac"), QStringLiteral("Climbing"),
                         QStringLiteral("Gone")}));
  EXPECT_TRUE(Plugin->GetVirtualFiles(Plugin->VirtualFolderFromPath(QStringLiteral("\\Library\\Music\\Mixes\\"))).empty());
  EXPECT_EQ(Plugin->Tracks().size(), 7u);
  EXPECT_EQ(Track(104), nullptr);
  ASSERT_NE(Track(107), nullptr);
  EXPECT_EQ(Track(107)->fSize, Q_INT64_C(9999999999));
  // The first playlist in the file that shows the track is its own.
  EXPECT_EQ(Track(101)->ParentFolder()->DisplayName(), QStringLiteral("P"));
  EXPECT_EQ(Track(101)->fPlayListID, 5);
  EXPECT_TRUE(Plugin->VirtualFileExists(Plugin->GetVirtualFiles(P)[0]));
}

// Two playlists sharing one persistent id, the second naming it as its parent, and a playlist naming itself as
// its parent: each is told, and the tree ends.
TEST_F(ITunesLibraryTest, APlaylistIsNeverItsOwnAncestor) {
  const bool SavedLogging = Settings.EnableLogging;
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Tree.mkdir(QStringLiteral("logs")), TZuqLogEvents{leInfo});
  Plugin->LibraryFileOverride =
      Fixture.WriteLibrary(QStringLiteral("itunes/repeated-id.xml"), QStringLiteral("repeated.xml"));
  ASSERT_TRUE(Plugin->Init());
  QStringList Paths;
  std::vector<IVirtualFolderPtr> Todo{nullptr};
  while (!Todo.empty() && Paths.size() < 100) {
    const IVirtualFolderPtr F = Todo.back();
    Todo.pop_back();
    for (const IVirtualFolderPtr& Sub : Plugin->GetVirtualSubFolders(F)) {
      Paths << Sub->DisplayPath();
      Todo.push_back(Sub);
    }
  }
  Paths.sort();
  EXPECT_EQ(Paths, (QStringList{QStringLiteral("\\Library\\"), QStringLiteral("\\Library\\Music\\"),
                                QStringLiteral("\\Library\\Music\\First\\"),
                                QStringLiteral("\\Library\\Music\\First\\Second\\"),
                                QStringLiteral("\\Library\\Music\\Self\\")}));
  EXPECT_EQ(TrackNames(Plugin->GetVirtualFiles(
                Plugin->VirtualFolderFromPath(QStringLiteral("\\Library\\Music\\First\\Second")))),
            QStringList{QStringLiteral("Looped copy")});
  const QString Log = LogText();
  GetLogger().StopLogging();
  Settings.EnableLogging = SavedLogging;
  EXPECT_TRUE(Log.contains(QStringLiteral("\"Second\" has the persistent id bbbb000000000003 of the playlist \"First\"")))
      << Log.toStdString();
  EXPECT_TRUE(Log.contains(QStringLiteral("\"Self\" names itself as its parent")));
}

// A playlist naming track ids that no track of the library has shows less than it names: told in the log and
// counted as an entry not read, so that a scan of a playlist naming only such ids is not a silent nothing; ids of
// other kinds of tracks (a stream) are known and not told.
TEST_F(ITunesLibraryTest, APlaylistNamingUnknownTrackIdsIsTold) {
  const bool SavedLogging = Settings.EnableLogging;
  Settings.EnableLogging = true;
  GetLogger().StartLogging(Tree.mkdir(QStringLiteral("logs")), TZuqLogEvents{leInfo});
  const QString Song = Tree.write(QStringLiteral("m/a.mp3"), "a song");
  auto Items = [](std::initializer_list<int> Ids) {
    QByteArray X = "<key>Playlist Items</key><array>";
    for (int Id : Ids) X += "<dict><key>Track ID</key><integer>" + QByteArray::number(Id) + "</integer></dict>";
    return X + "</array>";
  };
  Plugin->LibraryFileOverride = Tree.write(
      QStringLiteral("unknown.xml"),
      "<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Track ID</key><integer>1</integer><key>Track "
      "Type</key><string>File</string><key>Location</key><string>file://" + QUrl::toPercentEncoding(Song, "/") +
      "</string></dict><key>2</key><dict><key>Track ID</key><integer>2</integer><key>Track Type</key><string>URL"
      "</string></dict></dict><key>Playlists</key><array>"
      "<dict><key>Name</key><string>####!####</string><key>Master</key><true/><key>Playlist Persistent ID</key>"
      "<string>M</string>" + Items({1, 2}) + "</dict>"
      "<dict><key>Name</key><string>Gone</string><key>Playlist Persistent ID</key><string>G</string>" +
      Items({700, 701}) + "</dict>"
      "<dict><key>Name</key><string>Half</string><key>Playlist Persistent ID</key><string>H</string>" +
      Items({1, 702}) + "</dict></array></dict></plist>");
  ASSERT_TRUE(Plugin->Init());
  QString First;
  EXPECT_EQ(Plugin->UnreadItems(First), 2);
  EXPECT_TRUE(First.contains(QStringLiteral("the playlist \"Gone\" names only track ids no track of the library has (700, 701)")))
      << First.toStdString();
  const QString Log = LogText();
  GetLogger().StopLogging();
  Settings.EnableLogging = SavedLogging;
  EXPECT_TRUE(Log.contains(QStringLiteral("1 item of the playlist \"Half\" names a track id no track of the library has (702)")))
      << Log.toStdString();
  EXPECT_TRUE(Log.contains(QStringLiteral("2 entries of \"")) && Log.contains(QStringLiteral("\" are left out (the first at line")));
}

// Playlists nested deeper than any library nests them are refused with a message, at once; a deep library
// within the limit reads and names its deepest playlist.
TEST_F(ITunesLibraryTest, PlaylistsNestedTooDeeplyAreRefused) {
  QStringList Told;
  TiTunesXMLfs::ErrorHook = [&](const QString& M) { Told << M; };
  Plugin->LibraryFileOverride = Tree.write(QStringLiteral("deep.xml"), NestedLibrary(30000));
  EXPECT_FALSE(Plugin->Init());
  ASSERT_EQ(Told.size(), 1);
  EXPECT_TRUE(Told[0].contains(QStringLiteral("nest more than 256 levels deep"))) << Told[0].toStdString();
  TiTunesXMLfs::ErrorHook = nullptr;

  Plugin->LibraryFileOverride = Tree.write(QStringLiteral("ok.xml"), NestedLibrary(254));
  ASSERT_TRUE(Plugin->Init());
  QString Deepest = QStringLiteral("\\Library\\Music\\");
  for (int I = 0; I < 254; ++I) Deepest += QStringLiteral("L%1\\").arg(I);
  const IVirtualFolderPtr Last = Plugin->VirtualFolderFromPath(Deepest);
  ASSERT_TRUE(Last);
  EXPECT_EQ(Last->DisplayName(), QStringLiteral("L253"));
  EXPECT_TRUE(Plugin->GetVirtualSubFolders(Last).empty());
}

TEST_F(ITunesLibraryTest, LocationsMapToLocalFilesOnly) {
  ASSERT_TRUE(Plugin->Init());
  EXPECT_EQ(Plugin->GetRealPath(IVirtualFilePtr(Plugin->Tracks()[0])), Fixture.Music() + QStringLiteral("/a copy/id3v23.mp3"));
  EXPECT_EQ(Track(102)->fRealPath, Fixture.Music() + QStringLiteral("/b/id3v23.mp3"));
  EXPECT_EQ(Track(103)->fFullPath, QStringLiteral("C:\\Music\\win\\id3v23.mp3"));
  EXPECT_EQ(Track(103)->fFileName, QStringLiteral("id3v23.mp3"));
  EXPECT_EQ(Track(103)->fRealPath, Tree.path(QStringLiteral("winroot/win/id3v23.mp3")));
  EXPECT_EQ(Track(106)->fRealPath, QString());  // climbs with ".."
  EXPECT_EQ(Track(108)->fRealPath, QString());  // no such file
  EXPECT_EQ(Plugin->GetFilePathAndName(IVirtualFilePtr(Plugin->Tracks()[1])), Track(102)->fRealPath);
}

TEST(ITunesLocationTest, DecodingAndMapping) {
  struct Case {
    const char* Location;
    const char* Decoded;
  } Cases[] = {
      {"file://localhost/C:/Music/A%20B.mp3", "C:\\Music\\A B.mp3"},
      {"file://localhost//server/share/x.mp3", "\\\\server\\share\\x.mp3"},
      {"file:///home/u/M%C3%BCsik/x.mp3", "\\home\\u\\Müsik\\x.mp3"},
      {"file://localhost/Volumes/Disk/a%25b.mp3", "\\Volumes\\Disk\\a%b.mp3"},
      // A share with its host where a URL's host goes, as pathlib and Windows write it; a drive there is a drive.
      {"file://nas/Media/Music/u.mp3", "\\\\nas\\Media\\Music\\u.mp3"},
      {"file://C:/Music/u.mp3", "C:\\Music\\u.mp3"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(DecodeITunesLocation(QString::fromUtf8(C.Location)), QString::fromUtf8(C.Decoded)) << C.Location;

  const TITunesPathMap Map{{QStringLiteral("C:\\"), QStringLiteral("/mnt/c")},
                           {QStringLiteral("c:/music"), QStringLiteral("/srv/music/")},
                           {QStringLiteral("\\\\server\\share"), QStringLiteral("/mnt/share")},
                           {QStringLiteral("\\Volumes\\Disk"), QStringLiteral("/media/disk")}};
  struct MapCase {
    const char* Location;
    const char* Want;
    const char* Refused;
  } MapCases[] = {
      {"file://localhost/C:/Music/A%20B.mp3", "/srv/music/A B.mp3", ""},    // the longest prefix, ignoring case
      {"file://localhost/C:/Musical/a.mp3", "/mnt/c/Musical/a.mp3", ""},    // a prefix ends at a separator
      {"file://localhost//server/share/x.mp3", "/mnt/share/x.mp3", ""},
      {"file://server/share/x.mp3", "/mnt/share/x.mp3", ""},
      {"file://SERVER/Share/sub/x.mp3?q", "/mnt/share/sub/x.mp3", ""},
      {"file://otherhost/share/x.mp3", "", ""},  // another computer's share that no key maps
      {"file://localhost/Volumes/Disk/a.mp3", "/media/disk/a.mp3", ""},
      {"file://localhost/C:/Music/AC%5CDC.mp3", "/srv/music/AC\\DC.mp3", ""},  // an encoded "\\" is in the name
      {"file://localhost/C:/Music/./x/./a.mp3", "/srv/music/x/a.mp3", ""},   // "." parts are dropped
      {"file://localhost/C:/Music/../../etc/passwd", "", "it climbs with a \"..\" part"},  // never climbs
      {"file://localhost/C:/Music/x%2F..%2F..%2Fetc/passwd", "", "holds a character no file name here can hold"},
      {"http://x/C:/Music/a.mp3", "", ""},                                   // only file: URLs
      {"file://localhost/D:/a.mp3", "", ""},                                 // no prefix maps
      {"file:///nonexistent/dir/a.mp3", "", ""},                             // a local path that does not exist
  };
  for (const MapCase& C : MapCases) {
    QString Refused;
    EXPECT_EQ(MapITunesLocation(QString::fromUtf8(C.Location), Map, true, &Refused), QString::fromUtf8(C.Want))
        << C.Location;
    EXPECT_TRUE(QString::fromUtf8(C.Refused).isEmpty() ? Refused.isEmpty() : Refused.contains(QString::fromUtf8(C.Refused)))
        << C.Location << " " << Refused.toStdString();
  }
  // Where a missing file would be: a local location as it stands.
  EXPECT_EQ(MapITunesLocation(QStringLiteral("file:///Users/anna/Music/a%20b.mp3"), Map, false),
            QStringLiteral("/Users/anna/Music/a b.mp3"));
  EXPECT_EQ(ITunesLocationParts(QStringLiteral("file://localhost/C:/Music/AC%5CDC.mp3")).Names,
            (QStringList{QStringLiteral("C:"), QStringLiteral("Music"), QStringLiteral("AC\\DC.mp3")}));
}

TEST(ITunesLocationTest, TrackDatesAreUtc) {
  const TDateTime D = ParseTrackDate(QStringLiteral("2011-03-04T05:06:07Z"));
  QDateTime Utc(QDate(2011, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
  const QDateTime Local = Utc.toLocalTime();
  const double Want = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(QDateTime(Local.date(), Local.time())) /
                      86400000.0;
  EXPECT_NEAR(D, Want, 1e-8);
  EXPECT_EQ(ParseTrackDate(QStringLiteral("2011-03-04 05:06:07")), 0);
  EXPECT_EQ(ParseTrackDate(QString()), 0);
}

TEST_F(ITunesLibraryTest, ColumnsOfATrack) {
  ASSERT_TRUE(Plugin->Init());
  const IVirtualFilePtr T = Plugin->Tracks()[0];
  EXPECT_EQ(Plugin->GetColumnCount(), 12);
  EXPECT_EQ(Plugin->GetColumnName(9), QStringLiteral("Size"));
  EXPECT_EQ(Plugin->GetColumnName(12), QString());
  EXPECT_EQ(Plugin->GetColumnValueAsString(T, 9), FormatFileSize(3500000));
  EXPECT_EQ(Plugin->GetColumnValueAsString(T, 0), QStringLiteral("Song Ä"));
  EXPECT_EQ(Plugin->GetColumnValueAsString(T, 3), QStringLiteral("3"));
  EXPECT_EQ(Plugin->GetColumnValueAsVariant(T, 6).toInt(), 185000);
  EXPECT_TRUE(Plugin->GetColumnValueAsString(T, 6).contains(QStringLiteral("05")));
  EXPECT_EQ(Plugin->GetColumnValueAsString(T, 12), QString());
  EXPECT_EQ(Plugin->GetColumnValueAsString(nullptr, 0), QString());
  EXPECT_EQ(Plugin->GetMediaInfo(T), 1);
  EXPECT_EQ(Plugin->ScannerType(), 7);
}

TEST_F(ITunesLibraryTest, CleanupReadsTheFileAnewAndAMissingFileWarnsOnce) {
  ASSERT_TRUE(Plugin->Init());
  Plugin->Cleanup();
  EXPECT_FALSE(Plugin->Initialized());
  EXPECT_EQ(Names(Plugin->GetVirtualSubFolders(nullptr)), QStringList{QStringLiteral("Library")});  // reads again

  int Warnings = 0;
  TiTunesXMLfs::WarningHook = [&] { ++Warnings; };
  auto Missing = std::make_shared<TiTunesXMLfs>();
  Missing->LibraryFileOverride = Tree.path(QStringLiteral("none.xml"));
  EXPECT_TRUE(Missing->GetVirtualSubFolders(nullptr).empty());
  EXPECT_EQ(Missing->VirtualFolderFromPath(QStringLiteral("\\Library\\")), nullptr);
  EXPECT_EQ(Warnings, 1);
  // The picker shows the warning again.
  IVirtualFolderPtr Dir;
  EXPECT_FALSE(Missing->SelectVirtualFolder(QString(), QString(), false, nullptr, Dir));
  EXPECT_EQ(Warnings, 2);
  TiTunesXMLfs::WarningHook = nullptr;
}

TEST(ITunesReaderTest, DoctypeAnywhereAndEntitiesAreNeverExpanded) {
  TempTree Tree;
  const QByteArray Body =
      "<plist><dict><key>Tracks</key><dict/><key>Playlists</key><array><dict><key>Name</key><string>####!####</string>"
      "<key>Master</key><true/></dict></array></dict></plist>";
  const QString Good = Tree.write(QStringLiteral("good.xml"), "<?xml version=\"1.0\"?>\n<!-- c -->\n"
                                                               "<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>" + Body);
  TiTunesXMLfs P;
  P.LibraryFileOverride = Good;
  ASSERT_TRUE(P.Init());
  EXPECT_EQ(P.Playlists().size(), 1u);
  // A byte-order mark before it changes nothing.
  P.LibraryFileOverride = Tree.write(QStringLiteral("bom.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + Body);
  ASSERT_TRUE(P.Init());
  EXPECT_EQ(P.Playlists().size(), 1u);
  // An entity the document declares for itself is not known once its declaration is skipped: no library.
  const QString Bad = Tree.write(
      QStringLiteral("bad.xml"),
      "<!DOCTYPE plist [ <!ENTITY a \"aaaaaaaaaa\"> <!ENTITY b \"&a;&a;&a;&a;\"> ]>"
      "<plist><dict><key>Playlists</key><array><dict><key>Name</key><string>&b;</string></dict></array></dict>"
      "</plist>");
  P.LibraryFileOverride = Bad;
  EXPECT_FALSE(P.Init());
  EXPECT_FALSE(P.Initialized());
}

// Hostile and broken library files: each fails with a message naming the file and the cause, never by
// expanding what it declares or by holding a huge text.
TEST(ITunesReaderTest, HostileAndBrokenFilesFailWithTheirCause) {
  TempTree Tree;
  QStringList Told;
  TiTunesXMLfs::ErrorHook = [&](const QString& M) { Told << M; };
  const QString Data = QStringLiteral(TWINLARK_TEST_DATA_DIR "/itunes/");
  // A text of 3 MiB, over the cap of one text, and a file of 1 GiB (sparse: it costs no disk), over the cap of
  // the file; neither is read whole.
  const QString HugeString = Tree.write(
      QStringLiteral("huge-string.xml"),
      "<plist><dict><key>Playlists</key><array><dict><key>Name</key><string>" + QByteArray(3 << 20, 'a') +
          "</string></dict></array></dict></plist>");
  const QString HugeFile = Tree.write(QStringLiteral("huge-file.xml"), "<plist><dict><key>Name</key><string>");
  {
    QFile F(HugeFile);
    ASSERT_TRUE(F.resize(qint64(1) << 30));
  }
  const QString Garbage = Tree.write(QStringLiteral("garbage.xml"), QByteArray("\x01\x02 not a library"));
  const struct {
    QString File;
    const char* Cause;
  } Cases[] = {
      {Data + QStringLiteral("hostile-comment-doctype.xml"), "not declared"},
      {Data + QStringLiteral("hostile-entities.xml"), "not declared"},
      {Data + QStringLiteral("truncated.xml"), "ends early"},
      {HugeString, "holds a text of more than 1,048,576 bytes"},
      {HugeFile, "more than the 536,870,912"},
      {Garbage, "holds no property list"},
      {Tree.path(QStringLiteral("absent.xml")), "does not exist"},
  };
  for (const auto& C : Cases) {
    Told.clear();
    TiTunesXMLfs P;
    P.fWarningShown = true;
    P.LibraryFileOverride = C.File;
    EXPECT_FALSE(P.Init()) << C.Cause;
    EXPECT_FALSE(P.Initialized());
    EXPECT_TRUE(P.Playlists().empty());
    EXPECT_TRUE(P.LastError().contains(C.File)) << P.LastError().toStdString();
    EXPECT_TRUE(P.LastError().contains(QString::fromLatin1(C.Cause))) << P.LastError().toStdString();
    EXPECT_EQ(Told, QStringList{P.LastError()});
    // A file that failed is not read (nor told) again until the next clean-up.
    EXPECT_TRUE(P.GetVirtualSubFolders(nullptr).empty());
    EXPECT_EQ(Told.size(), 1);
  }

  // A stop while reading: no library and no message.
  Told.clear();
  ITunesLibraryFixture Fixture(Tree);
  TiTunesXMLfs P;
  P.LibraryFileOverride = Fixture.Xml();
  P.CancelRead = true;
  EXPECT_FALSE(P.Init());
  EXPECT_TRUE(P.LastError().isEmpty());
  EXPECT_TRUE(Told.isEmpty());
  P.CancelRead = false;
  EXPECT_TRUE(P.Init());
  TiTunesXMLfs::ErrorHook = nullptr;
}

// Elements opened and never closed cost the reader a place each while it reads them; a library nests a handful,
// so a file nesting deeper is refused where it does, at a peak of memory near the file's own size, as a file of
// the same size that is merely cut off.
TEST(ITunesReaderTest, ElementsNestedWithoutEndAreRefusedWithoutGrowing) {
  TempTree Tree;
  const QByteArray Head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict><key>1</key><dict>";
  const int Size = 16 << 20;
  QByteArray Nested = Head, Plain = Head;
  while (Nested.size() < Size) Nested += "<a>";
  const QByteArray Comment = "<!--" + QByteArray(1000, 'c') + "-->\n";
  while (Plain.size() < Size) Plain += Comment;
  const QString NestedFile = Tree.write(QStringLiteral("nested.xml"), Nested);
  const QString PlainFile = Tree.write(QStringLiteral("plain.xml"), Plain);
  Nested = Plain = QByteArray();
  const auto Read = [](const QString& File, std::int64_t& Peak) {
    TiTunesXMLfs P;
    P.fWarningShown = true;
    P.LibraryFileOverride = File;
    twinlark::test::TPeakMemory Measure;
    EXPECT_FALSE(P.Init());
    Peak = Measure.Bytes();
    return P.LastError();
  };
  std::int64_t NestedPeak = 0, PlainPeak = 0;
  const QString Why = Read(NestedFile, NestedPeak);
  EXPECT_TRUE(Why.contains(NestedFile)) << Why.toStdString();
  EXPECT_TRUE(Why.contains(QStringLiteral("line 2: it nests elements more than 64 deep"))) << Why.toStdString();
  EXPECT_TRUE(Read(PlainFile, PlainPeak).contains(QStringLiteral("ends early")));
  if (twinlark::test::MemoryMeasurable() && NestedPeak >= 0) {
    EXPECT_LT(NestedPeak, 2 * PlainPeak + (4 << 20)) << NestedPeak << " bytes at the peak against " << PlainPeak;
  }
}

// A track waiting for the playlists takes some hundreds of bytes however few stand for it: a file of empty track
// dictionaries is refused where they would take more than a small multiple of its size, naming the file and the
// limit, at a peak near what a plain file of the same size costs.
TEST(ITunesReaderTest, EmptyTrackDictionariesPastWhatTheFileSizeAllowsAreRefused) {
  TempTree Tree;
  const QByteArray Head = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>\n";
  const QByteArray Tail = "</dict><key>Playlists</key><array></array></dict></plist>\n";
  QByteArray Empty = Head, Plain = Head;
  for (int I = 0; Empty.size() < (4 << 20); ++I) Empty += "<key>" + QByteArray::number(I) + "</key><dict/>\n";
  Empty += Tail;
  const QByteArray Comment = "<!--" + QByteArray(1000, 'c') + "-->\n";
  while (Plain.size() < Empty.size()) Plain += Comment;
  Plain += Tail;
  const QString EmptyFile = Tree.write(QStringLiteral("empty-tracks.xml"), Empty);
  const QString PlainFile = Tree.write(QStringLiteral("plain.xml"), Plain);
  const auto Read = [](const QString& File, std::int64_t& Peak, bool& Ok) {
    TiTunesXMLfs P;
    P.fWarningShown = true;
    P.LibraryFileOverride = File;
    twinlark::test::TPeakMemory Measure;
    Ok = P.Init();
    Peak = Measure.Bytes();
    return P.LastError();
  };
  std::int64_t EmptyPeak = 0, PlainPeak = 0;
  bool EmptyOk = true, PlainOk = false;
  const QString Why = Read(EmptyFile, EmptyPeak, EmptyOk);
  EXPECT_FALSE(EmptyOk);
  EXPECT_TRUE(Why.contains(EmptyFile)) << Why.toStdString();
  EXPECT_TRUE(Why.contains(QStringLiteral("it holds more tracks, playlists and items than a music library's file of "))) << Why.toStdString();
  EXPECT_TRUE(Why.contains(QLocale(QLocale::English, QLocale::UnitedStates).toString((qint64(48) << 20) + 2 * Empty.size())))
      << Why.toStdString();
  Read(PlainFile, PlainPeak, PlainOk);
  EXPECT_TRUE(PlainOk);
  if (twinlark::test::MemoryMeasurable() && EmptyPeak >= 0 && PlainPeak >= 0) {
    EXPECT_LT(EmptyPeak, 4 * Empty.size() + (64 << 20)) << EmptyPeak << " bytes at the peak against " << PlainPeak;
  }
}

// A track's texts and numbers read as Python's plistlib reads the same small files: references, CDATA, a text
// split by a comment or a processing instruction, an empty element, a byte-order mark, line breaks of any kind,
// and the size of a file over 2 GiB. A file cut off anywhere is incomplete, whatever it was cut in.
TEST(ITunesReaderTest, ValuesReadAsAnotherPropertyListReaderReadsThem) {
  TempTree Tree;
  auto Library = [](const QByteArray& Name, const QByteArray& Size) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>Tracks</key><dict>"
           "<key>1</key><dict><key>Track ID</key><integer>1</integer><key>Name</key>" + Name +
           "<key>Size</key>" + Size + "<key>Track Type</key><string>File</string><key>Location</key>"
           "<string>file:///nowhere/a.mp3</string></dict></dict><key>Playlists</key><array><dict><key>Name</key>"
           "<string>####!####</string><key>Master</key><true/></dict></array></dict>\n</plist>\n";
  };
  const QByteArray Int = "<integer>100</integer>";
  const std::pair<QByteArray, QByteArray> Cases[] = {
      {"<string>AC&amp;DC &lt;&gt;&quot;&apos; &#233;&#xE9;&#x1F600; &amp;#60;</string>", Int},
      {"<string>a<![CDATA[<b>&amp;]]>c</string>", Int},
      {"<string>ab<!-- x --> cd<?pi y?>e</string>", Int},
      {"<string/>", Int},
      {"<string>Bj\xC3\xB6rk</string>", "<integer> 5 </integer>"},
      {"<string>Film</string>", "<integer>3000000000</integer>"},
      // Line breaks written the Windows way, and as an old Mac wrote them; a "&#13;" is a carriage return.
      {"<string>one\r\ntwo\rthree &#13;<![CDATA[four\r\n]]></string>", "<integer>\r\n7\r\n</integer>"},
  };
  const QString Python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                            : QStringLiteral("python3");
  const char* Reader =
      "import json, plistlib, sys\n"
      "t = plistlib.load(open(sys.argv[1], 'rb'))['Tracks']['1']\n"
      "print(json.dumps([t['Name'], t['Size']]))\n";
  int N = 0;
  for (const auto& [Name, Size] : Cases) {
    const QByteArray Bom = N == 3 ? "\xEF\xBB\xBF" : "";
    const QString File = Tree.write(QStringLiteral("lib%1.xml").arg(N++), Bom + Library(Name, Size));
    QProcess P;
    P.start(Python, {QStringLiteral("-c"), QString::fromLatin1(Reader), File});
    ASSERT_TRUE(P.waitForFinished(30000) && P.exitCode() == 0) << P.readAllStandardError().toStdString();
    const QJsonArray Want = QJsonDocument::fromJson(P.readAllStandardOutput()).array();
    TiTunesXMLfs Lib;
    Lib.fWarningShown = true;
    Lib.LibraryFileOverride = File;
    ASSERT_TRUE(Lib.Init()) << Lib.LastError().toStdString();
    ASSERT_EQ(Lib.Tracks().size(), 1u) << Name.toStdString();
    EXPECT_EQ(Lib.Tracks()[0]->fTrackName, Want[0].toString()) << Name.toStdString();
    EXPECT_EQ(Lib.Tracks()[0]->fSize, static_cast<qint64>(Want[1].toDouble())) << Size.toStdString();
  }

  const QByteArray Whole = Library("<string>a &amp; b</string>", Int);
  for (const char* CutAfter : {"<key>Tr", "<string>a &am", "<dict><", "<plist version=\"1."}) {
    const QString File =
        Tree.write(QStringLiteral("cut.xml"), Whole.left(Whole.indexOf(CutAfter) + qstrlen(CutAfter)));
    TiTunesXMLfs Lib;
    Lib.fWarningShown = true;
    Lib.LibraryFileOverride = File;
    EXPECT_FALSE(Lib.Init());
    EXPECT_TRUE(Lib.LastError().contains(QStringLiteral("the file is incomplete"))) << Lib.LastError().toStdString();
  }
}

// The picker's reading runs on a worker of its own: a stop left over from a stopped scan does not cancel it, while
// a reading on the scan's thread stops with the scan.
TEST(ITunesReaderTest, ThePickersReadingIsNotStoppedByAnEarlierScan) {
  TempTree Tree;
  ITunesLibraryFixture Fixture(Tree);
  SetScanCancelledQuery([] { return true; });
  TiTunesXMLfs::ReadHook = [](TiTunesXMLfs& P) {
    bool Ok = false;
    std::thread([&] { Ok = P.Init(); }).join();
    return Ok;
  };
  int Picked = 0;
  TiTunesXMLfs::PickerHook = [&](const QString&, const QString&, bool, IVirtualFolderPtr& Dir, const IVirtualFolderPtr&,
                                 IVirtualFSEnumerator* E) {
    ++Picked;
    Dir = E->GetVirtualSubFolders(nullptr).front();
    return 1;
  };
  TiTunesXMLfs P;
  P.LibraryFileOverride = Fixture.Xml();
  IVirtualFolderPtr Dir;
  EXPECT_TRUE(P.SelectVirtualFolder(QString(), QString(), false, nullptr, Dir));
  EXPECT_EQ(Picked, 1);
  // The same reading on a scan's worker stops.
  TiTunesXMLfs Scan;
  Scan.LibraryFileOverride = Fixture.Xml();
  bool Read = true;
  std::thread([&] { Read = Scan.Init(); }).join();
  EXPECT_FALSE(Read);
  EXPECT_TRUE(Scan.LastError().isEmpty());
  SetScanCancelledQuery(nullptr);
  TiTunesXMLfs::ReadHook = nullptr;
  TiTunesXMLfs::PickerHook = nullptr;
}

TEST(ITunesAvailabilityTest, ConfiguredLibraryFileMakesITunesAvailable) {
  TempTree Tree;
  EXPECT_FALSE(IsITunesAvailable());
  EXPECT_EQ(CreateITunesLibraryPlugin(), nullptr);
  ITunesLibraryFixture Fixture(Tree);
  Fixture.WriteLibrarySetting();
  EXPECT_EQ(ITunesLibraryXmlPath(), Fixture.Xml());
  EXPECT_TRUE(IsITunesAvailable());
  EXPECT_NE(CreateITunesLibraryPlugin(), nullptr);
  // A file the settings name wins over one in the default place.
  const QString Default = twinlark::platform::MusicFolder() + QStringLiteral("/iTunes/iTunes Music Library.xml");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(Default).absolutePath()));
  ASSERT_TRUE(QFile::copy(Fixture.Xml(), Default));
  EXPECT_EQ(ITunesLibraryXmlPath(), Fixture.Xml());
  ITunesLibraryFixture::ClearPathMap();
  EXPECT_EQ(ITunesLibraryXmlPath(), Default);
  ASSERT_TRUE(QFile::remove(Default));
  EXPECT_FALSE(IsITunesAvailable());
}

}  // namespace
