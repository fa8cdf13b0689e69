#pragma once
// The picture decoder of the similar-pictures mode over Qt's image plug-ins (Qt Gui, kept out of the headless
// library): the program and the tools install it at start-up.
#include <QStringList>

namespace twinlark::pictures {

struct TPictureDecoder;

// The decoder for the formats the plug-ins present read, and its installation (InstallPictureDecoder).
TPictureDecoder QtPictureDecoder();
void InstallQtPictureDecoder();

// The suffixes of the picture formats the mode reads, those of them the plug-ins present can read.
QStringList QtPictureSuffixes();

}  // namespace twinlark::pictures
