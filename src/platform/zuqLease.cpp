#include "platform/zuqLease.h"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>


namespace twinlark::platform {

namespace {

// The kernel names the lease's taker the owner of its file and tells it of a break with SIGIO, whose default action
// ends the process. Nothing here waits for the signal (the holder asks F_GETLEASE at each step), so where nobody
// handles SIGIO it is ignored; a handler someone installed stays. True when the signal is ignored (by this or by an
// earlier setting): a break then reaches no handler, and the open file needs no owner of its own.
bool IgnoreLeaseSignal() {
  static std::once_flag Once;
  static bool Ignored = false;
  std::call_once(Once, [] {
    struct sigaction old {};
    if (::sigaction(SIGIO, nullptr, &old) != 0) return;
    if (old.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      Ignored = ::sigaction(SIGIO, &ign, nullptr) == 0;
    } else {
      Ignored = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
    }
  });
  return Ignored;
}

// FUSE and network file systems keep the writers at their source out of the local kernel's sight.
bool LeaseSeesWriters(int Fd) {
  struct statfs fs {};
  if (::fstatfs(Fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546UL:  // FUSE
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x01021997UL:  // V9FS
    case 0x73757245UL:  // CODA
    case 0x47504653UL:  // GPFS
    case 0x0BD00BD0UL:  // LUSTRE
    case 0x564C0001UL:  // VirtualBox shared folders
      return false;
    default:
      return true;
  }
}

}  // namespace

TFileLease::TFileLease(int Fd, TLeaseKind Kind) {
  const bool signalIgnored = IgnoreLeaseSignal();
  fType = Kind == TLeaseKind::Read ? F_RDLCK : F_WRLCK;
  if (Fd < 0) {
    fError = EBADF;
    return;
  }
  fFd = Fd;
  if (::fcntl(Fd, F_SETLEASE, fType) != 0) {
    fError = errno;
    return;
  }
  // The break is read by F_GETLEASE; no signal is wanted for this open file (where SIGIO is ignored, none arrives).
  if (!signalIgnored) ::fcntl(Fd, F_SETOWN, 0);
  fHeld = true;
}

TFileLease::TFileLease(TFileLease&& Other) noexcept { *this = std::move(Other); }

TFileLease& TFileLease::operator=(TFileLease&& Other) noexcept {
  if (this != &Other) {
    Release();
    fFd = Other.fFd;
    fType = Other.fType;
    fHeld = Other.fHeld;
    fTellsWriters = Other.fTellsWriters;
    fError = Other.fError;
    Other.fHeld = false;
    Other.fFd = -1;
  }
  return *this;
}

bool TFileLease::TellsWriters() const {
  if (fTellsWriters < 0) fTellsWriters = fFd >= 0 && LeaseSeesWriters(fFd) ? 1 : 0;
  return fTellsWriters == 1;
}

bool TFileLease::Broken() const {
  if (!fHeld) return false;
  // During a break F_GETLEASE answers the type the lease is to fall to; after the break time, no lease.
  return ::fcntl(fFd, F_GETLEASE) != fType;
}

void TFileLease::Forget() {
  fHeld = false;
  fFd = -1;
  fTellsWriters = -1;
}

void TFileLease::Release() {
  if (fHeld) ::fcntl(fFd, F_SETLEASE, F_UNLCK);
  fHeld = false;
  fFd = -1;
  fTellsWriters = -1;
}

bool TWatchedFile::Open(const QByteArray& Path) {
  Lease.Release();
  Fd.Reset(::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  St = {};
  if (!Fd.Valid() || ::fstat(Fd.Get(), &St) != 0 || !S_ISREG(St.st_mode)) {
    OpenError = Fd.Valid() ? EINVAL : errno;
    Fd.Reset();
    return false;
  }
  OpenError = 0;
  Lease = TFileLease(Fd.Get(), TLeaseKind::Read);
  return true;
}

}  // namespace twinlark::platform
