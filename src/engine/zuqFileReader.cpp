#include "engine/zuqFileReader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <QRandomGenerator>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__)
// The library picks the widest vector unit of the processor at run time.
#include <xxh_x86dispatch.h>
#endif

#include "core/zuqCrc32.h"
#include "platform/zuqFileOpen.h"

namespace twinlark::engine_detail {

namespace plat = twinlark::platform;

std::uint32_t CrcOf(std::uint32_t Crc, const void* Data, std::size_t Len) {
  return twinlark::core::Crc32(Crc, Data, Len);
}

std::uint64_t NewContentSeed() { return QRandomGenerator::system()->generate64(); }

TContentSum ContentSumOf(const void* Data, std::size_t Len, std::uint64_t Seed) {
  const XXH128_hash_t H = XXH3_128bits_withSeed(Data, Len, Seed);
  return {H.low64, H.high64};
}

// Every open file is read ahead by up to this much (the system's default window); only a longer file gains from
// the hint that it will be read to its end.
constexpr std::int64_t PlainReadAhead = 128 << 10;

// Never blocks and never reads anything but a regular file: the name may have been replaced by a FIFO or a
// device since the walk.
TReadFile::TReadFile(const QByteArray& Name, bool Sequential) {
  fFd.Reset(plat::OpenRegularForReading(Name, fErr, true, &fSize));
  Advise(Sequential);
}

TReadFile::TReadFile(PFileItem Item, bool Sequential, bool CheckByReads) {
  const int Dir = Item->Path.Handle();
  if (CheckByReads && Item->Size >= 0) {
    fFd.Reset(Dir >= 0 ? plat::OpenForReadingAt(Dir, Item->NativeFileName(), fErr, true)
                       : plat::OpenForReading(Item->NativeFullName(), fErr, true));
    fSize = Item->Size;
    fChecked = false;
  } else {
    fFd.Reset(Dir >= 0 ? plat::OpenRegularForReadingAt(Dir, Item->NativeFileName(), fErr, true, &fSize)
                       : plat::OpenRegularForReading(Item->NativeFullName(), fErr, true, &fSize));
  }
  Advise(Sequential);
}

std::int64_t TReadFile::Read(char* Buf, std::size_t Len, std::int64_t Offset) {
  if (fCheckErr != 0) {
    errno = fCheckErr;
    return -1;
  }
  const std::int64_t N = ReadAt(fFd.Get(), Buf, Len, Offset, fSize);
  if (fChecked) return N;
  if (N >= 0 && Offset + N <= fSize && (N == static_cast<std::int64_t>(Len) || Offset + N == fSize)) return N;
  const int ReadErr = errno;
  fChecked = true;
  fCheckErr = plat::CheckRegular(fFd.Get(), &fSize);
  errno = fCheckErr != 0 ? fCheckErr : ReadErr;
  return fCheckErr != 0 ? -1 : N;
}

void TReadFile::Advise(bool Sequential) {
  if (fFd.Valid() && Sequential && fSize > PlainReadAhead) ::posix_fadvise(fFd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

namespace {

// The calling thread's counter of bytes read and what it has not handed over yet.
struct TThreadReads {
  std::atomic<std::int64_t>* Into = nullptr;
  std::int64_t Pending = 0;
  void HandOver() {
    if (Into && Pending > 0) Into->fetch_add(Pending, std::memory_order_relaxed);
    Pending = 0;
  }
};
thread_local TThreadReads ThreadReads;
constexpr std::int64_t ReadsHandedOverAt = 4 << 20;

}  // namespace

TCountReads::TCountReads(std::atomic<std::int64_t>& Into) : fPrevious(ThreadReads.Into) {
  ThreadReads.HandOver();
  ThreadReads.Into = &Into;
}

TCountReads::~TCountReads() {
  ThreadReads.HandOver();
  ThreadReads.Into = fPrevious;
}

std::int64_t ReadAt(int Fd, char* Buf, std::size_t Len, std::int64_t Offset, std::int64_t KnownEnd) {
  std::size_t Done = 0;
  while (Done < Len) {
    const ssize_t N = ::pread(Fd, Buf + Done, Len - Done, static_cast<off_t>(Offset) + static_cast<off_t>(Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (N == 0) break;
    Done += static_cast<std::size_t>(N);
    if (KnownEnd >= 0 && Done < Len && Offset + static_cast<std::int64_t>(Done) >= KnownEnd) break;
  }
  TThreadReads& R = ThreadReads;
  if (R.Into) {
    R.Pending += static_cast<std::int64_t>(Done);
    if (R.Pending >= ReadsHandedOverAt) R.HandOver();
  }
  return static_cast<std::int64_t>(Done);
}

char* ThreadBuffer(std::size_t Len) {
  thread_local std::unique_ptr<char[]> Buf;
  thread_local std::size_t Have = 0;
  if (Have < Len) {
    Buf.reset(new char[Len]);
    Have = Len;
  }
  return Buf.get();
}

char* PieceBuffer(int Which, std::size_t Len) {
  thread_local std::unique_ptr<char[]> Bufs[3];
  thread_local std::size_t Have[3] = {0, 0, 0};
  if (Have[Which] < Len) {
    Bufs[Which].reset(new char[Len]);
    Have[Which] = Len;
  }
  return Bufs[Which].get();
}

// Files up to this size are read whole at the first look: one read gives the short and the full checksum, and
// a second open and seek later would cost more than the extra bytes when the cache is cold.
constexpr std::int64_t WholeReadSize = 256 << 10;

TReadResult HashShort(PFileItem Item, int& Err, TContentSum* Sum, std::uint64_t Seed) {
  // A file read whole here is checked by that read instead of a question at the open: it asks for a byte more
  // than the length the walk saw, and getting just that length confirms the file is still what the walk saw.
  const bool ByRead = Item->Size > 0 && Item->Size < WholeReadSize;
  TReadFile F(Item, false, ByRead);
  if (F.Get() < 0) {
    Err = F.Error();
    return rrError;
  }
  char* Buf = ThreadBuffer(WholeReadSize);
  std::int64_t N = -1;
  bool Whole = false;
  if (!F.Checked()) {
    N = F.Read(Buf, static_cast<std::size_t>(Item->Size) + 1, 0);
    if (N < 0) {
      Err = errno;
      return rrError;
    }
    Whole = !F.Checked();
  }
  if (!Whole) {
    // Changed since the walk (the read above found out), or too long to read whole.
    Whole = Item->Size > ShortCrcBlock && Item->Size <= WholeReadSize && F.Size() == Item->Size;
    const std::int64_t Want = Whole ? Item->Size : ShortCrcBlock;
    N = F.Read(Buf, static_cast<std::size_t>(Want), 0);
    if (N < 0) {
      Err = errno;
      return rrError;
    }
  }
  const std::int64_t Short = std::min<std::int64_t>(N, ShortCrcBlock);
  const std::uint32_t Crc = CrcOf(0, Buf, static_cast<std::size_t>(Short));
  Item->ShortCRC32 = Crc;
  Item->ShortCRC32Valid = true;
  const bool Full = N == Item->Size && (Whole || N == Short);
  if (Full) {
    Item->CRC32 = N == Short ? Crc : CrcOf(Crc, Buf + Short, static_cast<std::size_t>(N - Short));
    Item->CRC32Valid = true;
  }
  if (Sum) *Sum = ContentSumOf(Buf, static_cast<std::size_t>(Full ? N : Short), Seed);
  return rrOk;
}

TReadResult HashFull(PFileItem Item, int& Err, const std::atomic<bool>& Cancel, TContentSum* Sum,
                     std::uint64_t Seed) {
  if (!Item->ShortCRC32Valid) {
    const TReadResult R = HashShort(Item, Err, Sum, Seed);
    if (R != rrOk || Item->CRC32Valid) return R;
  }
  TReadFile F(Item, true);
  if (F.Get() < 0) {
    Err = F.Error();
    return rrError;
  }
  // A block this size is still in the processor's cache when the two sums run over it after the read; larger
  // blocks were slower and each reading thread would keep their pages for the rest of the run.
  constexpr std::size_t Block = WholeReadSize;
  char* Buf = ThreadBuffer(Block);
  std::uint32_t Crc = Item->ShortCRC32;
  std::int64_t Offset = ShortCrcBlock;
  // The sum goes on from the first block's sum (its 16 bytes), so those bytes need no second read either.
  XXH3_state_t State;
  if (Sum) {
    XXH3_128bits_reset_withSeed(&State, Seed);
    XXH128_canonical_t First;
    XXH128_canonicalFromHash(&First, XXH128_hash_t{Sum->Low, Sum->High});
    XXH3_128bits_update(&State, &First, sizeof First);
  }
  for (;;) {
    if (Cancel.load(std::memory_order_relaxed)) return rrCancelled;
    const std::int64_t N = ReadAt(F.Get(), Buf, Block, Offset, F.Size());
    if (N < 0) {
      Err = errno;
      return rrError;
    }
    if (N == 0) break;
    Crc = CrcOf(Crc, Buf, static_cast<std::size_t>(N));
    if (Sum) XXH3_128bits_update(&State, Buf, static_cast<std::size_t>(N));
    Offset += N;
    // A short block that reaches the length seen at opening is the end; no empty read is needed to see it.
    if (N < static_cast<std::int64_t>(Block) && Offset >= F.Size()) break;
  }
  Item->CRC32 = Crc;
  Item->CRC32Valid = true;
  if (Sum) {
    const XXH128_hash_t H = XXH3_128bits_digest(&State);
    *Sum = {H.low64, H.high64};
  }
  return rrOk;
}

}  // namespace twinlark::engine_detail
