#pragma once
// The iTunes library fixture: tests/data/itunes/Library.xml.in expanded to point at copies of tests/data/tags
// files below a fresh folder, plus the settings' location table for its Windows track.
//
// Layout: music/a copy/id3v23.mp3 and music/b/id3v23.mp3 (the same bytes), music/song.flac, winroot/win/id3v23.mp3
// (where "C:\Music" maps to), and iTunes Music Library.xml.
#include <QString>
#include <QStringList>

#include "support/TestEnv.h"

class TScanEngine;

namespace twinlark::test {

class ITunesLibraryFixture {
 public:
  explicit ITunesLibraryFixture(TempTree& Tree);
  // The expanded library file.
  const QString& Xml() const { return fXml; }
  QString Music() const { return fTree.path(QStringLiteral("music")); }
  // Writes [Sources] ITunesPathFrom1=C:\Music, ITunesPathTo1=<winroot> into the settings file.
  void WritePathMap() const;
  // Writes [Sources] ITunesLibraryXml=<the library file> into the settings file.
  void WriteLibrarySetting() const;
  // Another library file of tests/data (ARel) expanded as the fixture's own (its @MUSIC@ the music folder) into
  // the tree as AName; its path.
  QString WriteLibrary(const QString& ARel, const QString& AName) const;
  // Writes [Sources] ITunesLibraryXml=AXml into the settings file.
  static void SetLibraryFile(const QString& AXml);
  // Removes the [Sources] section again.
  static void ClearPathMap();
  // A library file naming the files at Locations as its tracks, in that order and all in its master playlist,
  // written into Tree as AName and set as the library to scan; its path.
  static QString WriteTrackList(TempTree& Tree, const QStringList& Locations,
                                const QString& AName = QStringLiteral("library.xml"));

 private:
  TempTree& fTree;
  QString fXml;
};

// Scans the whole library (mode 7) through a newly registered library plug-in with a new engine (E), with the
// scan options as they are set but subfolders included.
void ScanITunesLibrary(TScanEngine*& E);

}  // namespace twinlark::test
