/*
 * Builds the iTunes library fixture inside a TempTree. Test data files are copied into the tree,
 * and library templates have @MUSIC@ replaced by the percent-encoded music folder before being
 * written back. Each settings helper loads the settings file through TZuqIniFile, changes the
 * [Sources] section and writes it back with UpdateFile. ScanITunesLibrary registers a fresh
 * library plug-in, recreates the engine and runs one scan to its end.
 */
#include "support/ITunesFixture.h"

#include <QFile>
#include <QUrl>

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineIntf.h"
#include "platform/zuqIniFile.h"
#include "plugins/media/zuqScanITunes.h"

namespace twinlark::test {

namespace {
QByteArray ReadData(const QString& Rel) {
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/") + Rel);
  // Throws rather than returning empty data, so a missing file stops the fixture instead of
  // producing an empty track or library.
  if (!F.open(QIODevice::ReadOnly)) throw std::runtime_error("missing test data " + Rel.toStdString());
  return F.readAll();
}
}  // namespace

ITunesLibraryFixture::ITunesLibraryFixture(TempTree& Tree) : fTree(Tree) {
  const QByteArray Mp3 = ReadData(QStringLiteral("tags/id3v23.mp3"));
  Tree.write(QStringLiteral("music/a copy/id3v23.mp3"), Mp3);
  Tree.write(QStringLiteral("music/b/id3v23.mp3"), Mp3);
  Tree.write(QStringLiteral("winroot/win/id3v23.mp3"), Mp3);
  Tree.write(QStringLiteral("music/song.flac"), ReadData(QStringLiteral("tags/song.flac")));
  QByteArray Xml = ReadData(QStringLiteral("itunes/Library.xml.in"));
  // Slashes are kept, so the result still reads as a path, while bytes such as spaces are escaped;
  // for example, "a copy" becomes a%20copy.
  Xml.replace("@MUSIC@", QUrl::toPercentEncoding(Music(), "/"));
  fXml = Tree.write(QStringLiteral("iTunes Music Library.xml"), Xml);
}

void ITunesLibraryFixture::WritePathMap() const {
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  Ini.Load();
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesPathFrom1"), QStringLiteral("c:\\music"));
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesPathTo1"), fTree.path(QStringLiteral("winroot")));
  // A shorter prefix that also matches: the longer one wins.
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesPathFrom2"), QStringLiteral("C:"));
  // Its target does not exist, so a track resolved through the shorter prefix instead of the
  // longer one cannot be found.
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesPathTo2"), QStringLiteral("/nonexistent"));
  Ini.UpdateFile();
}

void ITunesLibraryFixture::WriteLibrarySetting() const { SetLibraryFile(fXml); }

QString ITunesLibraryFixture::WriteLibrary(const QString& ARel, const QString& AName) const {
  QByteArray Xml = ReadData(ARel);
  Xml.replace("@MUSIC@", QUrl::toPercentEncoding(Music(), "/"));
  return fTree.write(AName, Xml);
}

void ITunesLibraryFixture::SetLibraryFile(const QString& AXml) {
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  Ini.Load();
  Ini.WriteString(QStringLiteral("Sources"), QStringLiteral("ITunesLibraryXml"), AXml);
  Ini.UpdateFile();
}

QString ITunesLibraryFixture::WriteTrackList(TempTree& Tree, const QStringList& Locations, const QString& AName) {
  QByteArray Xml = "<plist><dict><key>Tracks</key><dict>", Items;
  for (int I = 0; I < Locations.size(); ++I) {
    const QByteArray Id = QByteArray::number(I + 1);
    Xml += "<key>" + Id + "</key><dict><key>Track ID</key><integer>" + Id +
           "</integer><key>Track Type</key><string>File</string><key>Location</key><string>file://" +
           QUrl::toPercentEncoding(Locations[I], "/") + "</string></dict>";
    // Items collects the same IDs, so the master playlist lists every track once, in Locations
    // order.
    Items += "<dict><key>Track ID</key><integer>" + Id + "</integer></dict>";
  }
  Xml += "</dict><key>Playlists</key><array><dict><key>Name</key><string>####!####</string><key>Master</key><true/>"
         "<key>Playlist Items</key><array>" + Items + "</array></dict></array></dict></plist>";
  const QString Library = Tree.write(AName, Xml);
  SetLibraryFile(Library);
  return Library;
}

// Hands the engine back through a parameter because gtest's ASSERT macros only work in void
// functions. When an assertion fails, the function returns early and E keeps its old value.
// Plug-ins are cleared first so the library plug-in is the only one registered, and the scan gets
// 60 seconds.
void ScanITunesLibrary(TScanEngine*& E) {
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

void ITunesLibraryFixture::ClearPathMap() {
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  Ini.Load();
  // Drops the whole section, so the ITunesLibraryXml entry written by SetLibraryFile goes as well,
  // not just the path map.
  Ini.EraseSection(QStringLiteral("Sources"));
  Ini.UpdateFile();
}

}  // namespace twinlark::test
