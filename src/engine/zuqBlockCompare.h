#pragma once
// The byte-by-byte comparison of the files of one size class: all files of the class are read together,
// block by block, so each file is read at most once and stops being read at the first block where no other
// file agrees with it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/zuqScanEngineX.h"

namespace twinlark::engine_detail {

// Memory limits of the byte-by-byte comparer. Tests lower them so that small trees take the paths of large ones.
struct TByteCompareLimits {
  std::size_t ClassMemory = 64u << 20;  // read buffers of one size class, shared out among its files
  std::size_t MinBlock = 16384;
  std::size_t MaxBlock = 1u << 20;
  std::int64_t KeptBudget = 8ll << 20;  // blocks kept by all readers together, beyond one each
};
extern TByteCompareLimits ByteCompareLimits;

// Every file of Members gets a class number in ClassOf (counting on from NextClass); files of one class have
// equal contents, and the numbers order the classes by the checksum of the first differing block (then by its
// bytes). Unreadable files get no number and go into Errors with their error code. A stop leaves the
// unfinished files without a number.
void CompareClassContents(std::span<const PFileItem> Members, std::unordered_map<PFileItem, std::uint64_t>& ClassOf,
                          std::uint64_t& NextClass, std::vector<std::pair<PFileItem, int>>& Errors);

// Frees the block buffers the calling thread keeps for its next class.
void ReleaseThreadBlocks();

}  // namespace twinlark::engine_detail
