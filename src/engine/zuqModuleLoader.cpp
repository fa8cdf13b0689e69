/*
 * Finds a named shared library in up to three folders worked out from the running program's own
 * path, and loads the first one that exists. The file is opened without following a link, and both
 * the file and its folder must be owned by root or the effective user and not writable by others.
 * The library is then loaded through /proc/self/fd and its interface function must return the
 * number asked for. The returned TLoadedModule holds either a handle or the path and the reason it
 * was refused; ModuleSymbol, ModuleLogText and ModuleUserText read it afterwards.
 */
#include "engine/zuqModuleLoader.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>

#include "core/zuqTranslate.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileSystem.h"

namespace twinlark::engine {

namespace {

// Passes an owner of root or of the effective user whose mode has no write permission for others.
bool SafeOwner(const struct stat& St) {
  return (St.st_uid == 0 || St.st_uid == ::geteuid()) && !(St.st_mode & S_IWOTH);
}

}  // namespace

TLoadedModule LoadModuleBesideProgram(const QByteArray& Name, const char* AbiSymbol, int Abi) {
  TLoadedModule M;
  char Exe[4096];
  // readlink writes no terminating 0, so one byte is kept free for the one set just below.
  const ssize_t N = ::readlink("/proc/self/exe", Exe, sizeof Exe - 1);
  if (N <= 0) {
    M.Detail = QStringLiteral("/proc/self/exe: ") + QString::fromLocal8Bit(std::strerror(errno));
    return M;
  }
  Exe[N] = 0;
  QByteArray Dir(Exe, N);
  // Cuts at the last slash, so "/usr/bin/tool" gives "/usr/bin"; a path with no slash gives -1,
  // which is clamped to 0 and leaves an empty folder.
  Dir.truncate(std::max<qsizetype>(0, Dir.lastIndexOf('/')));
  // The program's own path is the kernel's, free of links, so its folder's parents are found by name.
  const auto Under = [&Dir](const char* Rel) {
    // Folds ".." by name: "/usr/bin" + "/../lib/twinlark/modules" gives
    // "/usr/lib/twinlark/modules".
    return QFile::encodeName(QDir::cleanPath(QFile::decodeName(Dir + Rel)));
  };
  const QByteArray Places[] = {Under("/modules"), Under("/../lib/twinlark/modules"),
                               Under("/../../lib/twinlark/modules")};
  QStringList Looked;
  for (const QByteArray& Place : Places) {
    const QByteArray File = Place + '/' + Name;
    Looked << QFile::decodeName(File);
    // With O_NOFOLLOW a link as the last part fails with an error other than ENOENT, so it ends
    // the search at that place.
    const twinlark::platform::TUniqueFd Fd(::open(File.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!Fd.Valid()) {
      // Only a missing file or folder moves on to the next place; any other failure is reported
      // with this path.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      M.Path = QFile::decodeName(File);
      M.Detail = twinlark::platform::ErrnoText(errno);
      return M;
    }
    M.Path = QFile::decodeName(File);
    struct stat FileSt {}, DirSt {};
    // fstat checks the very file that was opened; the folder can only be checked through its path.
    if (::fstat(Fd.Get(), &FileSt) != 0 || !S_ISREG(FileSt.st_mode) || !SafeOwner(FileSt) ||
        ::stat(Place.constData(), &DirSt) != 0 || !SafeOwner(DirSt)) {
      M.Detail = QStringLiteral("not a regular file of root or of this user that only its owner may change");
      return M;
    }
    // Loaded through the descriptor checked above, so the file cannot be swapped in between.
    const QByteArray Opened = "/proc/self/fd/" + QByteArray::number(Fd.Get());
    void* Handle = ::dlopen(Opened.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
      const char* E = ::dlerror();
      M.Detail = E ? QString::fromLocal8Bit(E) : QStringLiteral("dlopen failed");
      // The loader's message names the /proc path, so the real path is put back in its place.
      M.Detail.replace(QString::fromLatin1(Opened), M.Path);
      return M;
    }
    using TAbi = int (*)();
    const auto AbiOf = reinterpret_cast<TAbi>(::dlsym(Handle, AbiSymbol));
    // A module without the symbol counts as interface 0.
    const int Has = AbiOf ? AbiOf() : 0;
    if (Has != Abi) {
      M.Detail = QStringLiteral("interface %1, this program needs %2").arg(Has).arg(Abi);
      ::dlclose(Handle);
      return M;
    }
    M.Handle = Handle;
    M.Detail.clear();
    return M;
  }
  // Reached only when no place held the file; Detail then lists every path tried.
  M.NotFound = true;
  M.Path.clear();
  M.Detail = Looked.join(QStringLiteral(", "));
  return M;
}

void* ModuleSymbol(const TLoadedModule& Module, const char* Name) {
  return Module.Handle ? ::dlsym(Module.Handle, Name) : nullptr;
}

QString ModuleLogText(const TLoadedModule& Module) {
  return Module.NotFound ? QStringLiteral("not found in ") + Module.Detail
                         : Module.Path + QStringLiteral(": ") + Module.Detail;
}

QString ModuleUserText(const TLoadedModule& Module, const QString& Lead, const char* FileName) {
  const QString Text = Lead + QStringLiteral(" (") + QString::fromLatin1(FileName) + QStringLiteral("): ");
  if (Module.NotFound)
    return Text + ZuqTranslate(QStringLiteral("not found beside the program")) + QStringLiteral(" (") + Module.Detail +
           QStringLiteral(")");
  return Text + Module.Path + QStringLiteral(": ") + Module.Detail;
}

}  // namespace twinlark::engine
