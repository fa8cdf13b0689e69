#include "engine/zuqFolderLister.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/zuqFd.h"
#include "platform/zuqFileOpen.h"

namespace twinlark::engine_detail {

namespace plat = twinlark::platform;

namespace {
// From this size on, listing storage is mapped pages of its own.
constexpr std::size_t ListingPagesFrom = 16u << 10;

std::atomic<TStatxAttributesSeam> gAttributesSeam{nullptr};

// The compressed flag counts only where the file system says it supports it.
bool Compressed(const struct statx& Sx, const char* Name) {
  std::uint64_t Attributes = Sx.stx_attributes & Sx.stx_attributes_mask;
  if (const TStatxAttributesSeam Seam = gAttributesSeam.load(std::memory_order_relaxed)) Attributes = Seam(Name, Attributes);
  return (Attributes & STATX_ATTR_COMPRESSED) != 0;
}
}  // namespace

void SetStatxAttributesSeam(TStatxAttributesSeam Seam) { gAttributesSeam.store(Seam); }

bool FileIsCompressed(const QByteArray& Path) {
  struct statx Sx {};
  if (::statx(AT_FDCWD, Path.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE, &Sx) != 0) return false;
  const int Slash = Path.lastIndexOf('/');
  return Compressed(Sx, Path.constData() + Slash + 1);
}

namespace {
// Mapped blocks handed back are kept for the next folders, up to a few MiB: an unmapping makes every processor
// that ran one of the process's threads drop its address cache (a round of interrupts, dear on a virtual
// machine), and a walk drops one or two blocks per folder. Blocks are kept by their number of pages.
class TMappedPool {
 public:
  static constexpr std::size_t Page = 4096, MaxPages = 256, KeptBytes = 4u << 20;
  static std::size_t Rounded(std::size_t Bytes) { return (Bytes + Page - 1) / Page * Page; }
  void* Take(std::size_t Bytes) {
    const std::size_t Pages = Rounded(Bytes) / Page;
    if (Pages > MaxPages) return nullptr;
    std::lock_guard<std::mutex> Lock(fLock);
    auto& L = fFree[Pages];
    if (L.empty()) return nullptr;
    void* P = L.back();
    L.pop_back();
    fBytes -= Pages * Page;
    return P;
  }
  void Release() noexcept {
    std::lock_guard<std::mutex> Lock(fLock);
    for (std::size_t Pages = 0; Pages <= MaxPages; ++Pages) {
      for (void* P : fFree[Pages]) ::munmap(P, Pages * Page);
      fFree[Pages].clear();
    }
    fBytes = 0;
  }
  bool Keep(void* P, std::size_t Bytes) {
    const std::size_t Pages = Rounded(Bytes) / Page;
    if (Pages > MaxPages) return false;
    std::lock_guard<std::mutex> Lock(fLock);
    if (fBytes + Pages * Page > KeptBytes) return false;
    try {
      fFree[Pages].push_back(P);
    } catch (...) {
      return false;
    }
    fBytes += Pages * Page;
    return true;
  }

 private:
  std::mutex fLock;
  std::vector<void*> fFree[MaxPages + 1];
  std::size_t fBytes = 0;
};

TMappedPool& MappedPool() {
  static TMappedPool* Pool = new TMappedPool;  // kept to the end: blocks may be freed by threads still closing
  return *Pool;
}
}  // namespace

void* ListingAlloc(std::size_t Bytes) {
  if (Bytes < ListingPagesFrom) {
    void* P = std::malloc(Bytes);
    if (!P) throw std::bad_alloc();
    return P;
  }
  if (void* P = MappedPool().Take(Bytes)) return P;
  void* P = ::mmap(nullptr, TMappedPool::Rounded(Bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) throw std::bad_alloc();
  return P;
}

void ReleaseListingPages() noexcept { MappedPool().Release(); }

void ListingFree(void* P, std::size_t Bytes) noexcept {
  if (!P) return;
  if (Bytes < ListingPagesFrom)
    std::free(P);
  else if (!MappedPool().Keep(P, Bytes))
    ::munmap(P, TMappedPool::Rounded(Bytes));
}

void TListing::Add(TListedEntry Entry, const char* Name, std::size_t Len) {
  if (fCount % BlockEntries == 0) {
    fBlocks.push_back(std::make_unique<TBlock>());
    // A folder that fills one block likely fills more: the later blocks take their full size at once
    // instead of growing there by copies.
    if (fCount > 0) {
      fBlocks.back()->Entries.reserve(BlockEntries);
      fBlocks.back()->Names.reserve(ListingPagesFrom);
    }
  }
  TBlock& B = *fBlocks.back();
  Entry.NameAt = static_cast<std::uint32_t>(B.Names.size());
  Entry.NameLen = static_cast<std::uint16_t>(Len);
  B.Names.append(Name, Len);
  B.Entries.push_back(Entry);
  ++fCount;
}

bool ListFolderFd(int Fd, TListing& Entries, int& Err) {
  Entries.clear();
  constexpr std::size_t BufLen = 64u << 10;
  thread_local std::unique_ptr<char[]> Buf;
  if (!Buf) Buf.reset(new char[BufLen]);
  for (;;) {
    const ssize_t N = ::getdents64(Fd, Buf.get(), BufLen);
    if (N < 0) {
      if (errno == EINTR) continue;
      Err = errno;
      return false;
    }
    if (N == 0) break;
    for (ssize_t Pos = 0; Pos < N;) {
      const auto* E = reinterpret_cast<const struct dirent64*>(Buf.get() + Pos);
      Pos += E->d_reclen;
      const char* Nm = E->d_name;
      if (Nm[0] == '.' && (Nm[1] == 0 || (Nm[1] == '.' && Nm[2] == 0))) continue;
      TListedEntry L;
      struct statx Sx {};
      if (::statx(Fd, Nm, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                  STATX_MODE | twinlark::platform::FileIdentityStatxMask(), &Sx) != 0) {
        // Gone since the listing, or not readable: nothing to take.
        continue;
      }
      L.Mode = Sx.stx_mode;
      if (S_ISDIR(Sx.stx_mode)) {
        L.IsDir = true;
      } else if (S_ISLNK(Sx.stx_mode)) {
        L.IsLink = true;
        struct statx T {};
        if (::statx(Fd, Nm, AT_STATX_DONT_SYNC, STATX_TYPE, &T) == 0 && S_ISDIR(T.stx_mode)) L.IsDir = true;
      } else if (S_ISREG(Sx.stx_mode)) {
        L.IsRegular = true;
        L.Compressed = Compressed(Sx, Nm);
      }
      // FIFOs, sockets and devices are listed too, never opened: the walk counts them as left out.
      const std::size_t NameLen = std::strlen(Nm);
      if (NameLen > 0xFFFF) continue;  // no file system gives such a name
      if (L.IsDir) {
        L.Identity.Device = makedev(Sx.stx_dev_major, Sx.stx_dev_minor);
        L.Identity.Inode = Sx.stx_ino;
      }
      L.Size = static_cast<std::int64_t>(Sx.stx_size);
      L.MSec = Sx.stx_mtime.tv_sec;
      L.MNsec = Sx.stx_mtime.tv_nsec;
      L.NLink = Sx.stx_nlink;
      // The one place the walk has a file's statx: its identity for the file actions is taken from here.
      if (L.IsRegular) twinlark::platform::SetFileIdentity(L.Identity, Sx);
      Entries.Add(L, Nm, NameLen);
    }
  }
  return true;
}

bool ListFolder(const QByteArray& Dir, TListing& Entries, int& Err) {
  Entries.clear();
  const plat::TUniqueFd Fd(plat::OpenPath(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (Fd.Get() < 0) {
    Err = errno;
    return false;
  }
  return ListFolderFd(Fd.Get(), Entries, Err);
}

QByteArray SubFolder(const QByteArray& Dir, const QByteArray& Name) {
  QByteArray Sub = Dir;
  if (!Sub.endsWith('/')) Sub += '/';
  Sub += Name;
  return Sub;
}

int TFolderLister::FolderFdCap() {
  constexpr rlim_t Reserve = 4096;
  rlimit L{};
  if (::getrlimit(RLIMIT_NOFILE, &L) != 0) return 0;
  if (L.rlim_cur == RLIM_INFINITY) return MaxReady;
  return L.rlim_cur <= Reserve ? 0 : static_cast<int>(std::min<rlim_t>((L.rlim_cur - Reserve) / 4, MaxReady));
}

TFolderLister::TFolderLister(unsigned Threads, bool TakeHidden, const std::atomic<bool>& Cancel)
    : fTakeHidden(TakeHidden), fCancel(Cancel), fFdCap(FolderFdCap()), fMaxThreads(Threads) {
  // A tree whose folders are cached lists fast on a few threads; more of them would only meet in the kernel's
  // shared tables. Readers are added while the walk outruns them (a slow disk, folders of many entries).
  for (unsigned T = 0; T < std::min(Threads, FirstThreads); ++T) fThreads.emplace_back([this] { Run(); });
}

void TFolderLister::CountTake(bool Behind) {
  fBehind += Behind;
  if (++fTaken < TakeWindow) return;
  if (fBehind >= BehindToGrow && fThreads.size() < fMaxThreads) fThreads.emplace_back([this] { Run(); });
  fTaken = fBehind = 0;
}

TFolderLister::~TFolderLister() {
  {
    std::lock_guard<std::mutex> L(fLock);
    fStop = true;
  }
  fWake.notify_all();
  for (auto& T : fThreads) T.join();
  for (const TSlot& S : fSlots)
    if (S.Fd >= 0) ::close(S.Fd);
}

bool TFolderLister::Take(const QByteArray& Dir, TListing& Entries, int& Fd) {
  Fd = -1;
  std::unique_lock<std::mutex> L(fLock);
  auto It = fSlots.find(Dir);
  if (It == fSlots.end()) return false;
  CountTake(It->State != ssDone);
  if (It->State == ssQueued) {
    fSlots.erase(It);  // the walk is there first and lists it itself; the queued entry is skipped
    return false;
  }
  while (It->State == ssReading) {
    ++fWalkWaiting;
    fDone.wait(L);
    --fWalkWaiting;
    It = fSlots.find(Dir);
    if (It == fSlots.end()) return false;
  }
  const bool Ok = It->Ok;
  if (Ok) Entries = std::move(It->Entries);
  if (It->Fd >= 0) --fFds;
  Fd = It->Fd;
  fSlots.erase(It);
  // Readers held back by the bound are woken in a batch, once the walk has taken a good part of the lead.
  const bool Wake = --fReady == MaxReady - WakeBatch && fIdle > 0;
  L.unlock();
  if (Wake) fWake.notify_all();
  return Ok;
}

void TFolderLister::Forget(const QByteArray& Dir) {
  bool Wake = false;
  std::vector<int> Close;
  {
    std::lock_guard<std::mutex> L(fLock);
    const QByteArray Below = Dir.endsWith('/') ? Dir : Dir + '/';
    for (auto It = fSlots.begin(); It != fSlots.end();) {
      if (It.key() != Dir && !It.key().startsWith(Below)) {
        ++It;
        continue;
      }
      if (It->State != ssQueued) --fReady;
      if (It->Fd >= 0) {
        Close.push_back(It->Fd);
        --fFds;
      }
      It = fSlots.erase(It);
      Wake = true;
    }
    Wake = Wake && fIdle > 0 && fReady < MaxReady;
  }
  for (const int Fd : Close) ::close(Fd);
  if (Wake) fWake.notify_all();
}

void TFolderLister::Offer(const QByteArray& Dir, std::uint64_t Dev, const TListing& Entries, const TOrderKey& Key) {
  int Added = 0;
  bool Wake = false;
  {
    std::lock_guard<std::mutex> L(fLock);
    if (fStop) return;
    for (std::size_t K = 0; K < Entries.size(); ++K) {
      const TListedEntry* It = &Entries[K];
      if (!It->IsDir || It->IsLink || It->Dev() != Dev) continue;
      if (!fTakeHidden && Entries.NameView(K).startsWith('.')) continue;
      if (!fSeen.insert({It->Dev(), It->Ino()}).second) continue;
      QByteArray Sub = SubFolder(Dir, Entries.Name(K));
      if (fSlots.contains(Sub)) continue;
      fSlots.insert(Sub, TSlot{});
      TOrderKey SubKey = Key;
      SubKey.push_back(static_cast<std::uint32_t>(K));
      fQueue.emplace(std::move(SubKey), TJob{std::move(Sub), Dev});
      ++Added;
    }
    Wake = Added > 0 && fIdle > 0 && fReady < MaxReady;
  }
  // Waking costs a system call each; only readers that sleep need it.
  if (Wake) {
    if (Added == 1)
      fWake.notify_one();
    else
      fWake.notify_all();
  }
}

void TFolderLister::Run() {
  TListing Entries;
  for (;;) {
    TOrderKey JobKey;
    TJob Job;
    {
      std::unique_lock<std::mutex> L(fLock);
      for (;;) {
        if (fStop || fCancel.load(std::memory_order_relaxed)) return;
        if (!fQueue.empty() && fReady < MaxReady) {
          // The folder the walk comes to first (the order keys sort as the walk goes).
          auto First = fQueue.begin();
          JobKey = First->first;
          Job = std::move(First->second);
          fQueue.erase(First);
          auto It = fSlots.find(Job.first);
          if (It == fSlots.end() || It->State != ssQueued) continue;  // taken over by the walk
          It->State = ssReading;
          ++fReady;
          break;
        }
        ++fIdle;
        fWake.wait(L);
        --fIdle;
      }
    }
    int Err = 0;
    plat::TUniqueFd Fd(plat::OpenPath(Job.first, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    const bool Ok = Fd.Valid() && ListFolderFd(Fd.Get(), Entries, Err);
    if (Ok) Offer(Job.first, Job.second, Entries, JobKey);
    {
      std::lock_guard<std::mutex> L(fLock);
      auto It = fSlots.find(Job.first);
      if (It != fSlots.end()) {
        It->State = ssDone;
        It->Ok = Ok;
        It->Entries = std::move(Entries);
        // The walk takes the folder's descriptor along with its listing and need not open the folder again.
        if (Ok && fFds < fFdCap) {
          It->Fd = Fd.Release();
          ++fFds;
        }
        if (fWalkWaiting > 0) fDone.notify_all();
      }
    }
    // Else the walk will not come here (see Forget).
    Fd.Reset();
    Entries.clear();
  }
}

}  // namespace twinlark::engine_detail
