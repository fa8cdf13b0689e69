#pragma once
// The one owner of a file descriptor: closes it when it goes.
#include <unistd.h>

namespace twinlark::platform {

class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int Fd) : fFd(Fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  TUniqueFd(TUniqueFd&& Other) noexcept : fFd(Other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }

  int Get() const { return fFd; }
  bool Valid() const { return fFd >= 0; }
  // Closes the descriptor held and takes Fd.
  void Reset(int Fd = -1) {
    if (fFd >= 0) ::close(fFd);
    fFd = Fd;
  }
  // Gives the descriptor up without closing it.
  int Release() {
    const int Fd = fFd;
    fFd = -1;
    return Fd;
  }

 private:
  int fFd = -1;
};

}  // namespace twinlark::platform
