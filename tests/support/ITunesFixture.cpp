#include "support/ITunesFixture.h"

#include <QFile>
#include <QUrl>

#include <stdexcept>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"

namespace twinlark::test {

namespace {
QByteArray ReadData(const QString& Rel) {
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/") + Rel);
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

void ITunesLibraryFixture::ClearPathMap() {
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  Ini.Load();
  Ini.EraseSection(QStringLiteral("Sources"));
  Ini.UpdateFile();
}

}  // namespace twinlark::test
