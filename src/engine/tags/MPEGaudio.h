// MPEG audio (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III): finds the first frame, reads a Xing or VBRI
// header after it and measures bit rate and duration. Owns the ID3v2, ID3v1 and APE tag readers of the file.
#pragma once

#include "engine/tags/APETag.h"
#include "engine/tags/ID3v1.h"
#include "engine/tags/ID3v2.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>

struct VBRData {
  bool Found = false;
  char ID[4] = {0, 0, 0, 0};
  int32_t Frames = 0;
  int32_t Bytes = 0;
};

struct FrameData {
  bool Found = false;
  int64_t Position = 0;
  uint16_t Size = 0;
  std::array<uint8_t, 4> Data{};
  uint8_t VersionID = 0;
  uint8_t LayerID = 0;
  uint8_t BitRateID = 0;
  uint8_t SampleRateID = 0;
  bool PaddingBit = false;
  uint8_t ModeID = 0;
};

namespace zuqTags {
class TTagFile;
}

class TMPEGaudio {
 public:
  TMPEGaudio();
  void ResetData();
  // False only when the file could not be read; true also when no frame was found.
  bool ReadFromFile(const QString& FileName);

  TID3v1& ID3v1() { return *FID3v1; }
  TID3v2& ID3v2() { return *FID3v2; }
  TAPETag& APEtag() { return *FAPEtag; }
  const TID3v1& ID3v1() const { return *FID3v1; }
  const TID3v2& ID3v2() const { return *FID3v2; }
  const TAPETag& APEtag() const { return *FAPEtag; }
  int64_t FileLength() const { return FFileLength; }
  const FrameData& Frame() const { return FFrame; }
  const VBRData& VBR() const { return FVBR; }
  int64_t MPEGStart() const { return FMPEGStart; }
  int64_t MPEGEnd() const { return FMPEGEnd; }
  uint16_t BitRate() const;
  double Duration() const;
  bool Valid() const;

  // Header decoding, shared with the tests.
  static bool IsFrameHeader(const uint8_t* b);
  static void DecodeHeader(const uint8_t* b, FrameData& f);
  static int FrameBitRate(const FrameData& f);     // kbit/s from the table, 0 for reserved values
  static int FrameSampleRate(const FrameData& f);  // Hz, 0 for reserved values
  static int FrameCoefficient(const FrameData& f);
  static int FramePadding(const FrameData& f);
  static int FrameLength(const FrameData& f);
  // Version, layer and sampling frequency agree: the two frames can belong to one stream.
  static bool SameStream(const FrameData& a, const FrameData& b);

 private:
  bool SearchChunk(const zuqTags::TTagFile& file, int64_t chunkPos, const uint8_t* chunk, int len, int64_t audioEnd);
  // The frames after the one at pos are headers of the same stream, up to the end of the audio. Headers inside
  // chunk (len bytes of the file from chunkPos) are read from it.
  static bool FramesFollow(const zuqTags::TTagFile& file, const uint8_t* chunk, int64_t chunkPos, int len, int64_t pos,
                           const FrameData& first, int64_t audioEnd);

  int64_t FFileLength = 0;
  VBRData FVBR;
  FrameData FFrame;
  int64_t FMPEGStart = 0;
  int64_t FMPEGEnd = 0;
  std::unique_ptr<TID3v1> FID3v1;
  std::unique_ptr<TID3v2> FID3v2;
  std::unique_ptr<TAPETag> FAPEtag;
};
