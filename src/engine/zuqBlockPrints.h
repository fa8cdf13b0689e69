#pragma once
// Block prints: what one whole read of a small file tells about each of its blocks (their two checksums and
// lengths). A large class of small same-size files is ordered from its files' prints as the block-by-block
// comparison would order it, so every file is read once, by all readers together, instead of once per block
// by one reader; only files whose prints all agree are read again, to compare their bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/zuqFileItem.h"

namespace twinlark::engine_detail {

struct TBlockPrint {
  std::uint32_t Crc;    // CRC-32 of the block: the comparison's order
  std::uint32_t Check;  // CRC-32C of the block: tells apart blocks whose CRC-32 agree
  std::uint32_t Len;
};

struct TFilePrint {
  std::vector<TBlockPrint> Blocks;  // up to and with the first short (possibly empty) block, as they are read
  int Err = 0;
  bool Ok = false;  // not Ok and no Err: not printed (stopped, or grown past the largest size read whole)
};

// Reads Item whole (at most ByteCompareLimits.PrintMaxSize bytes) and prints its blocks of Block bytes.
void PrintFile(PFileItem Item, std::size_t Block, TFilePrint& Print);

// Orders the printed members of a class (indexes into Prints) as the block-by-block comparison orders their
// contents: by each block's checksum, then its length, block after block. False when two files' blocks agree
// in CRC-32 but not in CRC-32C where the order is still open: only their bytes can order them then.
bool SortByPrints(const std::vector<TFilePrint>& Prints, std::vector<std::size_t>& Idx);

// The sets of sorted members [S, E) of Idx that agree from Level on, in the order the block-by-block
// comparison settles them: at each block, first every part that is settled there (a single file, or files
// that all ended), then the other parts one after another, depth first.
void SettleByPrints(const std::vector<TFilePrint>& Prints, const std::vector<std::size_t>& Idx, std::size_t S,
                    std::size_t E, std::size_t Level, std::vector<std::pair<std::size_t, std::size_t>>& Out);

// Files whose prints all agree hold equal bytes but for checksum twins: one whole read of each, compared with
// the first, settles them. False for anything else (twins, a file changed or unreadable since it was
// printed): those go the long way, which also reports what cannot be read.
bool SameWholeContents(std::span<const PFileItem> Members);

}  // namespace twinlark::engine_detail
