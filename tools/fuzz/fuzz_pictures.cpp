// The similar-pictures decoder on any bytes (each format's reader is chosen by the bytes, not the name), and the
// fingerprint cache with what it gives. The input budget stops the run at the first input whose memory or time grows
// past its size's share: a picture costs what its file holds, whatever size it claims.
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "engine/zuqPictureCache.h"
#include "engine/zuqPictureDecode.h"
#include "imaging/zuqPictureReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  static const bool Installed = [] {
    twinlark::pictures::InstallFormatPictureDecoder();
    return true;
  }();
  (void)Installed;
  twinlark::fuzz::TInputBudget Budget(Size);
  static twinlark::fuzz::TMemoryFile File;
  File.Write(Data, Size);
  twinlark::pictures::TPictureFacts Facts;
  QString Why;
  if (!twinlark::pictures::ReadPictureFacts(QFile::encodeName(File.Name()), Facts, Why)) {
    if (Why.isEmpty()) std::abort();  // a refused picture always says why
    return 0;
  }
  if (Facts.Width <= 0 || Facts.Height <= 0) std::abort();
  // What the cache keeps is what it gives back.
  twinlark::pictures::TPictureCache Cache;
  if (Cache.Open(twinlark::pictures::PictureCachePath())) {
    Cache.Store(1, [&](std::size_t, twinlark::pictures::TPictureFacts& F, twinlark::pictures::TPictureLook&) {
      F = Facts;
    });
    twinlark::pictures::TPictureFacts Again;
    if (Cache.Find(Facts.Identity, Again) &&
        (Again.Print != Facts.Print || Again.Width != Facts.Width || Again.Turned != Facts.Turned ||
         Again.Framed != Facts.Framed || Again.CameraData != Facts.CameraData || Again.Upscaled != Facts.Upscaled))
      std::abort();
  }
  return 0;
}
