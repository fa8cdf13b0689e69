// A scan of the iTunes library (mode 7) over the fixture library with the program's engine: the tracks' files
// group as copies, carry the music columns and the iTunes bit, and one goes to the Trash while the library file
// stays as it was.
#include "FileActionsFixture.h"

#include <QUrl>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngineIntf.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/zuqScanITunes.h"
#include "support/ITunesFixture.h"

namespace {

// Scans the whole library (mode 7) through the registered library plug-in with a new engine.
void ScanLibrary(TScanEngine*& E) {
  ClearScannerPlugins();
  IScannerPluginPtr Plugin = CreateITunesLibraryPlugin();
  ASSERT_NE(Plugin, nullptr);
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  Settings.SetComparisonMode(cmITunes);
  FreeScanEngine();
  CreateScanEngine();
  E = GetScanEngine();
  Plugin->Cleanup();
  E->IncludeFilePaths().clear();
  E->IncludeFilePaths().append(QStringLiteral("\\Library\\"));
  E->SetIncludeFileMasks(QStringLiteral("*.*"));
  Settings.ScanOptions.Include(soScanSubdirs);
  Settings.AutoSaveDuplicateList = false;
  E->BuildFileList(Settings.ScanOptions);
  ASSERT_TRUE(E->WaitForScan(60000));
}

}  // namespace

TEST_F(FileActionsTest, ITunesLibraryScanGroupsTrackFilesAndActsOnThem) {
  twinlark::test::ITunesLibraryFixture Fx(T);
  Fx.WritePathMap();
  Fx.WriteLibrarySetting();
  QFile Xml(Fx.Xml());
  ASSERT_TRUE(Xml.open(QIODevice::ReadOnly));
  const QByteArray Before = Xml.readAll();
  Xml.close();
  Settings.ScanOptions.Include(soShowDupInMediaLib);  // the media-library bits are looked up
  ASSERT_NO_FATAL_FAILURE(ScanLibrary(E));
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
  ASSERT_TRUE(DeleteDuplicate(E, Dup, false, Batch, History));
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
  ASSERT_NO_FATAL_FAILURE(ScanLibrary(E));

  QStringList Files;
  for (int I = 0; I < E->ItemCount(); ++I) Files << QFileInfo(E->Item(I)->FullName()).canonicalFilePath();
  Files.sort();
  EXPECT_EQ(Files, (QStringList{QFileInfo(Locations[0]).canonicalFilePath(), QFileInfo(Locations[2]).canonicalFilePath()}));
  Settings.PermanentExclusions = SavedExclusions;
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
  ClearScannerPlugins();
}
