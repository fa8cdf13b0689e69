// Ogg Vorbis stream: the identification and comment headers of the first two pages and the granule position
// of the last page, from which duration and bit rate are derived.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

class TOggVorbis {
 public:
  TOggVorbis();
  void ResetData();
  // True when the first page, the identification header and the last-page search were read.
  bool ReadFromFile(const QString& FileName);

  uint8_t ChannelModeID() const { return FChannelModeID; }
  int32_t SampleRate() const { return FSampleRate; }
  uint16_t BitRateNominal() const { return FBitRateNominal; }
  int32_t Samples() const { return FSamples; }
  int64_t ID3v2Size() const { return FID3v2Size; }
  QString Title() const { return FTitle; }
  QString Artist() const { return FArtist; }
  QString Album() const { return FAlbum; }
  uint16_t Track() const { return FTrack; }
  QString Date() const { return FDate; }
  QString Genre() const { return FGenre; }
  QString Vendor() const { return FVendor; }
  double Duration() const;
  uint16_t BitRate() const;
  bool Valid() const;

 private:
  int64_t FFileSize = 0;
  uint8_t FChannelModeID = 0;
  int32_t FSampleRate = 0;
  uint16_t FBitRateNominal = 0;
  int32_t FSamples = 0;
  int64_t FID3v2Size = 0;
  QString FTitle, FArtist, FAlbum;
  uint16_t FTrack = 0;
  QString FDate, FGenre, FVendor;
};
