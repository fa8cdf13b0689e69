#include "engine/zuqBlockCompare.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/zuqFileReader.h"

namespace twinlark::engine_detail {

TByteCompareLimits ByteCompareLimits;

namespace {

// Block buffers of one reading thread, handed out uninitialised. Within a class two are kept for its next
// task (a class of equal files needs its first file's block and the one being read), so comparing such a
// class block after block does not free and allocate a buffer, and fault its memory in anew, at every block;
// one is kept for the next class.
class TBlockPool {
 public:
  TBlockPool() = default;
  ~TBlockPool() { Reset(0); }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;
  // Only while no buffer is handed out.
  void Reset(std::size_t Block) {
    if (Block == fBlock) return;
    for (char* B : fFree) delete[] B;
    fFree.clear();
    fBlock = Block;
  }
  char* Get() {
    if (fFree.empty()) return new char[fBlock];
    char* B = fFree.back();
    fFree.pop_back();
    return B;
  }
  void Put(char* B) {
    if (!B) return;
    if (fFree.size() < 2)
      fFree.push_back(B);
    else
      delete[] B;
  }
  // At the end of a class.
  void KeepOne() {
    while (fFree.size() > 1) {
      delete[] fFree.back();
      fFree.pop_back();
    }
  }

 private:
  std::size_t fBlock = 0;
  std::vector<char*> fFree;
};

TBlockPool& ThreadBlockPool() {
  thread_local TBlockPool Pool;
  return Pool;
}

// Bytes of kept blocks over all readers beyond the first few of each reader.
std::atomic<std::int64_t> KeptBlockBytes{0};

// Members (by index) that agreed up to Offset and are compared from there on.
struct TTask {
  std::vector<std::size_t> Idx;
  std::int64_t Offset;
};

// One distinct block at a task's offset and the members that have it.
struct TBucket {
  std::int64_t Len;
  std::uint32_t Crc;  // of the block; computed only when needed (HaveCrc)
  bool HaveCrc;
  char* Data;         // the block's bytes, or null when not kept
  std::size_t Rep;    // the member whose block it is
  std::uint8_t Held;  // 0 not kept, 1 kept by this reader, 2 kept from the shared budget, 3 read back to sort
  std::vector<std::size_t> Idx;
};

// The block just read from one member; its checksum is computed on first need only.
struct TMemberBlock {
  const char* Data;
  std::int64_t Len;
  bool HaveCrc = false;
  std::uint32_t Crc = 0;
  std::uint32_t Checksum() {
    if (!HaveCrc) {
      Crc = CrcOf(0, Data, static_cast<std::size_t>(Len));
      HaveCrc = true;
    }
    return Crc;
  }
};

using TBucketIndex = std::unordered_multimap<std::uint64_t, std::size_t>;  // (length, checksum) -> bucket

std::uint64_t KeyOf(std::int64_t Len, std::uint32_t Crc) { return (static_cast<std::uint64_t>(Len) << 32) ^ Crc; }

// Few distinct blocks (the usual case: equal files) are compared directly by their bytes; from this many on
// they are looked up by checksum.
constexpr std::size_t ManyBuckets = 8;

// The comparison of one size class. The first file of each distinct block keeps its buffer as the block's
// bytes, so a file that agrees costs no copy; beyond a memory budget the bytes are not kept and are read
// again in the rare case they are needed.
class TClassComparison {
 public:
  // The class's block, but no larger than its files need to be read whole as one short block: a file of a
  // few KiB compared the same in a block of a MiB would leave a reader's heap touched all over as its
  // buffers come and go.
  static std::size_t FittedBlock(std::span<const PFileItem> Members) {
    const std::size_t Block = ClassBlock(Members.size());
    if (Members.empty() || Members.front()->Size < 0) return Block;
    const auto Size = static_cast<std::uint64_t>(Members.front()->Size);
    if (Size >= Block) return Block;
    constexpr std::uint64_t Page = 4096;
    return static_cast<std::size_t>(std::min<std::uint64_t>(Block, (Size + Page) / Page * Page));
  }

  TClassComparison(std::span<const PFileItem> Members, std::unordered_map<PFileItem, std::uint64_t>& ClassOf,
                   std::uint64_t& NextClass, std::vector<std::pair<PFileItem, int>>& Errors,
                   const std::atomic<bool>& Cancel, std::size_t Block, std::int64_t StartOffset,
                   const TShareWork* Share)
      : fMembers(Members),
        fClassOf(ClassOf),
        fNextClass(NextClass),
        fErrors(Errors),
        fCancel(Cancel),
        fLimits(ByteCompareLimits),
        fBlock(Block ? Block : FittedBlock(Members)),
        fStartOffset(StartOffset),
        fShare(Share),
        fKeepOpen(Members.size() <= 256),
        fPool(ThreadBlockPool()),
        fFds(Members.size()),
        fBad(Members.size(), 0) {
    fPool.Reset(fBlock);
  }

  void Run() {
    std::vector<TTask> Stack;
    Stack.push_back({{}, fStartOffset});
    for (std::size_t K = 0; K < fMembers.size(); ++K) Stack.back().Idx.push_back(K);
    while (!Stack.empty()) {
      TTask T = std::move(Stack.back());
      Stack.pop_back();
      if (fCancel.load(std::memory_order_relaxed)) break;  // unfinished files keep no class: the stop excludes them
      fBuckets.clear();
      if (T.Idx.size() == 2)
        CompareTwo(T);
      else
        CompareMany(T);
      SettleBuckets(T, Stack);
    }
    fPool.Put(fScratch);
    fScratch = nullptr;
    fPool.KeepOne();
  }

 private:
  TReadFile& Open(std::size_t K) {
    if (!fFds[K]) fFds[K] = std::make_unique<TReadFile>(fMembers[K], true, true);
    return *fFds[K];
  }

  // The bytes of a bucket's block: kept, or read again from its first member into Into.
  const char* BytesOf(const TBucket& B, std::int64_t Offset, char* Into) {
    if (B.Data) return B.Data;
    TReadFile& F = Open(B.Rep);
    const std::int64_t N = F.Get() < 0 ? -1 : F.Read(Into, static_cast<std::size_t>(B.Len), Offset);
    if (!fKeepOpen) fFds[B.Rep].reset();
    // Changed or gone since it was read: its bytes are not known any more (null).
    return N == B.Len ? Into : nullptr;
  }

  std::uint32_t BucketCrc(TBucket& B) {
    if (!B.HaveCrc) {
      B.Crc = CrcOf(0, B.Data, static_cast<std::size_t>(B.Len));
      B.HaveCrc = true;
    }
    return B.Crc;
  }

  void Failed(std::size_t K, int Err) {
    fErrors.emplace_back(fMembers[K], Err);
    fBad[K] = 1;
    fFds[K].reset();
  }

  // Two files (most classes, and most parts of classes that split): both are read in small pieces side by
  // side, so no block is held; the outcome is the one of the whole blocks: equal blocks stay together, and
  // different ones are ordered by checksum, length and bytes. The checksums are needed only when the blocks
  // differ: they start where the difference is found, and the equal part before it is read once more (from
  // one file) only when the difference is not in the first piece.
  void CompareTwo(const TTask& T) {
    // Pieces no larger than the block: the files of a class of small files need no more.
    const std::size_t Piece = std::min(fLimits.Piece, fBlock);
    char* Buf[3] = {PieceBuffer(0, Piece), PieceBuffer(1, Piece), nullptr};
    const std::size_t Id[2] = {T.Idx[0], T.Idx[1]};
    bool Ok[2], Ended[2] = {false, false};
    int Err[2] = {0, 0};
    std::int64_t Len[2] = {0, 0};
    std::uint32_t Crc[2] = {0, 0};
    bool Differ = false;
    int Order = 0;  // sign of the first differing byte, A against B
    for (int J = 0; J < 2; ++J) {
      TReadFile& F = Open(Id[J]);
      Ok[J] = F.Get() >= 0;
      if (!Ok[J]) Err[J] = F.Error();
    }
    for (std::size_t Done = 0; Done < fBlock; Done += Piece) {
      if (!(Ok[0] && !Ended[0]) && !(Ok[1] && !Ended[1])) break;
      const std::size_t Want = std::min(Piece, fBlock - Done);
      std::int64_t N[2] = {0, 0};
      for (int J = 0; J < 2; ++J) {
        if (!Ok[J] || Ended[J]) continue;
        TReadFile& F = *fFds[Id[J]];
        N[J] = F.Read(Buf[J], Want, T.Offset + static_cast<std::int64_t>(Done));
        if (N[J] < 0) {
          Ok[J] = false;
          Err[J] = errno;
          N[J] = 0;
          continue;
        }
        Len[J] += N[J];
        if (N[J] < static_cast<std::int64_t>(Want)) Ended[J] = true;
      }
      if (!Ok[0] || !Ok[1]) continue;  // a file alone is still read to the end of its block
      if (!Differ) {
        const int C = std::memcmp(Buf[0], Buf[1], static_cast<std::size_t>(std::min(N[0], N[1])));
        if (C == 0 && N[0] == N[1]) continue;
        Differ = true;
        Order = C < 0 ? -1 : (C > 0 ? 1 : 0);
        // The equal part before this piece, once, from the first file.
        std::uint32_t Prefix = 0;
        if (Done > 0) Buf[2] = PieceBuffer(2, Piece);
        TReadFile& F = *fFds[Id[0]];
        for (std::size_t P = 0; P < Done && Ok[0]; P += Piece) {
          const std::int64_t R = F.Read(Buf[2], Piece, T.Offset + static_cast<std::int64_t>(P));
          if (R != static_cast<std::int64_t>(Piece)) {
            // Changed under the scan: it cannot be compared any more.
            Ok[0] = false;
            Err[0] = R < 0 ? errno : EIO;
          } else {
            Prefix = CrcOf(Prefix, Buf[2], Piece);
          }
        }
        Crc[0] = Crc[1] = Prefix;
      }
      for (int J = 0; J < 2; ++J) Crc[J] = CrcOf(Crc[J], Buf[J], static_cast<std::size_t>(N[J]));
    }
    for (int J = 0; J < 2; ++J)
      if (!Ok[J]) Failed(Id[J], Err[J]);
    if (!fKeepOpen)
      for (int J = 0; J < 2; ++J) fFds[Id[J]].reset();
    if (Ok[0] && Ok[1] && !Differ) {
      fBuckets.push_back({Len[0], 0, false, nullptr, Id[0], 0, {Id[0], Id[1]}});
      return;
    }
    std::vector<int> Good;
    for (int J = 0; J < 2; ++J)
      if (Ok[J]) Good.push_back(J);
    if (Good.size() == 2) {
      const bool BFirst = Crc[0] != Crc[1] ? Crc[1] < Crc[0] : (Len[0] != Len[1] ? Len[1] < Len[0] : Order > 0);
      if (BFirst) std::swap(Good[0], Good[1]);
    }
    for (int J : Good) fBuckets.push_back({Len[J], Crc[J], true, nullptr, Id[J], 0, {Id[J]}});
  }

  // Three files or more: the block of each is read whole and put with the bucket of equal bytes.
  void CompareMany(const TTask& T) {
    if (fKeepOpen && fBlock > fLimits.Piece && SameBlocks(T)) return;
    TBucketIndex BucketOf;  // filled once there are many buckets
    char* Cur = fPool.Get();
    for (std::size_t K : T.Idx) {
      if (fBad[K]) continue;
      const std::int64_t N = ReadBlock(K, Cur, T.Offset);
      if (N < 0) continue;
      TMemberBlock Mb{Cur, N};
      if (TBucket* Found = FindBucket(Mb, BucketOf, T.Offset)) {
        Found->Idx.push_back(K);
        continue;
      }
      AddBucket(K, Mb, Cur, BucketOf);
    }
    fPool.Put(Cur);
    if (fBuckets.size() > 1) OrderBuckets(T.Offset);
  }

  // Whether all members of T have the same block, read side by side in pieces: then T is one bucket, as the
  // whole blocks would have made it, and no block is held. Anything else (a difference, an error, a file that
  // ends early) leaves no bucket, and the whole blocks are read to sort it out; what was read so far is still
  // in the cache then. The files stay open between pieces, so they are compared this way only when kept open.
  bool SameBlocks(const TTask& T) {
    const std::size_t Piece = fLimits.Piece;
    char* First = PieceBuffer(0, Piece);
    char* Cur = PieceBuffer(1, Piece);
    for (std::size_t K : T.Idx)
      if (fBad[K] || Open(K).Get() < 0) return false;
    std::int64_t Len = 0;
    for (std::size_t Done = 0; Done < fBlock; Done += Piece) {
      const std::size_t Want = std::min(Piece, fBlock - Done);
      const std::int64_t At = T.Offset + static_cast<std::int64_t>(Done);
      TReadFile& F0 = *fFds[T.Idx.front()];
      const std::int64_t N = F0.Read(First, Want, At);
      if (N < 0) return false;
      for (std::size_t J = 1; J < T.Idx.size(); ++J) {
        TReadFile& F = *fFds[T.Idx[J]];
        if (F.Read(Cur, Want, At) != N ||
            std::memcmp(First, Cur, static_cast<std::size_t>(N)) != 0)
          return false;
      }
      Len += N;
      if (N < static_cast<std::int64_t>(Want)) break;
    }
    fBuckets.push_back({Len, 0, false, nullptr, T.Idx.front(), 0, T.Idx});
    return true;
  }

  // The block of member K at Offset into Into; -1 when it cannot be read (reported).
  std::int64_t ReadBlock(std::size_t K, char* Into, std::int64_t Offset) {
    TReadFile& F = Open(K);
    std::int64_t N = -1;
    int Err = 0;
    if (F.Get() < 0) {
      Err = F.Error();
    } else {
      N = F.Read(Into, fBlock, Offset);
      if (N < 0) Err = errno;
    }
    if (!fKeepOpen) fFds[K].reset();
    if (N < 0) Failed(K, Err);
    return N;
  }

  bool SameBlock(TBucket& B, TMemberBlock& Mb, std::int64_t Offset) {
    if (B.Len != Mb.Len) return false;
    if (!B.Data) {
      if (BucketCrc(B) != Mb.Checksum()) return false;
      if (!fScratch) fScratch = fPool.Get();
    }
    const char* D = BytesOf(B, Offset, fScratch);
    return D && std::memcmp(D, Mb.Data, static_cast<std::size_t>(Mb.Len)) == 0;
  }

  TBucket* FindBucket(TMemberBlock& Mb, TBucketIndex& BucketOf, std::int64_t Offset) {
    if (fBuckets.size() < ManyBuckets) {
      for (TBucket& B : fBuckets)
        if (SameBlock(B, Mb, Offset)) return &B;
      return nullptr;
    }
    if (BucketOf.empty())
      for (std::size_t I = 0; I < fBuckets.size(); ++I) BucketOf.emplace(KeyOf(fBuckets[I].Len, BucketCrc(fBuckets[I])), I);
    for (auto [It, End] = BucketOf.equal_range(KeyOf(Mb.Len, Mb.Checksum())); It != End; ++It)
      if (SameBlock(fBuckets[It->second], Mb, Offset)) return &fBuckets[It->second];
    return nullptr;
  }

  // Whether a new distinct block may be kept: every reader keeps one block on its own (enough for the common
  // case of equal files); more come out of a budget shared by all readers. 0 when it may not.
  std::uint8_t HoldBlock() {
    if (fLocalKept < 1) {
      ++fLocalKept;
      return 1;
    }
    const auto Block = static_cast<std::int64_t>(fBlock);
    if (KeptBlockBytes.fetch_add(Block) + Block <= fLimits.KeptBudget) return 2;
    KeptBlockBytes.fetch_sub(Block);
    return 0;
  }

  // A new bucket for member K's block (in Cur); a kept block takes Cur over, and a fresh buffer replaces it.
  void AddBucket(std::size_t K, TMemberBlock& Mb, char*& Cur, TBucketIndex& BucketOf) {
    fBuckets.push_back({Mb.Len, 0, false, nullptr, K, 0, {K}});
    const std::uint8_t Held = HoldBlock();
    TBucket& NewB = fBuckets.back();
    if (Held != 0) {
      NewB.Data = Cur;
      NewB.Held = Held;
      Cur = fPool.Get();
    } else {
      // Bytes that are not kept are known by their checksum.
      NewB.Crc = Mb.Checksum();
      NewB.HaveCrc = true;
    }
    if (Mb.HaveCrc && !NewB.HaveCrc) {
      NewB.Crc = Mb.Crc;
      NewB.HaveCrc = true;
    }
    if (!BucketOf.empty()) BucketOf.emplace(KeyOf(Mb.Len, BucketCrc(NewB)), fBuckets.size() - 1);
  }

  // Orders the buckets by checksum, length and bytes. Different blocks with the same checksum and length are
  // ordered by their bytes; blocks that were not kept are read back for that first, so the order cannot change
  // while sorting (bytes that cannot be read back count as zeros: that only orders the already settled buckets).
  void OrderBuckets(std::int64_t Offset) {
    for (TBucket& B : fBuckets) BucketCrc(B);
    std::unordered_map<std::uint64_t, int> Seen;
    for (const TBucket& B : fBuckets) ++Seen[KeyOf(B.Len, B.Crc)];
    for (TBucket& B : fBuckets)
      if (!B.Data && Seen[KeyOf(B.Len, B.Crc)] > 1) {
        char* Buf = fPool.Get();
        if (!BytesOf(B, Offset, Buf)) std::memset(Buf, 0, static_cast<std::size_t>(B.Len));
        B.Data = Buf;
        B.Held = 3;
      }
    std::sort(fBuckets.begin(), fBuckets.end(), [](const TBucket& A, const TBucket& B) {
      if (A.Crc != B.Crc) return A.Crc < B.Crc;
      if (A.Len != B.Len) return A.Len < B.Len;
      return std::memcmp(A.Data, B.Data, static_cast<std::size_t>(A.Len)) < 0;
    });
  }

  // Frees the buckets' blocks; a bucket of one file (or at the end of its files) is a class, the others go on
  // from the end of their block. Depth first, in order, so class numbers follow the content order.
  void SettleBuckets(const TTask& T, std::vector<TTask>& Stack) {
    std::vector<TTask> Next;
    for (TBucket& B : fBuckets) {
      fPool.Put(B.Data);
      if (B.Held == 1) --fLocalKept;
      if (B.Held == 2) KeptBlockBytes.fetch_sub(static_cast<std::int64_t>(fBlock));
      B.Data = nullptr;
      B.Held = 0;
      if (B.Idx.size() == 1 || B.Len == 0) {
        const std::uint64_t C = ++fNextClass;
        for (std::size_t K : B.Idx) {
          fClassOf[fMembers[K]] = C;
          if (!fKeepOpen || B.Idx.size() == 1) fFds[K].reset();
        }
        continue;
      }
      Next.push_back({std::move(B.Idx), T.Offset + B.Len});
    }
    // Several parts with much left to read go to other readers, each with the numbers it can use at most
    // (one per file) taken in order now: the same order as numbering them one after another here.
    if (fShare && Next.size() > 1 &&
        fMembers[Next.front().Idx.front()]->Size - Next.front().Offset >= fLimits.ShareMinBytes) {
      for (TTask& N : Next) {
        std::vector<PFileItem> Files;
        for (std::size_t K : N.Idx) {
          Files.push_back(fMembers[K]);
          fFds[K].reset();
        }
        const std::uint64_t From = fNextClass;
        fNextClass += Files.size();
        (*fShare)(std::move(Files), From, N.Offset, fBlock);
      }
      return;
    }
    // Numbers are handed out as classes are settled; any fixed numbering gives a consistent order.
    for (auto It = Next.rbegin(); It != Next.rend(); ++It) Stack.push_back(std::move(*It));
  }

  std::span<const PFileItem> fMembers;
  std::unordered_map<PFileItem, std::uint64_t>& fClassOf;
  std::uint64_t& fNextClass;
  std::vector<std::pair<PFileItem, int>>& fErrors;
  const std::atomic<bool>& fCancel;
  const TByteCompareLimits& fLimits;
  const std::size_t fBlock;
  const std::int64_t fStartOffset;
  const TShareWork* fShare;
  const bool fKeepOpen;
  TBlockPool& fPool;
  int fLocalKept = 0;  // blocks kept by this reader on its own
  std::vector<std::unique_ptr<TReadFile>> fFds;
  std::vector<char> fBad;
  std::vector<TBucket> fBuckets;
  char* fScratch = nullptr;  // where the bytes of a block that was not kept are read back
};

}  // namespace

std::size_t ClassBlock(std::size_t M) {
  const TByteCompareLimits& Limits = ByteCompareLimits;
  return std::clamp<std::size_t>(Limits.ClassMemory / std::max<std::size_t>(M, 1), Limits.MinBlock, Limits.MaxBlock);
}

void CompareClassContents(std::span<const PFileItem> Members, std::unordered_map<PFileItem, std::uint64_t>& ClassOf,
                          std::uint64_t& NextClass, std::vector<std::pair<PFileItem, int>>& Errors,
                          const std::atomic<bool>& Cancel, std::size_t Block, std::int64_t StartOffset,
                          const TShareWork* Share) {
  TClassComparison(Members, ClassOf, NextClass, Errors, Cancel, Block, StartOffset, Share).Run();
}

void ReleaseThreadBlocks() { ThreadBlockPool().Reset(0); }

}  // namespace twinlark::engine_detail
