// twinlark-bench-evict: drops the cached data of every regular file under the given folders, for cold-cache
// benchmark runs where writing /proc/sys/vm/drop_caches is refused (or would disturb other work on the
// machine). Each file is flushed and its pages are released with posix_fadvise(POSIX_FADV_DONTNEED); folders
// and inodes stay cached, so a cold run still walks the tree from memory and reads every file's data from disk.
//
//   twinlark-bench-evict DIR...
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

long Files = 0, Failed = 0;

int Evict(const char* Path, const struct stat* St, int Type, struct FTW*) {
  if (Type != FTW_F || !S_ISREG(St->st_mode)) return 0;
  const int Fd = ::open(Path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    ++Failed;
    return 0;
  }
  // Dirty pages cannot be dropped: write them first.
  ::fdatasync(Fd);
  if (::posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED) != 0) ++Failed;
  ::close(Fd);
  ++Files;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR...\n", argv[0]);
    return 2;
  }
  for (int I = 1; I < argc; ++I)
    if (::nftw(argv[I], Evict, 64, FTW_PHYS) != 0) {
      std::perror(argv[I]);
      return 1;
    }
  std::fprintf(stderr, "evicted %ld files, %ld failed\n", Files, Failed);
  return Failed ? 1 : 0;
}
