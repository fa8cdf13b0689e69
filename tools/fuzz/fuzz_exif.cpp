// The EXIF reader on any bytes: the APP1 segments of a JPEG file, and the comparison of a file with itself that
// leaves them out. Inputs run past the reader's 64 KiB buffer (run.sh raises the fuzzer's length limit).
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "engine/zuqExifReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  const twinlark::fuzz::TInputBudget Heap(Size);
  static twinlark::fuzz::TMemoryFile File;
  File.Write(Data, Size);
  const QByteArray Name = QFile::encodeName(File.Name());
  TEXIFLocation Locations;
  const bool Found = GetExifLocation(Locations, Name);
  if (Found != !Locations.empty()) std::abort();
  for (const TEXIFOffset& L : Locations)
    if (L.Offset < 0 || L.Offset >= static_cast<std::int64_t>(Size)) std::abort();
  // The same bytes agree with themselves whenever they hold an APP1 segment.
  if (SameJpegIgnoringExif(Name, Name) != Found) std::abort();
  return 0;
}
