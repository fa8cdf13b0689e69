// A scan of the iTunes library (mode 7) over the fixture library with the program's engine: the tracks' files
// group as copies, carry the music columns and the iTunes bit, and one goes to the Trash while the library file
// stays as it was.
#include "FileActionsFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QUrl>

#include <map>

#include "core/zuqSettings.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngineIntf.h"
#include "platform/zuqMediaAutomation.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/zuqScanITunes.h"
#include "support/ITunesFixture.h"

TEST_F(FileActionsTest, ITunesLibraryScanGroupsTrackFilesAndActsOnThem) {
  twinlark::test::ITunesLibraryFixture Fx(T);
  Fx.WritePathMap();
  Fx.WriteLibrarySetting();
  QFile Xml(Fx.Xml());
  ASSERT_TRUE(Xml.open(QIODevice::ReadOnly));
  const QByteArray Before = Xml.readAll();
  Xml.close();
  Settings.ScanOptions.Include(soShowDupInMediaLib);  // the media-library bits are looked up
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  // What the media-library unit's hook does at the end of a run in the program.
  E->DetectAllMediaInfo();

  QStringList Files;
  for (int I = 0; I < E->ItemCount(); ++I) Files << E->Item(I)->FullName();
  Files.removeDuplicates();
  Files.sort();
  EXPECT_EQ(Files, (QStringList{Fx.Music() + QStringLiteral("/a copy/id3v23.mp3"), Fx.Music() + QStringLiteral("/b/id3v23.mp3"),
                                T.path(QStringLiteral("winroot/win/id3v23.mp3"))}));
  PFileItem Dup = nullptr;
  for (int I = 0; I < E->ItemCount(); ++I) {
    EXPECT_EQ(E->Item(I)->MediaInfo & 1, 1);
    if (E->Item(I)->FullName() == Fx.Music() + QStringLiteral("/b/id3v23.mp3")) Dup = E->Item(I);
  }
  ASSERT_NE(Dup, nullptr);
  Dup->fSelected = true;
  // With both players' synchronisation on, as a fresh settings file has it: neither player exists here, and
  // nothing is said of either.
  Settings.fSync_WMP = true;
  Settings.fSync_iTunes = true;
  SetMediaAutomation(nullptr);
  ASSERT_TRUE(DeleteDuplicate(E, Dup, false, Batch, History));
  // The player was never tried (a failed start would have switched its setting off and logged it).
  EXPECT_TRUE(Settings.fSync_WMP);
  FinalizeMediaLibSync();
  // Read where the log is written now (saving the settings may have moved it to the settings' own folder).
  QString Log = LogText();
  QFile Current(GetLogger().LogFileName());
  if (Current.open(QIODevice::ReadOnly)) Log += QStringDecoder(QStringDecoder::Utf16).decode(Current.readAll());
  EXPECT_FALSE(Log.contains(QStringLiteral("Windows Media Player"))) << Log.toStdString();
  EXPECT_FALSE(QFile::exists(Fx.Music() + QStringLiteral("/b/id3v23.mp3")));
  EXPECT_TRUE(QFile::exists(Fx.Music() + QStringLiteral("/a copy/id3v23.mp3")));
  ASSERT_TRUE(Xml.open(QIODevice::ReadOnly));
  EXPECT_EQ(Xml.readAll(), Before);
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// The library's tracks meet the same exclusion lists as any file walked, also through a linked folder, and a
// file the library reaches by two paths (its own folder and a linked one) is one row.
TEST_F(FileActionsTest, ITunesTracksHonourExclusionsAndOneFileIsOneRow) {
  const QByteArray Song = "the same bytes in every copy of the song";
  T.write(QStringLiteral("music/keep/a.mp3"), Song);
  T.write(QStringLiteral("music/keep/b.mp3"), Song);
  T.write(QStringLiteral("excluded/c.mp3"), Song);
  ASSERT_TRUE(QFile::link(T.path(QStringLiteral("music/keep")), T.path(QStringLiteral("alias"))));
  ASSERT_TRUE(QFile::link(T.path(QStringLiteral("excluded")), T.path(QStringLiteral("into-excluded"))));
  const QStringList Locations = {T.path(QStringLiteral("music/keep/a.mp3")), T.path(QStringLiteral("alias/a.mp3")),
                                 T.path(QStringLiteral("music/keep/b.mp3")), T.path(QStringLiteral("excluded/c.mp3")),
                                 T.path(QStringLiteral("into-excluded/c.mp3"))};
  QByteArray Xml = "<plist><dict><key>Tracks</key><dict>";
  QByteArray Items;
  for (int I = 0; I < Locations.size(); ++I) {
    const QByteArray Id = QByteArray::number(I + 1);
    Xml += "<key>" + Id + "</key><dict><key>Track ID</key><integer>" + Id +
           "</integer><key>Track Type</key><string>File</string><key>Location</key><string>file://" +
           QUrl::toPercentEncoding(Locations[I], "/") + "</string></dict>";
    Items += "<dict><key>Track ID</key><integer>" + Id + "</integer></dict>";
  }
  Xml += "</dict><key>Playlists</key><array><dict><key>Name</key><string>####!####</string><key>Master</key><true/>"
         "<key>Playlist Items</key><array>" + Items + "</array></dict></array></dict></plist>";
  const QString Library = T.write(QStringLiteral("library.xml"), Xml);
  {
    QString FileName;
    GetSettingsFileName(FileName);
    TZuqIniFile Ini(FileName);
    Ini.Load();
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesLibraryXml"), Library);
    Ini.UpdateFile();
  }
  const QStringList SavedExclusions = Settings.PermanentExclusions;
  Settings.PermanentExclusions = QStringList{T.path(QStringLiteral("excluded"))};
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));

  QStringList Files;
  for (int I = 0; I < E->ItemCount(); ++I) Files << QFileInfo(E->Item(I)->FullName()).canonicalFilePath();
  Files.sort();
  EXPECT_EQ(Files, (QStringList{QFileInfo(Locations[0]).canonicalFilePath(), QFileInfo(Locations[2]).canonicalFilePath()}));
  Settings.PermanentExclusions = SavedExclusions;
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// A library whose playlists share a persistent id, the second naming it as its parent, scans to its end: its
// two copies of one song are found below both playlists.
TEST_F(FileActionsTest, ITunesScanOfALoopingPlaylistTreeEnds) {
  twinlark::test::ITunesLibraryFixture Fx(T);
  const QByteArray Song = "one song, twice";
  T.write(QStringLiteral("music/loop.mp3"), Song);
  T.write(QStringLiteral("music/loop copy.mp3"), Song);
  twinlark::test::ITunesLibraryFixture::SetLibraryFile(
      Fx.WriteLibrary(QStringLiteral("itunes/repeated-id.xml"), QStringLiteral("repeated.xml")));
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  QStringList Files;
  for (int I = 0; I < E->ItemCount(); ++I) Files << E->Item(I)->FullName();
  Files.sort();
  EXPECT_EQ(Files, (QStringList{Fx.Music() + QStringLiteral("/loop copy.mp3"), Fx.Music() + QStringLiteral("/loop.mp3")}));
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

namespace {
// A library file of file tracks at ALocations (as written), all in the library playlist, named in the settings.
QString WriteTrackLibrary(twinlark::test::TempTree& T, const QStringList& ALocations) {
  QByteArray Xml = "<plist><dict><key>Tracks</key><dict>";
  QByteArray Items;
  for (int I = 0; I < ALocations.size(); ++I) {
    const QByteArray Id = QByteArray::number(I + 1);
    Xml += "<key>" + Id + "</key><dict><key>Track ID</key><integer>" + Id +
           "</integer><key>Track Type</key><string>File</string><key>Location</key><string>" + ALocations[I].toUtf8() +
           "</string></dict>";
    Items += "<dict><key>Track ID</key><integer>" + Id + "</integer></dict>";
  }
  Xml += "</dict><key>Playlists</key><array><dict><key>Name</key><string>####!####</string><key>Master</key><true/>"
         "<key>Playlist Items</key><array>" + Items + "</array></dict></array></dict></plist>";
  const QString Library = T.write(QStringLiteral("library.xml"), Xml);
  twinlark::test::ITunesLibraryFixture::SetLibraryFile(Library);
  return Library;
}
}  // namespace

// A library exported on another computer: its tracks have no file here. The scan counts them with the first
// one's expected place for the window's notes, the log has one line saying so whatever is logged, and each
// track skipped is logged by where its file would be.
TEST_F(FileActionsTest, ITunesTracksFromAnotherComputerAreTold) {
  const QString Here = T.write(QStringLiteral("music/here.mp3"), "a song");
  WriteTrackLibrary(T, {QStringLiteral("file:///Users/anna/Music/Artist/One%20Song.mp3"),
                        QStringLiteral("file:///Users/anna/Music/Artist/two.mp3"),
                        QStringLiteral("file://") + QUrl::toPercentEncoding(Here, "/")});
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  EXPECT_EQ(E->SkipInfo().NoLocalFiles, 2);
  EXPECT_EQ(E->SkipInfo().NoLocalExample, QStringLiteral("/Users/anna/Music/Artist/One Song.mp3"));
  QString Log = LogText();
  EXPECT_EQ(Log.count(QStringLiteral("have no file on this system")), 1) << Log.toStdString();
  EXPECT_TRUE(Log.contains(QStringLiteral("2 files of the library have no file on this system (the first would be "
                                          "\"/Users/anna/Music/Artist/One Song.mp3\")")));
  EXPECT_TRUE(Log.contains(QStringLiteral("ITunesPathFrom<n>")));

  Settings.LogEvents.Include(leFileSkipped);
  GetLogger().StartLogging(fLogDir, Settings.LogEvents);
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  Log = LogText();
  EXPECT_TRUE(Log.contains(QStringLiteral("/Users/anna/Music/Artist/One Song.mp3 [No file on this system check]")))
      << Log.toStdString();
  EXPECT_FALSE(Log.contains(QStringLiteral("\\Library\\One Song.mp3")));
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// A drive that is not mounted makes every track on it dead: the scan counts the tracks under each top folder that
// is missing (its mount folder gone) or empty (its mount folder there, the drive not in it), apart from a file
// missing from a folder that is there.
TEST_F(FileActionsTest, ITunesMissingTracksAreCountedByTheFolderThatIsMissing) {
  T.write(QStringLiteral("music/here.mp3"), "a song");
  T.mkdir(QStringLiteral("media/cdrom"));  // the mount folder of another drive
  T.mkdir(QStringLiteral("mnt/disk"));
  auto Url = [this](const QString& Rel) { return QStringLiteral("file://") + QUrl::toPercentEncoding(T.path(Rel), "/"); };
  WriteTrackLibrary(T, {Url(QStringLiteral("media/usb/Music/a.mp3")), Url(QStringLiteral("media/usb/Music/b/c.mp3")),
                        Url(QStringLiteral("mnt/disk/x/y.mp3")), Url(QStringLiteral("media/usb/d.mp3")),
                        Url(QStringLiteral("music/gone.mp3")), Url(QStringLiteral("mnt/disk/z.mp3"))});
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  EXPECT_EQ(E->SkipInfo().NoLocalFiles, 6);
  const auto& F = E->SkipInfo().MissingFolders;
  ASSERT_EQ(F.size(), 2u);
  EXPECT_EQ(F[0].Folder, T.path(QStringLiteral("media/usb")));
  EXPECT_FALSE(F[0].Empty);
  EXPECT_EQ(F[0].Files, 3);
  EXPECT_EQ(F[1].Folder, T.path(QStringLiteral("mnt/disk")));
  EXPECT_TRUE(F[1].Empty);
  EXPECT_EQ(F[1].Files, 2);
  // music/gone.mp3: its folder is there; counted apart, so the figures add up to the tracks without a file.
  EXPECT_EQ(E->SkipInfo().MissingFromPresentFolders, 1);
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// A location names one file: an encoded backslash is a character of the name, never a separator, so the track
// "AC%5CDC.mp3" is the file "AC\DC.mp3" and never "AC/DC.mp3"; "." parts are dropped; a location climbing with
// "..", written or encoded, is not used.
TEST_F(FileActionsTest, ITunesLocationNamesOneFile) {
  const QByteArray Song = "the song with a backslash in its name";
  const QString Slash = T.write(QStringLiteral("music/AC/DC.mp3"), Song);
  const QString Back = T.write(QStringLiteral("music/AC\\DC.mp3"), Song);
  const QString Copy = T.write(QStringLiteral("music/x/copy.mp3"), Song);
  const QString Music = QStringLiteral("file://") + QUrl::toPercentEncoding(T.path(QStringLiteral("music")), "/");
  WriteTrackLibrary(T, {Music + QStringLiteral("/AC%5CDC.mp3"), Music + QStringLiteral("/./x/./copy.mp3"),
                        Music + QStringLiteral("/x/../AC/DC.mp3"), Music + QStringLiteral("/x%2F..%2FAC/DC.mp3")});
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  QStringList Files;
  for (int I = 0; I < E->ItemCount(); ++I) Files << E->Item(I)->FullName();
  Files.sort();
  EXPECT_EQ(Files, (QStringList{Back, Copy}));
  EXPECT_FALSE(Files.contains(Slash));
  const QString Log = LogText();
  EXPECT_TRUE(Log.contains(QStringLiteral("track 3: the location \"") + Music +
                           QStringLiteral("/x/../AC/DC.mp3\" is not used: it climbs with a \"..\" part")))
      << Log.toStdString();
  EXPECT_TRUE(Log.contains(QStringLiteral("track 4: the location \"") + Music + QStringLiteral("/x%2F..%2FAC/DC.mp3\" is not used")));
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// The scan counts tracks, not playlist memberships: three tracks without their file, one of them in two
// playlists, are three, as many as the distinct tracks Python's plistlib reads whose file is not there; a location
// climbing with ".." is counted as not used (its file is there by the path's own reckoning), apart from them; a
// track whose entry cannot be read is counted as unread, so the scan is not told as complete.
TEST_F(FileActionsTest, ITunesTracksAreCountedOnceAndWhatIsNotUsedOrUnreadApart) {
  const QString Here = T.write(QStringLiteral("music/here.mp3"), "a song");
  T.mkdir(QStringLiteral("music/x"));
  const QString Music = QStringLiteral("file://") + QUrl::toPercentEncoding(T.path(QStringLiteral("music")), "/");
  const QStringList Locations{Music + QStringLiteral("/gone1.mp3"), Music + QStringLiteral("/gone2.mp3"),
                              Music + QStringLiteral("/gone3.mp3"), Music + QStringLiteral("/x/../here.mp3"),
                              Music + QStringLiteral("/here.mp3")};
  QByteArray Tracks;
  for (int I = 0; I < Locations.size(); ++I) {
    const QByteArray Id = QByteArray::number(I + 1);
    Tracks += "<key>" + Id + "</key><dict><key>Track ID</key><integer>" + Id +
              "</integer><key>Track Type</key><string>File</string><key>Location</key><string>" +
              Locations[I].toUtf8() + "</string></dict>";
  }
  // An entry that cannot be read: a track id past 64 bits (a size past them is only shown, and keeps its track).
  Tracks += "<key>9</key><dict><key>Track ID</key><integer>99999999999999999999</integer><key>Size</key><integer>"
            "99999999999999999999</integer><key>Track Type</key><string>File</string><key>Location</key><string>" +
            Music.toUtf8() + "/here.mp3</string></dict>";
  auto Items = [](std::initializer_list<int> Ids) {
    QByteArray X = "<key>Playlist Items</key><array>";
    for (int Id : Ids) X += "<dict><key>Track ID</key><integer>" + QByteArray::number(Id) + "</integer></dict>";
    return X + "</array>";
  };
  const QString Library = T.write(
      QStringLiteral("library.xml"),
      "<plist><dict><key>Tracks</key><dict>" + Tracks + "</dict><key>Playlists</key><array>"
      "<dict><key>Name</key><string>####!####</string><key>Master</key><true/><key>Playlist Persistent ID</key>"
      "<string>M</string>" + Items({1, 2, 3, 4, 5, 9}) + "</dict>"
      "<dict><key>Name</key><string>P</string><key>Playlist Persistent ID</key><string>P</string>" + Items({1, 2, 4}) +
      "</dict><dict><key>Name</key><string>Q</string><key>Playlist Persistent ID</key><string>Q</string>" +
      Items({1, 3, 4, 5}) + "</dict></array></dict></plist>");
  twinlark::test::ITunesLibraryFixture::SetLibraryFile(Library);

  // plistlib's count: the distinct tracks whose file is not at the path their location names.
  QProcess Py;
  Py.start(QStringLiteral("python3"),
           {QStringLiteral("-c"),
            QStringLiteral("import os, plistlib, sys, urllib.parse\n"
                           "lib = plistlib.load(open(sys.argv[1], 'rb'))\n"
                           "paths = [urllib.parse.unquote(urllib.parse.urlsplit(t['Location']).path)\n"
                           "         for t in lib['Tracks'].values() if t.get('Track Type') == 'File']\n"
                           "print(sum(1 for p in paths if not os.path.exists(p)), sum(1 for p in paths if '/../' in p))\n"),
            Library});
  ASSERT_TRUE(Py.waitForFinished(30000) && Py.exitCode() == 0) << Py.readAllStandardError().toStdString();
  const QStringList Counts = QString::fromUtf8(Py.readAllStandardOutput()).split(QLatin1Char(' '));
  ASSERT_EQ(Counts.size(), 2);

  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  EXPECT_EQ(E->SkipInfo().NoLocalFiles, Counts[0].trimmed().toInt());
  EXPECT_EQ(E->SkipInfo().NoLocalFiles, 3);
  EXPECT_EQ(E->SkipInfo().RefusedLocations, Counts[1].trimmed().toInt());
  EXPECT_EQ(E->SkipInfo().RefusedExample, Locations[3]);
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 1);
  EXPECT_TRUE(E->SkipInfo().UnreadableReason.contains(QStringLiteral("the track \"9\" cannot be read")))
      << E->SkipInfo().UnreadableReason.toStdString();
  EXPECT_TRUE(QFile::exists(Here));
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// A library file that cannot be read at all leaves the scan unread, with the cause, rather than complete and
// empty.
TEST_F(FileActionsTest, ITunesLibraryThatCannotBeReadLeavesTheScanUnread) {
  twinlark::test::ITunesLibraryFixture::SetLibraryFile(T.write(QStringLiteral("library.xml"), "bplist00\x01\x02"));
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  EXPECT_EQ(E->ItemCount(), 0);
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 1);
  EXPECT_TRUE(E->SkipInfo().UnreadableReason.contains(QStringLiteral("is a binary property list")))
      << E->SkipInfo().UnreadableReason.toStdString();
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// The library's items are local files: a duplicate goes only while a copy of its group that stays still holds the
// scanned bytes, as in the files mode. Each row changes the library's files after the scan.
TEST_F(FileActionsTest, ITunesDuplicateStaysWhenTheCopyThatStaysChangedOrWent) {
  enum class TChange { None, KeptRewritten, KeptRemoved, DuplicateRewritten };
  const struct {
    const char* Name;
    TChange Change;
    const char* Why;  // empty: the action goes on
  } Rows[] = {
      {"nothing changed", TChange::None, ""},
      {"kept copy rewritten", TChange::KeptRewritten, "The original of this group was changed or removed after the scan"},
      {"kept copy removed", TChange::KeptRemoved, "The original of this group was changed or removed after the scan"},
      {"duplicate rewritten", TChange::DuplicateRewritten, "The file was changed after the scan"},
  };
  enum class TAct { Trash, Delete, Link };
  for (const auto& Row : Rows) {
    for (TAct A : {TAct::Trash, TAct::Delete, TAct::Link}) {
      SCOPED_TRACE(std::string(Row.Name) + (A == TAct::Trash ? ", trash" : A == TAct::Delete ? ", delete" : ", link"));
      // The link of the row before is taken away first, so the fixture writes a file there again.
      QFile::remove(T.path(QStringLiteral("music/b/id3v23.mp3")));
      twinlark::test::ITunesLibraryFixture Fx(T);
      Fx.WritePathMap();
      Fx.WriteLibrarySetting();
      ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
      const QString Kept = Fx.Music() + QStringLiteral("/a copy/id3v23.mp3"), Dup = Fx.Music() + QStringLiteral("/b/id3v23.mp3");
      PFileItem DupItem = nullptr;
      // "a copy" stays; the two others are chosen, so the group keeps nothing else.
      for (int I = 0; I < E->ItemCount(); ++I) {
        E->Item(I)->fSelected = E->Item(I)->FullName() != Kept;
        if (E->Item(I)->FullName() == Dup) DupItem = E->Item(I);
      }
      ASSERT_NE(DupItem, nullptr);
      QByteArray DupBytes;
      {
        QFile F(Dup);
        ASSERT_TRUE(F.open(QIODevice::ReadOnly));
        DupBytes = F.readAll();
      }
      switch (Row.Change) {
        case TChange::None: break;
        case TChange::KeptRewritten: T.write(QStringLiteral("music/a copy/id3v23.mp3"), "another song"); break;
        case TChange::KeptRemoved: ASSERT_TRUE(QFile::remove(Kept)); break;
        case TChange::DuplicateRewritten:
          DupBytes = "another song";
          T.write(QStringLiteral("music/b/id3v23.mp3"), DupBytes);
          break;
      }
      TActionBatch B;
      B.BatchTime = NowDateTime();
      if (A == TAct::Link) ReplaceDuplicateWithLink(E, DupItem, B, History);
      else DeleteDuplicate(E, DupItem, A == TAct::Delete, B, History);
      const bool Refused = *Row.Why != 0;
      EXPECT_EQ(DupItem->fProcessed, !Refused);
      if (Refused) {
        EXPECT_EQ(GetLastActionErrorText(), QLatin1String(Row.Why));
        // Nothing of the duplicate was lost: its bytes are where they were.
        QFile F(Dup);
        ASSERT_TRUE(F.open(QIODevice::ReadOnly));
        EXPECT_EQ(F.readAll(), DupBytes);
        EXPECT_FALSE(QFileInfo(Dup).isSymLink());
      }
      twinlark::test::ITunesLibraryFixture::ClearPathMap();
    }
  }
  ClearScannerPlugins();
}

namespace {

// Every file below Root by its path, with the SHA-256 of its bytes: what an action may not lose.
std::map<QString, QByteArray> Sha256Tree(const QString& Root) {
  std::map<QString, QByteArray> Out;
  QDirIterator It(Root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString P = It.next();
    QFile F(P);
    if (!F.open(QIODevice::ReadOnly)) continue;
    Out[P] = QCryptographicHash::hash(F.readAll(), QCryptographicHash::Sha256).toHex();
  }
  return Out;
}

// Bytes written into the file itself at Offset (a tag editor keeping the file's size), its times then put back.
void EditInPlaceKeepingTimes(const QString& Path, qint64 Offset, const QByteArray& Data) {
  struct stat St {};
  ASSERT_EQ(::stat(QFile::encodeName(Path).constData(), &St), 0);
  const int Fd = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::pwrite(Fd, Data.constData(), static_cast<size_t>(Data.size()), Offset), Data.size());
  ::close(Fd);
  const timespec Times[2] = {St.st_atim, St.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), Times, 0), 0);
}

}  // namespace

// A track's file changed after the scan in a way its size and times do not show (edited in place with the times
// put back, or another file of the same size and times renamed over it), the copy that goes or the copy that
// stays: no delete, trash or link goes on, with the files mode's words, and no file's bytes are lost.
TEST_F(FileActionsTest, ITunesTrackChangedAfterTheScanIsNeverActedOn) {
  enum class TChange { DupEdited, DupReplaced, KeptEdited, KeptReplaced };
  const struct {
    const char* Name;
    TChange Change;
    const char* Why;
  } Rows[] = {
      {"the copy that goes edited in place, times put back", TChange::DupEdited, "The file was changed after the scan"},
      {"the copy that goes replaced by rename, same size and times", TChange::DupReplaced,
       "The file was replaced after the scan"},
      {"the kept copy edited in place, times put back", TChange::KeptEdited,
       "The original of this group was changed or removed after the scan"},
      {"the kept copy replaced by rename, other bytes", TChange::KeptReplaced,
       "The original of this group was changed or removed after the scan"},
  };
  enum class TAct { Delete, Trash, Link };
  for (const auto& Row : Rows) {
    for (TAct A : {TAct::Delete, TAct::Trash, TAct::Link}) {
      SCOPED_TRACE(std::string(Row.Name) + (A == TAct::Trash ? ", trash" : A == TAct::Delete ? ", delete" : ", link"));
      twinlark::test::ITunesLibraryFixture Fx(T);
      Fx.WritePathMap();
      Fx.WriteLibrarySetting();
      ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
      const QString Kept = Fx.Music() + QStringLiteral("/a copy/id3v23.mp3"), Dup = Fx.Music() + QStringLiteral("/b/id3v23.mp3");
      PFileItem DupItem = nullptr;
      for (int I = 0; I < E->ItemCount(); ++I) {
        E->Item(I)->fSelected = E->Item(I)->FullName() != Kept;
        if (E->Item(I)->FullName() == Dup) DupItem = E->Item(I);
      }
      ASSERT_NE(DupItem, nullptr);
      const QString Changed = Row.Change == TChange::DupEdited || Row.Change == TChange::DupReplaced ? Dup : Kept;
      const qint64 Size = QFileInfo(Changed).size();
      if (Row.Change == TChange::DupEdited || Row.Change == TChange::KeptEdited) {
        // 29 bytes at offset 100, as the tag edit wrote them.
        ASSERT_NO_FATAL_FAILURE(EditInPlaceKeepingTimes(Changed, 100, QByteArray(29, 'E')));
      } else {
        ASSERT_NO_FATAL_FAILURE(ReplaceKeepingTimes(Changed, twinlark::test::RandomBytes(static_cast<int>(Size), 7)));
      }
      ASSERT_EQ(QFileInfo(Changed).size(), Size);
      const auto Before = Sha256Tree(Fx.Music()), BeforeWin = Sha256Tree(T.path(QStringLiteral("winroot")));
      ASSERT_EQ(Before.size(), 3u);
      TActionBatch B;
      B.BatchTime = NowDateTime();
      if (A == TAct::Link)
        ReplaceDuplicateWithLink(E, DupItem, B, History);
      else
        DeleteDuplicate(E, DupItem, A == TAct::Delete, B, History);
      EXPECT_FALSE(DupItem->fProcessed);
      EXPECT_EQ(GetLastActionErrorText(), QLatin1String(Row.Why));
      EXPECT_FALSE(QFileInfo(Dup).isSymLink());
      EXPECT_EQ(Sha256Tree(Fx.Music()), Before);
      EXPECT_EQ(Sha256Tree(T.path(QStringLiteral("winroot"))), BeforeWin);
      twinlark::test::ITunesLibraryFixture::ClearPathMap();
    }
  }
  ClearScannerPlugins();
}

// Where a location leads, as a disk shared with a Mac or Windows finds it: a network share written with its host
// ("file://nas/Media/...") maps through the key of that share; a pipe, a device or a link to one is no single
// file and is not used, never a file missing; a folder of the way present as written while the file is only in
// its sibling of another letter case is the file, several such siblings are not used; a track missing from a
// folder that is there is counted apart, so the counts of missing folders add up to the tracks without a file.
TEST_F(FileActionsTest, ITunesLocationsLeadWhereTheDiskLeads) {
  const QString Music = T.mkdir(QStringLiteral("music"));
  const QString Url = QStringLiteral("file://") + QUrl::toPercentEncoding(Music, "/");
  const QString Share = T.write(QStringLiteral("share/Music/u.mp3"), "one song, two places");
  ASSERT_EQ(::mkfifo(QFile::encodeName(T.path(QStringLiteral("music/pipe.mp3"))).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(T.path(QStringLiteral("music/pipe.mp3")), T.path(QStringLiteral("music/to-pipe.mp3"))));
  T.mkdir(QStringLiteral("music/Band"));  // as written, without the file
  const QString Sibling = T.write(QStringLiteral("music/band/Song.mp3"), "one song, two places");
  T.write(QStringLiteral("music/Two/x.mp3"), "one");  // the file is in two siblings: not used
  T.write(QStringLiteral("music/two/x.mp3"), "two");
  T.write(QStringLiteral("music/TWO/y.mp3"), "three");
  WriteTrackLibrary(T, {QStringLiteral("file://nas/Media/Music/u.mp3"), Url + QStringLiteral("/pipe.mp3"),
                        Url + QStringLiteral("/to-pipe.mp3"), QStringLiteral("file:///dev/null"),
                        Url + QStringLiteral("/Band/Song.mp3"), Url + QStringLiteral("/TWO/x.mp3"),
                        Url + QStringLiteral("/gone.mp3"), Url + QStringLiteral("/Gone%20Artist/a.mp3")});
  QString FileName;
  GetSettingsFileName(FileName);
  {
    TZuqIniFile Ini(FileName);
    Ini.Load();
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesPathFrom1"), QStringLiteral("\\\\nas\\Media"));
    Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesPathTo1"), T.path(QStringLiteral("share")));
    Ini.UpdateFile();
  }
  Settings.LogEvents.Include(leFileSkipped);
  GetLogger().StartLogging(fLogDir, Settings.LogEvents);
  ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
  QStringList Files;
  for (int I = 0; I < E->ItemCount(); ++I) Files << E->Item(I)->FullName();
  Files.sort();
  EXPECT_EQ(Files, (QStringList{Sibling, Share}));  // found, and one group
  const TScanSkipInfo& S = E->SkipInfo();
  EXPECT_EQ(S.RefusedLocations, 4);  // the pipe, the link to it, the device, the file in two siblings
  EXPECT_EQ(S.NoLocalFiles, 2);
  ASSERT_EQ(S.MissingFolders.size(), 1u);
  EXPECT_EQ(S.MissingFolders[0].Folder, Music + QStringLiteral("/Gone Artist"));
  EXPECT_EQ(S.MissingFolders[0].Files + S.MissingFromPresentFolders, S.NoLocalFiles);
  const QString Log = LogText();
  EXPECT_TRUE(Log.contains(QStringLiteral("track 2: the location \"") + Url +
                           QStringLiteral("/pipe.mp3\" is not used: it names a named pipe")))
      << Log.toStdString();
  EXPECT_TRUE(Log.contains(QStringLiteral("track 4: the location \"file:///dev/null\" is not used: it names a device")));
  EXPECT_TRUE(Log.contains(QStringLiteral("track 6: the location \"") + Url +
                           QStringLiteral("/TWO/x.mp3\" is not used: 2 files here match it")));
  EXPECT_TRUE(Log.contains(QStringLiteral("2 files of the library have no file on this system")));
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}

// The log counts the tracks without a file in words and figures as the window does: one file in the singular, a
// thousand and more with the figures grouped.
TEST_F(FileActionsTest, ITunesLogCountsTracksWithoutAFileInWordsAndGroupedFigures) {
  for (const int N : {1, 1200}) {
    SCOPED_TRACE(N);
    QStringList Locations;
    for (int I = 0; I < N; ++I) Locations << QStringLiteral("file:///Users/anna/Music/%1.mp3").arg(I);
    WriteTrackLibrary(T, Locations);
    GetLogger().StartLogging(T.mkdir(QStringLiteral(".log%1").arg(N)), Settings.LogEvents);
    ASSERT_NO_FATAL_FAILURE(twinlark::test::ScanITunesLibrary(E));
    EXPECT_EQ(E->SkipInfo().NoLocalFiles, N);
    const QString Log = LogText();
    EXPECT_TRUE(Log.contains(N == 1 ? QStringLiteral("[Scan]: 1 file of the library has no file on this system")
                                    : QStringLiteral("[Scan]: 1,200 files of the library have no file on this system")))
        << Log.toStdString();
  }
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}
