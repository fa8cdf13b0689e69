#pragma once
// Whether another process holds a file open, asked of the kernel and kept asked while an action runs: a file lease
// (fcntl F_SETLEASE). A read lease is refused while any other open file holds the file for writing, and a later open
// for writing (or a truncate) breaks it: the opener waits until the lease is given up (or the kernel's
// lease-break-time passes), and F_GETLEASE tells the holder. A write lease is refused while any other open file holds
// the file at all, and any later open breaks it. Leases are local: a FUSE view or a network share may hand one out
// without knowing of the writers at its source, so there they tell nothing (TellsWriters false).
//
// A lease needs the process to own the file or to hold CAP_LEASE; the file system must be one that grants leases.
#include <QByteArray>

#include <sys/stat.h>
#include <cerrno>

#include "platform/zuqFd.h"

namespace twinlark::platform {

enum class TLeaseKind { Read, Write };

class TFileLease {
 public:
  TFileLease() = default;
  // Takes a lease of Kind on the open file Fd (read-only for Read, read-write for Write), which must outlive it.
  TFileLease(int Fd, TLeaseKind Kind);
  ~TFileLease() { Release(); }
  TFileLease(const TFileLease&) = delete;
  TFileLease& operator=(const TFileLease&) = delete;
  TFileLease(TFileLease&& Other) noexcept;
  TFileLease& operator=(TFileLease&& Other) noexcept;

  bool Held() const { return fHeld; }
  // Why no lease was granted: EAGAIN (another process holds the file open: for writing, for a read lease), EACCES
  // (another owner, no CAP_LEASE), EINVAL or ENOLCK (the file system grants none, or leases are turned off). 0 when
  // held.
  int Error() const { return fError; }
  // True once another process asked to open the file in a way the lease forbids (or the lease ran out): the caller
  // stops, and the opener goes on when the lease is given up.
  bool Broken() const;
  // False on a file system whose leases do not see writers elsewhere (FUSE, network shares).
  // Asked of the file system once, when first asked.
  bool TellsWriters() const;
  void Release();
  // The descriptor is about to be closed, which ends the lease in the kernel: nothing more to ask of it.
  void Forget();

 private:
  int fFd = -1;
  int fType = 0;
  bool fHeld = false;
  mutable int fTellsWriters = -1;  // -1: not asked yet
  int fError = 0;
};

// A file opened read-only without following a link and held under a read lease: "is anyone writing to this, and will
// anyone start to". Open fails when Path is no regular file (Fd invalid, OpenError set).
struct TWatchedFile {
  TWatchedFile() = default;
  // The descriptor's close ends its lease (no one else holds the open file: it is never handed on), so the lease is
  // not given up by a call of its own first.
  ~TWatchedFile() { Lease.Forget(); }
  // Not moved: the lease must go before its descriptor does.
  TWatchedFile(const TWatchedFile&) = delete;
  TWatchedFile& operator=(const TWatchedFile&) = delete;
  TUniqueFd Fd;
  TFileLease Lease;
  int OpenError = 0;
  struct stat St {};  // the file as it was opened (its descriptor asked once)
  // Opens Path and takes the lease. True when the file opened (whether the lease was granted or not: see Lease).
  bool Open(const QByteArray& Path);
};

// True when the lease's refusal says another program has the file open (EAGAIN); false for a lease the platform
// does not give.
inline bool RefusedForOpenFile(const TFileLease& L) { return !L.Held() && L.Error() == EAGAIN; }

}  // namespace twinlark::platform
