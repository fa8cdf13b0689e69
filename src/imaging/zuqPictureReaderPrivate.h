#pragma once
// What the format readers of the picture decoder share: the file's bytes, the sink their rows go into (the one
// reduction) and the reasons a picture is refused.
#include <QString>

#include <cstdint>
#include <optional>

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

// A row of red, green, blue, alpha pixels seen on white, as a viewer shows a transparent picture.
void OnWhite(const std::uint8_t* Rgba, int N, std::uint8_t* Rgb);

// The orientation and camera data in an EXIF block (a TIFF header and its first directory; "Exif\0\0" before it
// is skipped).
void ReadExif(const std::uint8_t* Data, std::size_t Size, TSink& Sink);

// The reasons (for the user).
QString NotReadable();
QString Damaged(const QString& Detail);
QString CutOff();
QString ChunkTooLong(const QString& Type, std::uint64_t Length);
QString TooLarge(std::int64_t Width, std::int64_t Height, std::size_t Bytes);

// Each format: true with the rows in Sink, or false with the reason.
bool ReadJpeg(TBytes In, TSink& Sink, QString& Why);
bool ReadPng(TBytes In, TSink& Sink, QString& Why);
bool ReadWebp(TBytes In, TSink& Sink, QString& Why);
bool ReadTiff(TBytes In, TSink& Sink, QString& Why);
bool ReadGif(TBytes In, TSink& Sink, QString& Why);
bool ReadBmp(TBytes In, TSink& Sink, QString& Why);

// A progressive JPEG of more scans than this is refused: each scan passes over the whole picture again.
inline constexpr int MaxJpegScans = 100;

}  // namespace twinlark::pictures::reader
