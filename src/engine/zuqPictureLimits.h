#pragma once
// The bounds of reading one picture, shared by the engine and the picture module (imaging/zuqPictureModule.h), which
// is built without Qt: plain C++ only here.
#include <cstdint>

namespace twinlark::pictures {

// The reduced picture a decoder gives has its longer side at most this many pixels.
inline constexpr int GreySide = 256;
// A picture claiming more pixels than this is refused before its pixels are read.
inline constexpr std::int64_t PixelLimit = 200'000'000;
// The memory the window may take (in MiB) to show one picture side by side with another.
inline constexpr int DecodeMemoryLimitMiB = 1024;
// A progressive JPEG of more scans than this is refused: each scan passes over the whole picture again.
inline constexpr int MaxJpegScans = 100;

// What one decode may take of memory for a file of Bytes bytes (the file's own bytes, held while it is read,
// included): four times the file and 64 MiB. A picture whose claimed size needs more is refused unread.
inline std::int64_t DecodeBudget(std::int64_t Bytes) { return 4 * Bytes + (std::int64_t{64} << 20); }
// The pixels a file of Bytes bytes may claim: what an ordinary picture of that size holds many times over, so a
// few bytes claiming a giant picture cost no more time than an ordinary file of their size.
inline std::int64_t PixelBudget(std::int64_t Bytes) { return (std::int64_t{16} << 20) + 64 * Bytes; }

}  // namespace twinlark::pictures
