#pragma once
// The byte-by-byte comparison of the files of one size class: all files of the class are read together,
// block by block, so each file is read at most once and stops being read at the first block where no other
// file agrees with it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/zuqFileItem.h"

namespace twinlark::engine_detail {

// Memory limits of the byte-by-byte comparer. Tests lower them so that small trees take the paths of large ones.
struct TByteCompareLimits {
  std::size_t ClassMemory = 64u << 20;  // read buffers of one size class, shared out among its files
  std::size_t MinBlock = 16384;
  std::size_t MaxBlock = 1u << 20;
  // Files are compared side by side in pieces of at most this size: two files always, more files as long as
  // they all agree (a reader then holds two pieces instead of a block per distinct block).
  std::size_t Piece = 64u << 10;
  std::int64_t KeptBudget = 1ll << 20;  // blocks kept by all readers together, beyond one each
  // Classes of at least this many files no larger than PrintMaxSize are read once per file, by all readers
  // together, and only files whose blocks all agree are compared again (see zuqBlockPrints.h).
  std::size_t PrintMinFiles = 257;
  std::int64_t PrintMaxSize = 1 << 20;
  // Parts of a class that still have at least this many bytes to compare are handed to other readers.
  std::int64_t ShareMinBytes = 8ll << 20;
};
extern TByteCompareLimits ByteCompareLimits;

// The block of a class of M files: the unit in which their contents are compared, and so ordered.
std::size_t ClassBlock(std::size_t M);

// Hands a part of a class (its files, the number before its first class number, the offset it goes on from,
// the class's block) to another reader.
using TShareWork =
    std::function<void(std::vector<PFileItem>&& Files, std::uint64_t Base, std::int64_t Offset, std::size_t Block)>;

// Every file of Members gets a class number in ClassOf (counting on from NextClass); files of one class have
// equal contents, and the numbers order the classes by the checksum of the first differing block (then by its
// bytes). Unreadable files get no number and go into Errors with their error code. A stop (Cancel, the run's
// stop flag) leaves the unfinished files without a number.
// Block (when not 0) is the block of the class that Members are part of, so they are ordered as in it; the
// comparison starts at StartOffset, below which Members are known to agree. With Share, parts of the class
// with much left to read are handed out, so that all readers work on a class of a few large files.
void CompareClassContents(std::span<const PFileItem> Members, std::unordered_map<PFileItem, std::uint64_t>& ClassOf,
                          std::uint64_t& NextClass, std::vector<std::pair<PFileItem, int>>& Errors,
                          const std::atomic<bool>& Cancel, std::size_t Block = 0, std::int64_t StartOffset = 0,
                          const TShareWork* Share = nullptr);

// Frees the block buffers the calling thread keeps for its next class.
void ReleaseThreadBlocks();

}  // namespace twinlark::engine_detail
