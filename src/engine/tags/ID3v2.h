// ID3v2 tag at the start of an audio file (versions 2.2, 2.3 and 2.4): presence, total size and the text
// frames the music-tag comparison uses.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

class TID3v2 {
 public:
  TID3v2();
  void ResetData();
  // False when the file cannot be opened or holds fewer than 10 bytes; true otherwise, tag or not. Without
  // aValues only the tag's presence, version and size are read; ReadValues reads its frames later.
  bool ReadFromFile(const QString& FileName, bool aValues = true);
  // The text values of the tag whose head ReadFromFile read (nothing without one).
  void ReadValues(const QString& FileName);

  bool Exists() const { return FExists; }
  uint8_t VersionID() const { return FVersionID; }
  int64_t Size() const { return FSize; }
  // Where the audio begins: after the last of the tags that follow one another from the file's start (a tagger
  // may put a second tag in front of the first). Size for a single tag, 0 without one.
  int64_t AudioStart() const { return FAudioStart; }
  QString Title() const { return FTitle; }
  QString Artist() const { return FArtist; }
  QString Album() const { return FAlbum; }
  uint16_t Track() const { return FTrack; }
  QString Year() const { return FYear; }
  QString Genre() const { return FGenre; }

 private:
  static constexpr int kFrameCount = 17;
  void ReadFrames(const QString& FileName);
  QString SlotText(int slot) const;

  bool FExists = false;
  uint8_t FVersionID = 0;
  int64_t FSize = 0;
  int64_t FAudioStart = 0;
  QString FTitle, FArtist, FAlbum;
  uint16_t FTrack = 0;
  QString FYear, FGenre;
  std::array<QByteArray, kFrameCount> FFrame;  // stored frame contents by slot, empty while unset
};
