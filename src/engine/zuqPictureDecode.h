#pragma once
// Reading a picture file for its fingerprint. The engine links no image library: the program (and each tool)
// installs a decoder (imaging/zuqPictureReader) at start-up, which loads the format libraries, in a module of their
// own, the first time a picture is read. The file is opened here, without
// following a link, and the decoder reads the open file, so what it decodes is the file whose identity was taken.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

#include "engine/zuqPictureLimits.h"
#include "engine/zuqPictureLook.h"
#include "engine/zuqPicturePrint.h"
#include "platform/zuqFileSystem.h"

namespace twinlark::pictures {

// What a decoder gives: the picture's size as shown (its EXIF orientation applied) and a grey copy of it, reduced
// so that its longer side is about GreySide pixels, in the same orientation.
struct TDecodedPicture {
  int Width = 0, Height = 0;
  TGreyPicture Grey;
  std::array<std::uint8_t, 3> MeanColour{};  // mean red, green and blue
  TPicturePrint::TQuarterColours QuarterColours{};  // of each quarter of each region (see TPicturePrint)
  int Orientation = 1;      // the EXIF turn the stored pixels need to be shown (1: none)
  bool CameraData = false;  // the camera's own EXIF data is there
  bool Upscaled = false;    // more pixels than the EXIF data says the camera took
  bool Framed = false;      // a band of one colour along all four sides
};


struct TPictureDecoder {
  // Decodes the picture in Device; false with the reason for the user in Why.
  std::function<bool(QIODevice& Device, TDecodedPicture& Out, QString& Why)> Decode;
  // The file-name suffixes (lower case, without the dot) of the formats it reads.
  QStringList Suffixes;
};

void InstallPictureDecoder(TPictureDecoder Decoder);
bool HasPictureDecoder();
// True when the name's suffix is one of a picture format the installed decoder reads.
bool IsPictureName(const QString& Name);

// A picture read from its file: its identity when read, its size as shown, its fingerprint.
struct TPictureFacts {
  twinlark::platform::TFileIdentity Identity;
  int Width = 0, Height = 0;
  TPicturePrint Print;
  // What tells the original from a copy made of it: it is shown as stored, has the camera's data, has no frame.
  bool Turned = false, CameraData = false, Framed = false, Upscaled = false;
};

// Which of two pictures of a group is rather kept, by what the pictures themselves tell: <0 A, >0 B, 0 neither (the
// file's size and age decide then). Keep 0, the original as a person picks it: the one shown as stored (no EXIF
// turn needed), then one without an added frame, then one with the camera's own data, then one not enlarged since,
// then the larger resolution. Keep 1, the largest: the larger resolution alone.
int KeepOrder(const TPictureFacts& A, const TPictureFacts& B, int Keep);

// Opens Path (a link is not followed; only a regular file is read), takes its identity and decodes it. With Expected,
// a file whose identity differs is refused unread; with Look, the picture's look for the second look is made too.
// False with the reason in Why.
bool ReadPictureFacts(const QByteArray& Path, TPictureFacts& Out, QString& Why,
                      const twinlark::platform::TFileIdentity* Expected = nullptr, TPictureLook* Look = nullptr);

}  // namespace twinlark::pictures

namespace twinlark::pictures {

struct TPictureInfo;

// The guard before an action in the similar-pictures mode: both pictures are read again, each must still be the file
// of the identity given (Now, taken right before) and give the fingerprint it was grouped by (Info; without it, as
// for a list loaded from a file, which keeps none, the two must still be similar at Level). 0, or an errno value
// with the reason.
int PicturesStillGrouped(const QByteArray& ItemPath, const twinlark::platform::TFileIdentity& ItemNow,
                         const TPictureInfo* ItemInfo, const QByteArray& KeptPath,
                         const twinlark::platform::TFileIdentity& KeptNow, const TPictureInfo* KeptInfo, int Level,
                         QString& Why);

}  // namespace twinlark::pictures
