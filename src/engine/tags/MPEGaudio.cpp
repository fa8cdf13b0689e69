#include "engine/tags/MPEGaudio.h"

#include "engine/tags/zuqTagIO.h"

#include <cstring>
#include <vector>

using namespace zuqTags;

namespace {

constexpr int kChunkSize = 3458;
constexpr int kCandidates = 1730;  // the rest of a chunk only serves to check the following frame
// Frames after a candidate that must follow it, each where the one before ends and of the same version, layer
// and sampling frequency. Two headers at the right distance turn up by chance in a few megabytes of compressed
// audio of another format; four in a row of one stream do not.
constexpr int kFramesToFollow = 3;

// An MP4 container (ISO base media file) begins with its "ftyp" atom: its type stands at offset 4.
bool isMP4Container(const TTagFile& file) {
  char head[8];
  return file.readAt(0, head, 8) == 8 && std::memcmp(head + 4, "ftyp", 4) == 0;
}

// What may stand where the audio ends: the ID3v1 tag, the APE tag's header, the Lyrics3 block.
bool isTrailer(const uint8_t* b, int64_t avail) {
  const auto starts = [&](const char* m, int64_t n) { return avail >= n && std::memcmp(b, m, size_t(n)) == 0; };
  return starts("TAG", 3) || starts("APETAGEX", 8) || starts("LYRICSBEGIN", 11);
}

// kbit/s by [MPEG-1 / MPEG-2 and 2.5][layer I, II, III][BitRateID]
const int kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

}  // namespace

TMPEGaudio::TMPEGaudio()
    : FID3v1(std::make_unique<TID3v1>()), FID3v2(std::make_unique<TID3v2>()), FAPEtag(std::make_unique<TAPETag>()) {
  ResetData();
}

void TMPEGaudio::ResetData() {
  FFileLength = 0;
  FMPEGStart = 0;
  FMPEGEnd = 0;
  FVBR = VBRData{};
  FFrame = FrameData{};
  FID3v1->ResetData();
  FID3v2->ResetData();
  FAPEtag->ResetData();
}

bool TMPEGaudio::IsFrameHeader(const uint8_t* b) {
  return b[0] == 0xFF && b[1] >= 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 && (b[2] >> 4) != 0 &&
         (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3 && (b[3] & 3) != 2;
}

void TMPEGaudio::DecodeHeader(const uint8_t* b, FrameData& f) {
  std::memcpy(f.Data.data(), b, 4);
  f.VersionID = (b[1] >> 3) & 3;
  f.LayerID = (b[1] >> 1) & 3;
  f.BitRateID = b[2] >> 4;
  f.SampleRateID = (b[2] >> 2) & 3;
  f.PaddingBit = (b[2] >> 1) & 1;
  f.ModeID = b[3] >> 6;
}

int TMPEGaudio::FrameBitRate(const FrameData& f) {
  if (f.VersionID == 1 || f.LayerID == 0 || f.BitRateID > 15) return 0;
  return kBitRates[f.VersionID == 3 ? 0 : 1][3 - f.LayerID][f.BitRateID];
}

int TMPEGaudio::FrameSampleRate(const FrameData& f) {
  static const int kRates[3] = {44100, 48000, 32000};
  if (f.VersionID == 1 || f.SampleRateID >= 3) return 0;
  const int base = kRates[f.SampleRateID];
  return f.VersionID == 3 ? base : f.VersionID == 2 ? base / 2 : base / 4;
}

int TMPEGaudio::FrameCoefficient(const FrameData& f) {
  if (f.LayerID == 3) return 48;
  if (f.LayerID == 1 && f.VersionID != 3) return 72;
  return 144;
}

int TMPEGaudio::FramePadding(const FrameData& f) {
  if (!f.PaddingBit) return 0;
  return f.LayerID == 3 ? 4 : 1;
}

int TMPEGaudio::FrameLength(const FrameData& f) {
  const int sr = FrameSampleRate(f);
  if (sr == 0) return 0;
  return int(int64_t(FrameCoefficient(f)) * FrameBitRate(f) * 1000 / sr) + FramePadding(f);
}

bool TMPEGaudio::SameStream(const FrameData& a, const FrameData& b) {
  return a.VersionID == b.VersionID && a.LayerID == b.LayerID && a.SampleRateID == b.SampleRateID;
}

bool TMPEGaudio::FramesFollow(const TTagFile& file, const uint8_t* chunk, int64_t chunkPos, int len, int64_t pos,
                              const FrameData& first, int64_t audioEnd) {
  FrameData f = first;
  for (int n = 0; n < kFramesToFollow; ++n) {
    pos += FrameLength(f);
    // The stream may end at the file's end or at the tags behind the audio, even after fewer frames.
    if (pos >= audioEnd) return true;
    uint8_t tmp[11];
    const uint8_t* b = tmp;
    int64_t got = sizeof tmp;
    // Headers inside the chunk already read are taken from it; only those beyond it are read from the file.
    if (pos >= chunkPos && pos + got <= chunkPos + len)
      b = chunk + (pos - chunkPos);
    else
      got = file.readAt(pos, tmp, sizeof tmp);
    if (got < 4) return pos + got >= file.size();
    if (!IsFrameHeader(b)) return isTrailer(b, got);
    FrameData next;
    DecodeHeader(b, next);
    if (!SameStream(first, next) || FrameLength(next) <= 0) return false;
    f = next;
  }
  return true;
}

bool TMPEGaudio::SearchChunk(const TTagFile& file, int64_t chunkPos, const uint8_t* chunk, int len,
                             int64_t audioEnd) {
  for (int i = 0; i < kCandidates && i + 4 <= len; ++i) {
    if (!IsFrameHeader(chunk + i)) continue;
    FrameData f;
    DecodeHeader(chunk + i, f);
    const int L = FrameLength(f);
    if (L <= 0 || i + L + 4 > len || !IsFrameHeader(chunk + i + L)) continue;
    if (!FramesFollow(file, chunk, chunkPos, len, chunkPos + i, f, audioEnd)) continue;
    f.Found = true;
    f.Position = i;
    f.Size = uint16_t(L);
    FFrame = f;
    const bool mono = f.ModeID == 3;
    const int off = i + (f.VersionID == 3 ? (mono ? 21 : 36) : (mono ? 13 : 21));
    if (off + 16 <= len && std::memcmp(chunk + off, "Xing", 4) == 0) {
      FVBR.Found = true;
      std::memcpy(FVBR.ID, "Xing", 4);
      FVBR.Frames = int32_t(getBE32(chunk + off + 8));
      FVBR.Bytes = int32_t(getBE32(chunk + off + 12));
    }
    if (off + 18 <= len && std::memcmp(chunk + off, "VBRI", 4) == 0) {
      FVBR.Found = true;
      std::memcpy(FVBR.ID, "VBRI", 4);
      FVBR.Bytes = int32_t(getBE32(chunk + off + 10));
      FVBR.Frames = int32_t(getBE32(chunk + off + 14));
    }
    return true;
  }
  return false;
}

bool TMPEGaudio::ReadFromFile(const QString& FileName) {
  ResetData();
  TTagFile file(FileName);
  if (!file.isOpen()) return false;
  // Compressed audio inside an MP4 container holds false frame syncs now and then; the file is the MP4
  // reader's, whatever its media data looks like.
  if (isMP4Container(file)) return true;
  // The ID3v2 tag's frames are read only for a file found to hold audio: a tag of millions of frames in front of
  // something else is walked by no reader.
  if (!FID3v2->ReadFromFile(FileName, false) || !FID3v1->ReadFromFile(FileName)) return true;
  FAPEtag->ReadFromFile(FileName);
  FFileLength = file.size();
  std::vector<uint8_t> chunk(kChunkSize);
  int64_t offset = FID3v2->AudioStart();
  // Where the frames end: before the ID3v1 tag and an APE tag whose size fits in the file.
  int64_t audioEnd = FFileLength - FID3v1->TagSize();
  if (FAPEtag->Exists() && FAPEtag->Size() > 0 && FAPEtag->Size() <= audioEnd - offset) audioEnd -= FAPEtag->Size();
  bool found = false;
  while (true) {
    const int64_t got = file.readAt(offset, chunk.data(), kChunkSize);
    if (got > 0 && SearchChunk(file, offset, chunk.data(), int(got), audioEnd)) {
      found = true;
      break;
    }
    if (got < kChunkSize) break;
    offset += kChunkSize;
  }
  if (found) {
    FFrame.Position += offset;
    FMPEGStart = FFrame.Position;
    FMPEGEnd = FFileLength - FID3v1->TagSize();
    FID3v2->ReadValues(FileName);
  } else {
    ResetData();
  }
  return true;
}

uint16_t TMPEGaudio::BitRate() const {
  if (FVBR.Found && FVBR.Frames >= 1) {
    const double v = (double(FVBR.Bytes) / FVBR.Frames - FramePadding(FFrame)) * FrameSampleRate(FFrame) /
                     FrameCoefficient(FFrame) / 1000.0;
    return uint16_t(roundHalfEven(v));
  }
  return uint16_t(FrameBitRate(FFrame));
}

double TMPEGaudio::Duration() const {
  if (!FFrame.Found) return 0;
  const int sr = FrameSampleRate(FFrame);
  if (FVBR.Found && FVBR.Frames > 0) return sr > 0 ? double(FVBR.Frames) * FrameCoefficient(FFrame) * 8 / sr : 0;
  const int br = FrameBitRate(FFrame);
  return br > 0 ? double(FMPEGEnd - FMPEGStart) * 8 / (br * 1000.0) : 0;
}

bool TMPEGaudio::Valid() const {
  const int br = BitRate();
  return FFrame.Found && br >= 8 && br <= 448 && Duration() >= 0.1;
}
