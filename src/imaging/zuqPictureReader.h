#pragma once
// The picture decoder of the similar-pictures mode. The format libraries themselves (libjpeg-turbo, libpng, libwebp,
// giflib, libtiff; BMP is read by our own code) live in the picture module (imaging/zuqPictureModule.h), loaded the
// first time a picture is read: no other mode and no tool loads them, nor Qt Gui. The program and the tools install
// the decoder at start-up; it turns what the module gives into the fingerprint's picture.
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "engine/zuqPictureLimits.h"

namespace twinlark::pictures {

struct TPictureDecoder;

// The decoder and its installation (InstallPictureDecoder).
TPictureDecoder FormatPictureDecoder();
void InstallFormatPictureDecoder();

// The suffixes of the picture formats the mode reads.
QStringList PictureSuffixes();

}  // namespace twinlark::pictures
