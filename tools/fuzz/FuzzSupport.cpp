#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/zuqUnits.h"

namespace twinlark::fuzz {

void Setup() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  static int Argc = 1;
  static char Name[] = "twinlark-fuzz";
  static char* Argv[] = {Name, nullptr};
  new QCoreApplication(Argc, Argv);  // lives as long as the process
  char Template[] = "/tmp/twinlark-fuzz-XXXXXX";
  const char* Root = ::mkdtemp(Template);
  if (!Root) {
    std::perror("mkdtemp");
    std::abort();
  }
  for (const auto& [Var, Rel] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "home/.config"},
                                 std::pair{"XDG_DATA_HOME", "home/.local/share"},
                                 std::pair{"XDG_CACHE_HOME", "home/.cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
    const QString Dir = QString::fromLocal8Bit(Root) + u'/' + QLatin1String(Rel);
    QDir().mkpath(Dir);
    ::chmod(QFile::encodeName(Dir).constData(), 0700);
    qputenv(Var, QFile::encodeName(Dir));
  }
  InitTwinlarkUnits();
}

TMemoryFile::TMemoryFile() : fFd(::memfd_create("twinlark-fuzz", MFD_CLOEXEC)) {
  if (fFd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  fName = QStringLiteral("/proc/self/fd/%1").arg(fFd);
}

TMemoryFile::~TMemoryFile() { ::close(fFd); }

void TMemoryFile::Write(const std::uint8_t* Data, std::size_t Size) {
  if (::ftruncate(fFd, 0) != 0) std::abort();
  std::size_t Done = 0;
  while (Done < Size) {
    const ssize_t N = ::pwrite(fFd, Data + Done, Size - Done, static_cast<off_t>(Done));
    if (N <= 0) std::abort();
    Done += static_cast<std::size_t>(N);
  }
}

}  // namespace twinlark::fuzz
