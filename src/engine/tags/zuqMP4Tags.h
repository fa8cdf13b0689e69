// MP4 / M4A file: duration from the movie header, the metadata item list under moov/udta/meta/ilst, and the
// average bit rate from the sample sizes of the sound track.
#pragma once

#include <QString>
#include <cstdint>

namespace zuqTags {
class TTagCursor;
}

class TMP4Tags {
 public:
  TMP4Tags();
  void ResetData();
  // True when the duration, an item of the list or the bit rate was read; IsValid holds the same value.
  bool ReadFromFile(const QString& FileName);

  bool IsValid() const { return FIsValid; }
  double Duration() const { return FDuration; }
  int32_t Track() const { return FTrack; }
  int32_t BitRate() const { return FBitRate; }
  QString Title() const { return FTitle; }
  QString Album() const { return FAlbum; }
  QString Artist() const { return FArtist; }
  QString Genre() const { return FGenre; }
  QString Year() const { return FYear; }

 private:
  bool ReadItems(const QByteArray& udta);
  bool ReadTracks(zuqTags::TTagCursor& cur, int64_t moovSize);

  bool FIsValid = false;
  QString FYear, FGenre;
  int32_t FTrack = 0;
  QString FTitle;
  int32_t FBitRate = 0;
  double FDuration = 0;
  QString FArtist, FAlbum;
};
