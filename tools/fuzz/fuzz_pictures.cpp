// The similar-pictures decoder on any bytes (each format's reader is chosen by the bytes, not the name), and the
// fingerprint cache with what it gives. The input budget stops the run at the first input whose memory or time grows
// past its size's share: a picture costs what its file holds, whatever size it claims.
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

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
  // A regular file on disk: the reader opens pictures without following links, so the memory file's
  // /proc/self/fd name would be refused before any decoder saw a byte.
  static const QByteArray Path = qgetenv("HOME") + "/picture";
  {
    const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0) std::abort();
    std::size_t Done = 0;
    while (Done < Size) {
      const ssize_t N = ::write(Fd, Data + Done, Size - Done);
      if (N <= 0) std::abort();
      Done += static_cast<std::size_t>(N);
    }
    ::close(Fd);
  }
  twinlark::pictures::TPictureFacts Facts;
  QString Why;
  if (!twinlark::pictures::ReadPictureFacts(Path, Facts, Why)) {
    if (Why.isEmpty()) std::abort();  // a refused picture always says why
    // Without the format module no decoder would see a byte: that is a broken run, not a refused picture.
    if (Why.contains(QStringLiteral("picture module cannot be loaded"))) std::abort();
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
