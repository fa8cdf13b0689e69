#pragma once
// Shared by the fuzz targets: a private settings home (so no run touches the user's files), the program's
// headless units, and an in-memory regular file that the readers open by name like any file on disk.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace twinlark::fuzz {

// Once per process: a QCoreApplication, private XDG folders under a new temporary folder, and the units.
void Setup();

// A regular file held in memory (memfd); Name() opens it through /proc/self/fd.
class TMemoryFile {
 public:
  TMemoryFile();
  ~TMemoryFile();
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  // Replaces the content by Data.
  void Write(const std::uint8_t* Data, std::size_t Size);
  const QString& Name() const { return fName; }

 private:
  int fFd = -1;
  QString fName;
};

}  // namespace twinlark::fuzz
