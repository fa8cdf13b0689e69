#pragma once
// Listing folders: one getdents64 pass with statx on each entry, and a lister that reads folders ahead of the
// walk on a few threads.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/zuqFileSystem.h"

namespace twinlark::engine_detail {

// A folder's identity: a folder reached twice (a link loop, a bind mount) has the same pair.
struct TDevIno {
  std::uint64_t Dev, Ino;
  bool operator==(const TDevIno&) const = default;
};
struct TDevInoHash {
  std::size_t operator()(const TDevIno& K) const noexcept {
    return std::hash<std::uint64_t>()(K.Dev * 0x9E3779B97F4A7C15ull ^ K.Ino);
  }
};

// One entry of a folder with what statx said of it. This is the one place where the walk learns a file's
// identity, size and times; AddFile receives them from here. The name is kept by the listing.
struct TListedEntry {
  std::uint32_t NameAt = 0;  // in the names of the entry's block of the listing
  std::uint16_t NameLen = 0;
  bool IsDir = false;
  bool IsLink = false;
  bool IsRegular = false;
  bool Compressed = false;  // the inode's compressed flag (chattr +c where the file system compresses)
  std::uint32_t Mode = 0;
  std::uint32_t NLink = 1;
  std::uint32_t MNsec = 0;
  std::int64_t Size = 0;
  std::int64_t MSec = 0;
  // Of files: their identity. Of folders: only the device and inode, which tell a folder reached twice.
  twinlark::platform::TFileIdentity Identity;
  std::uint64_t Dev() const { return Identity.Device; }
  std::uint64_t Ino() const { return Identity.Inode; }
};

// Storage of the listing blocks: small requests from the heap, large ones as pages of their own. A folder
// of many entries is often listed on a reader thread and turned into items on the walk's: heap memory freed
// there goes back to the reader's arena, where the walk's items cannot reuse it, so the listing and the items
// would both stay resident. Pages of their own go back to the system the moment the block is dropped.
void* ListingAlloc(std::size_t Bytes);
void ListingFree(void* P, std::size_t Bytes) noexcept;
// Gives back the pages of the listing blocks kept for reuse (at the end of a walk).
void ReleaseListingPages() noexcept;

template <typename T>
struct TListingAllocator {
  using value_type = T;
  TListingAllocator() = default;
  template <typename U>
  TListingAllocator(const TListingAllocator<U>&) noexcept {}
  T* allocate(std::size_t N) { return static_cast<T*>(ListingAlloc(N * sizeof(T))); }
  void deallocate(T* P, std::size_t N) noexcept { ListingFree(P, N * sizeof(T)); }
  template <typename U>
  bool operator==(const TListingAllocator<U>&) const noexcept { return true; }
};

// The entries of one folder, in blocks of entries that hold their own names. A folder can hold hundreds of
// thousands of files, and the walk turns its entries into items one after the other: it hands back each block
// it is through with (DropBefore), so the entries and the items made from them are not all held at once.
class TListing {
 public:
  TListing() = default;
  TListing(TListing&&) noexcept = default;
  TListing& operator=(TListing&&) noexcept = default;
  // Copies (the lister's table may copy its slots) copy the blocks still held.
  TListing(const TListing& Other) { *this = Other; }
  TListing& operator=(const TListing& Other) {
    if (this == &Other) return *this;
    fBlocks.clear();
    for (const auto& B : Other.fBlocks) fBlocks.push_back(B ? std::make_unique<TBlock>(*B) : nullptr);
    fCount = Other.fCount;
    return *this;
  }
  std::size_t size() const { return fCount; }
  bool empty() const { return fCount == 0; }
  void clear() {
    fBlocks.clear();
    fCount = 0;
  }
  const TListedEntry& operator[](std::size_t I) const { return fBlocks[I / BlockEntries]->Entries[I % BlockEntries]; }
  // The entry's name bytes (valid while its block is kept).
  QByteArrayView NameView(std::size_t I) const {
    const TBlock& B = *fBlocks[I / BlockEntries];
    const TListedEntry& E = B.Entries[I % BlockEntries];
    return QByteArrayView(B.Names.data() + E.NameAt, E.NameLen);
  }
  QByteArray Name(std::size_t I) const { return NameView(I).toByteArray(); }
  void Add(TListedEntry Entry, const char* Name, std::size_t Len);
  // Frees the blocks that hold only entries before I; those entries must not be read again.
  void DropBefore(std::size_t I) {
    for (std::size_t B = 0; B < I / BlockEntries && B < fBlocks.size(); ++B) fBlocks[B].reset();
  }

 private:
  static constexpr std::size_t BlockEntries = 1024;
  // Most folders hold a few entries: a block grows with its folder up to BlockEntries.
  struct TBlock {
    std::vector<TListedEntry, TListingAllocator<TListedEntry>> Entries;
    std::basic_string<char, std::char_traits<char>, TListingAllocator<char>> Names;
  };
  std::vector<std::unique_ptr<TBlock>> fBlocks;
  std::size_t fCount = 0;
};

// One pass over the entries of the open folder Fd: getdents64 into a buffer of the thread, and statx on each
// entry relative to the folder. False with Err when the folder cannot be read.
bool ListFolderFd(int Fd, TListing& Entries, int& Err);

// The same for a folder given by its path (of any length).
bool ListFolder(const QByteArray& Dir, TListing& Entries, int& Err);

// Whether the file at Path (a link is not followed) carries the compressed flag; false when it cannot be told.
// For files that reach the walk by another way than a listing (the real files of a plug-in's folder).
bool FileIsCompressed(const QByteArray& Path);

// Tests only: the attributes statx reports for an entry (stx_attributes, of those the file system supports)
// pass through Seam, with the entry's name, before the walk reads them; null, the default, passes them as they
// are. No file system of a test machine compresses, so this is where a test gives a file the flag.
using TStatxAttributesSeam = std::uint64_t (*)(const char* Name, std::uint64_t Attributes);
void SetStatxAttributesSeam(TStatxAttributesSeam Seam);

// Dir + "/" + Name.
QByteArray SubFolder(const QByteArray& Dir, const QByteArray& Name);

// The place of a folder in the walk: the positions of the entries followed from the first folder. Sorted as
// sequences, the places come in the walk's order (a folder before its subfolders, subfolders as listed).
using TOrderKey = std::vector<std::uint32_t>;

// Lists folders ahead of the walk on a few threads. The walk itself still decides, in its own order, which
// folders it enters and what it takes and logs; the lister only saves it the waiting for the listings. It
// follows real subfolders on the same device only (never links, never a folder twice), works depth first in
// listing order like the walk, and stays a bounded number of folders ahead.
class TFolderLister {
 public:
  // Cancel: the run's stop flag; the readers stop taking folders once it is set. The lister starts with a
  // few readers and adds more, up to Threads, while the walk keeps coming to folders not listed yet.
  TFolderLister(unsigned Threads, bool TakeHidden, const std::atomic<bool>& Cancel);
  ~TFolderLister();
  TFolderLister(const TFolderLister&) = delete;
  TFolderLister& operator=(const TFolderLister&) = delete;

  // The listing of Dir when the lister has it (waiting while it is being read); false when the walk should
  // list the folder itself. Fd receives the folder's descriptor the listing was read from (the caller closes
  // it), or -1 when the lister did not keep it open.
  bool Take(const QByteArray& Dir, TListing& Entries, int& Fd);

  // The walk will not enter Dir or anything below it (the folder is skipped, or was reached before through a
  // link): what was listed there would only hold the lister back.
  void Forget(const QByteArray& Dir);

  // Queues the real subfolders of a listed folder (on device Dev). Key is the folder's place in the walk's
  // order; a subfolder adds its own position to it.
  void Offer(const QByteArray& Dir, std::uint64_t Dev, const TListing& Entries, const TOrderKey& Key);

 private:
  enum TState : std::uint8_t { ssQueued, ssReading, ssDone };
  using TJob = std::pair<QByteArray, std::uint64_t>;  // folder, device
  // Of a slot's descriptor only the number is kept, so that the table may copy its slots; every place that
  // drops a slot closes it.
  struct TSlot {
    TState State = ssQueued;
    bool Ok = false;
    int Fd = -1;
    TListing Entries;
  };
  static constexpr int MaxReady = 512;  // listed folders the walk has not taken yet
  static constexpr int WakeBatch = 128;
  static constexpr unsigned FirstThreads = 2;
  // Of each TakeWindow folders the walk takes, this many found not listed yet add a reader.
  static constexpr int TakeWindow = 32, BehindToGrow = 8;

  // How many listed folders keep their descriptor for the walk at once: a part of what the process may open,
  // so that a low limit leaves the reads their files.
  static int FolderFdCap();

  void Run();
  // Counts a folder the walk takes, found listed or not; adds a reader when the listers fall behind. Under the
  // lock, on the walk's thread.
  void CountTake(bool Behind);

  const bool fTakeHidden;
  const std::atomic<bool>& fCancel;
  std::mutex fLock;
  std::condition_variable fWake, fDone;
  QHash<QByteArray, TSlot> fSlots;
  std::map<TOrderKey, TJob> fQueue;
  std::unordered_set<TDevIno, TDevInoHash> fSeen;
  int fReady = 0;  // slots being read or read and not yet taken
  const int fFdCap;
  int fFds = 0;          // descriptors kept in slots
  int fIdle = 0;         // readers waiting for work
  const unsigned fMaxThreads;
  int fTaken = 0, fBehind = 0;  // in the current window
  int fWalkWaiting = 0;  // the walk waits for a listing
  bool fStop = false;
  std::vector<std::thread> fThreads;
};

}  // namespace twinlark::engine_detail
