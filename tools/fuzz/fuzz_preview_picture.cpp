// The preview's picture path on any PNG or JPEG bytes: the file itself, and a PNG as the cached thumbnail of a
// file that is no picture. Run with a memory limit: no input may make the preview allocate more than its limit.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "ui/zuqFilePreview.h"

namespace {

void WriteFile(const QString& Name, const std::uint8_t* Data, std::size_t Size) {
  QFile F(Name);
  if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      F.write(reinterpret_cast<const char*>(Data), static_cast<qint64>(Size)) != static_cast<qint64>(Size))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  static QTemporaryDir Dir;  // under the private home Setup made
  static const QString Model = Dir.filePath(QStringLiteral("model.xyz"));
  static const QString Thumbnail = [] {
    WriteFile(Model, reinterpret_cast<const std::uint8_t*>("no picture"), 10);
    const QString Name = ThumbnailCacheFiles(Model).first();
    QDir().mkpath(QFileInfo(Name).path());
    return Name;
  }();
  const QSize Area(400, 300);
  const QByteArray Head(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(std::min<std::size_t>(Size, 8)));
  if (Head.startsWith("\x89PNG")) {
    const QString Name = Dir.filePath(QStringLiteral("picture.png"));
    WriteFile(Name, Data, Size);
    BuildFilePreview(Name, Area);
    WriteFile(Thumbnail, Data, Size);
    BuildFilePreview(Model, Area);
  } else if (Head.startsWith("\xFF\xD8")) {
    const QString Name = Dir.filePath(QStringLiteral("picture.jpg"));
    WriteFile(Name, Data, Size);
    BuildFilePreview(Name, Area);
  }
  return 0;
}
