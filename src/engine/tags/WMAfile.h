// Advanced Systems Format (WMA) file: the header objects with the bit rate, the audio format and the
// content descriptions.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

class TWMAfile {
 public:
  TWMAfile();
  void ResetData();
  // False only when reading failed (the file cannot be opened or ends inside a structure being read).
  bool ReadFromFile(const QString& FileName);

  bool Valid() const { return FValid; }
  int64_t FileSize() const { return FFileSize; }
  uint8_t ChannelModeID() const { return FChannelModeID; }
  int32_t SampleRate() const { return FSampleRate; }
  double Duration() const { return FDuration; }
  int32_t BitRate() const { return FBitRate; }
  QString Title() const { return FTitle; }
  QString Artist() const { return FArtist; }
  QString Album() const { return FAlbum; }
  int32_t Track() const { return FTrack; }
  QString Year() const { return FYear; }
  QString Genre() const { return FGenre; }

 private:
  struct FileData {
    int64_t FileSize = 0;
    uint32_t MaxBitRate = 0;
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint32_t ByteRate = 0;
    std::array<QString, 7> Tag;  // title, artist, album, track, year, genre, comment
  };

  bool FValid = false;
  int64_t FFileSize = 0;
  uint8_t FChannelModeID = 0;
  int32_t FSampleRate = 0;
  double FDuration = 0;
  int32_t FBitRate = 0;
  QString FTitle, FArtist, FAlbum;
  int32_t FTrack = 0;
  QString FYear, FGenre;
};
