/*
 * Prints the small files of a large size class and orders and groups them from those prints as the
 * block-by-block comparison would. PrintFile reads a file whole and records each block's two
 * checksums and length, up to the first short block. SortByPrints orders members by those records
 * and fails where only bytes could decide. SettleByPrints cuts the sorted range into classes depth
 * first, and SameWholeContents rereads files whose prints agree to confirm their bytes.
 */
#include "engine/zuqBlockPrints.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/zuqCrc32.h"
#include "engine/zuqBlockCompare.h"
#include "engine/zuqFileReader.h"

namespace twinlark::engine_detail {

void PrintFile(PFileItem Item, std::size_t Block, TFilePrint& P) {
  TReadFile F(Item);
  if (F.Get() < 0) {
    P.Err = F.Error();
    return;
  }
  // A file grown past PrintMaxSize returns with neither Ok nor Err, so the caller can tell it from
  // an unreadable one.
  const std::int64_t Len = std::max<std::int64_t>(F.Size(), 0);
  if (Len > ByteCompareLimits.PrintMaxSize) return;
  char* Buf = ThreadBuffer(std::max<std::size_t>(static_cast<std::size_t>(Len), 1u << 20));
  const std::int64_t N = ReadAt(F.Get(), Buf, static_cast<std::size_t>(Len), 0, F.Size());
  if (N < 0) {
    P.Err = errno;
    return;
  }
  P.Blocks.reserve(static_cast<std::size_t>(N) / Block + 1);
  // Blocks are cut as the comparison reads them: with Block 16384, 40000 bytes give 16384, 16384
  // and 7232, while 32768 bytes give a third, empty block, so each print ends with exactly one
  // short block.
  for (std::int64_t Off = 0;; Off += static_cast<std::int64_t>(Block)) {
    const auto L = static_cast<std::size_t>(std::clamp<std::int64_t>(N - Off, 0, static_cast<std::int64_t>(Block)));
    P.Blocks.push_back({CrcOf(0, Buf + Off, L), twinlark::core::Crc32C(0, Buf + Off, L), static_cast<std::uint32_t>(L)});
    if (L < Block) break;
  }
  P.Ok = true;
}

bool SortByPrints(const std::vector<TFilePrint>& Prints, std::vector<std::size_t>& Idx) {
  // A stable sort keeps the incoming order among files whose prints are equal throughout.
  std::stable_sort(Idx.begin(), Idx.end(), [&](std::size_t A, std::size_t B) {
    const auto& X = Prints[A].Blocks;
    const auto& Y = Prints[B].Blocks;
    for (std::size_t K = 0; K < std::min(X.size(), Y.size()); ++K) {
      if (X[K].Crc != Y[K].Crc) return X[K].Crc < Y[K].Crc;
      if (X[K].Len != Y[K].Len) return X[K].Len < Y[K].Len;
    }
    return X.size() < Y.size();
  });
  // Files that agree in the checksums of their first blocks share those blocks' place in the order; their
  // bytes must agree there as well. Neighbours suffice: files sharing a prefix of checksums lie together.
  for (std::size_t K = 1; K < Idx.size(); ++K) {
    const auto& X = Prints[Idx[K - 1]].Blocks;
    const auto& Y = Prints[Idx[K]].Blocks;
    for (std::size_t J = 0; J < std::min(X.size(), Y.size()); ++J) {
      if (X[J].Crc != Y[J].Crc || X[J].Len != Y[J].Len) break;
      if (X[J].Check != Y[J].Check) return false;
    }
  }
  return true;
}

void SettleByPrints(const std::vector<TFilePrint>& Prints, const std::vector<std::size_t>& Idx, std::size_t S,
                    std::size_t E, std::size_t Level, std::vector<std::pair<std::size_t, std::size_t>>& Out) {
  using TKey = std::pair<std::uint32_t, std::uint32_t>;
  // Keys are compared per level only within [S, E), which the sort has already grouped by every
  // earlier block.
  const auto Key = [&](std::size_t R) {
    const auto& B = Prints[Idx[R]].Blocks;
    // Past its last block a file reads nothing: an empty block, whose checksum is 0.
    return Level < B.size() ? TKey{B[Level].Crc, B[Level].Len} : TKey{0, 0};
  };
  std::vector<std::pair<std::size_t, std::size_t>> Parts;
  for (std::size_t A = S; A < E;) {
    std::size_t B = A + 1;
    while (B < E && Key(B) == Key(A)) ++B;
    Parts.emplace_back(A, B);
    A = B;
  }
  const auto Settled = [&](const std::pair<std::size_t, std::size_t>& P) {
    // A part is settled when it holds one file or its block has length 0, that is, all its files
    // have ended. For keys A, A, B at a level, B is output first, and then A, A is split at the
    // next level.
    return P.second - P.first == 1 || Key(P.first).second == 0;
  };
  for (const auto& P : Parts)
    if (Settled(P)) Out.push_back(P);
  for (const auto& P : Parts)
    if (!Settled(P)) SettleByPrints(Prints, Idx, P.first, P.second, Level + 1, Out);
}

bool SameWholeContents(std::span<const PFileItem> Members) {
  // The second buffer is thread-local and is replaced only when PrintMaxSize grows beyond what it
  // holds.
  thread_local std::unique_ptr<char[]> Other;
  thread_local std::size_t OtherHave = 0;
  const auto Max = static_cast<std::size_t>(ByteCompareLimits.PrintMaxSize);
  char* First = ThreadBuffer(std::max<std::size_t>(Max, 1u << 20));
  if (OtherHave < Max) {
    Other.reset(new char[Max]);
    OtherHave = Max;
  }
  std::int64_t FirstLen = -1;
  for (const PFileItem I : Members) {
    TReadFile F(I);
    if (F.Get() < 0 || F.Size() > ByteCompareLimits.PrintMaxSize) return false;
    char* Buf = FirstLen < 0 ? First : Other.get();
    // The first file goes into the thread buffer and each later one into Other, so only two files
    // are in memory at once.
    const std::int64_t N = ReadAt(F.Get(), Buf, static_cast<std::size_t>(F.Size()), 0, F.Size());
    if (N != F.Size()) return false;
    if (FirstLen < 0)
      FirstLen = N;
    else if (N != FirstLen || std::memcmp(First, Buf, static_cast<std::size_t>(N)) != 0)
      return false;
  }
  return true;
}

}  // namespace twinlark::engine_detail
