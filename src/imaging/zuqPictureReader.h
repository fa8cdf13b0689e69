#pragma once
// The picture decoder of the similar-pictures mode over the format libraries themselves (libjpeg-turbo, libpng,
// libwebp, giflib, libtiff; BMP read here): no Qt Gui, so the headless tools link no window-system or font library.
// The program and the tools install it at start-up.
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace twinlark::pictures {

struct TPictureDecoder;

// The decoder and its installation (InstallPictureDecoder).
TPictureDecoder FormatPictureDecoder();
void InstallFormatPictureDecoder();

// The suffixes of the picture formats the mode reads.
QStringList PictureSuffixes();

// What one decode may take of memory for a file of Bytes bytes (the file's own bytes, held while it is read,
// included): four times the file and 64 MiB. A picture whose claimed size needs more is refused unread.
inline std::int64_t DecodeBudget(std::int64_t Bytes) { return 4 * Bytes + (std::int64_t{64} << 20); }
// The pixels a file of Bytes bytes may claim: what an ordinary picture of that size holds many times over, so a
// few bytes claiming a giant picture cost no more time than an ordinary file of their size.
inline std::int64_t PixelBudget(std::int64_t Bytes) { return (std::int64_t{16} << 20) + 64 * Bytes; }

}  // namespace twinlark::pictures
