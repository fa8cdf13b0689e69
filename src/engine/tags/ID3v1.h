// ID3v1 tag (versions 1.0 and 1.1) in the last 128 bytes of an audio file, the Lyrics3 v2 block that may
// stand in front of it, and the genre list shared by the tag readers.
#pragma once

#include <QString>
#include <cstdint>

// The ID3v1 genre list with the Winamp extension: 148 names, index 0 to 147.
constexpr int kGenreCount = 148;
// The name at Index; empty for an index outside the list.
QString GenreName(int Index);

class TID3v1 {
 public:
  TID3v1();
  void ResetData();
  // False only when the file could not be read.
  bool ReadFromFile(const QString& FileName);

  bool Exists() const { return FExists; }
  uint8_t VersionID() const { return FVersionID; }  // 1 = version 1.0, 2 = version 1.1
  QString Title() const { return FTitle; }
  QString Artist() const { return FArtist; }
  QString Album() const { return FAlbum; }
  QString Year() const { return FYear; }
  uint8_t Track() const { return FTrack; }
  uint8_t GenreID() const { return FGenreID; }
  QString Genre() const { return GenreName(FGenreID); }
  bool ExistsLyrics2() const { return FExists2; }
  int32_t Lyrics2Size() const { return FLyrics2Size; }
  // Bytes at the end of the file taken by the ID3v1 tag and the Lyrics3 block.
  int64_t TagSize() const;

 private:
  bool FExists = false;
  uint8_t FVersionID = 1;
  QString FTitle, FArtist, FAlbum;
  QString FYear;
  uint8_t FTrack = 0;
  uint8_t FGenreID = 255;
  bool FExists2 = false;
  int32_t FLyrics2Size = 0;
};
