// A scan of the iTunes library (mode 7) over the fixture library with the program's engine: the tracks' files
// group as copies, carry the music columns and the iTunes bit, and one goes to the Trash while the library file
// stays as it was.
#include "FileActionsFixture.h"

#include "engine/zuqScanEngineIntf.h"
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
  Settings.ScanOptions.Include(soShowDupInMediaLib);  // the media-library bits are looked up
  Settings.AutoSaveDuplicateList = false;
  E->BuildFileList(Settings.ScanOptions);
  ASSERT_TRUE(E->WaitForScan(60000));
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
