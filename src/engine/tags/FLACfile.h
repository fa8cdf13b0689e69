// FLAC stream: stream information, the Vorbis comment block and the derived duration and average bit rate.
// An ID3v2 tag in front of the stream is skipped.
#pragma once

#include "engine/tags/ID3v2.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace zuqTags {
class TTagCursor;
}

struct TFlacHeader {
  char StreamMarker[4] = {0, 0, 0, 0};
  uint8_t MetaDataBlockHeader[4] = {0, 0, 0, 0};
  uint8_t Info[18] = {};
  uint8_t MD5Sum[16] = {};
};

class TFLACfile {
 public:
  TFLACfile();
  void ResetData();
  // True when the stream is valid.
  bool ReadFromFile(const QString& sFile);

  bool Valid() const;
  bool Exists() const { return FExists; }
  double Duration() const;
  int32_t Bitrate() const { return FBitrate; }
  uint8_t Channels() const { return FChannels; }
  int32_t SampleRate() const { return FSampleRate; }
  uint8_t BitsPerSample() const { return FBitsPerSample; }
  int64_t Samples() const { return FSamples; }
  int64_t AudioOffset() const { return FAudioOffset; }
  const TID3v2& ID3v2() const { return *FID3v2; }

  QString TrackString, Title, Artist, Album, Year, Genre;

 private:
  void ReadComment(zuqTags::TTagCursor& cur, int64_t blockEnd);

  TFlacHeader FHeader;
  int64_t FFileLength = 0;
  uint8_t FChannels = 0;
  int32_t FSampleRate = 0;
  uint8_t FBitsPerSample = 0;
  int32_t FBitrate = 0;
  int64_t FSamples = 0;
  int64_t FAudioOffset = 0;
  bool FExists = false;
  // The comment fields already taken, one bit each: the first field of a name counts, in whichever comment block
  // of the stream it stands.
  uint8_t FTaken = 0;
  std::unique_ptr<TID3v2> FID3v2;
};
