#pragma once
// What the format readers of the picture module share: the file's bytes, the sink their rows go into (the one
// reduction) and the reasons a picture is refused. The module is built without Qt: plain C++ only here.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/zuqPictureLimits.h"
#include "imaging/zuqAreaReducer.h"

namespace twinlark::pictures::reader {

struct TBytes {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
};

// What a format reader hands on: the stored size, the rows (through the reducer) and what the file says of itself.
struct TSink {
  int StoredWidth = 0, StoredHeight = 0;  // before the EXIF turn
  int Orientation = 1;                    // EXIF 1-8
  bool CameraData = false;                // the camera's own EXIF data (maker, model or time taken)
  std::uint32_t ExifWidth = 0, ExifHeight = 0;  // the size the EXIF data gives the picture (0: none)
  std::optional<TAreaReducer> Reducer;
  // Sets the stored size and the size the rows come in (smaller for a format that decodes reduced).
  void Start(int Width, int Height, int RowsWidth, int RowsHeight);
  void Start(int Width, int Height) { Start(Width, Height, Width, Height); }
};

// Why a picture is refused: a code of the module's interface (enum twinlark_picture_reason) and what goes with it;
// the program words it for the user.
struct TWhy {
  int Reason = 0;
  std::string Detail;  // a library's words, or a chunk's type
  std::int64_t Width = 0, Height = 0;
  std::uint64_t Length = 0;
};

// A row of red, green, blue, alpha pixels seen on white, as a viewer shows a transparent picture.
void OnWhite(const std::uint8_t* Rgba, int N, std::uint8_t* Rgb);

// The orientation and camera data in an EXIF block (a TIFF header and its first directory; "Exif\0\0" before it
// is skipped).
void ReadExif(const std::uint8_t* Data, std::size_t Size, TSink& Sink);

// The reasons.
TWhy NotReadable();
TWhy Damaged(const std::string& Detail = std::string());
TWhy CutOff();
TWhy ChunkTooLong(const std::string& Type, std::uint64_t Length);
TWhy TooLarge(std::int64_t Width, std::int64_t Height, std::size_t Bytes);

// Each format: true with the rows in Sink, or false with the reason.
bool ReadJpeg(TBytes In, TSink& Sink, TWhy& Why);
bool ReadPng(TBytes In, TSink& Sink, TWhy& Why);
bool ReadWebp(TBytes In, TSink& Sink, TWhy& Why);
bool ReadTiff(TBytes In, TSink& Sink, TWhy& Why);
bool ReadGif(TBytes In, TSink& Sink, TWhy& Why);
bool ReadBmp(TBytes In, TSink& Sink, TWhy& Why);

}  // namespace twinlark::pictures::reader
