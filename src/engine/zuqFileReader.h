#pragma once
// Reading user files for the comparers: an open file that is never anything but a regular file, positioned
// reads that survive interruptions, the reading threads' own buffers, and the two checksums of an item (the
// short one over the first 65,521 bytes, the full one continuing from it) with the strong content sum taken in
// the same read.
#include <QByteArray>

#include <atomic>

#include <cstddef>
#include <cstdint>

#include "engine/zuqFileItem.h"
#include "platform/zuqFd.h"

namespace twinlark::engine_detail {

std::uint32_t CrcOf(std::uint32_t Crc, const void* Data, std::size_t Len);

// A user file open for reading (closed when it goes). Sequential marks a file that will be read to its end
// (read-ahead helps); a single short read gains nothing from the hint, so it is left out there, and so is a
// file no longer than the read-ahead every file gets.
class TReadFile {
 public:
  explicit TReadFile(const QByteArray& Name, bool Sequential = false);
  // An item's file: relative to its folder where the scan holds the folder open, else by its path.
  // CheckByReads leaves out asking the file for its type and length at the open (a call per file): the length
  // the walk saw is taken as known, and Read checks every read against it instead (see there).
  explicit TReadFile(PFileItem Item, bool Sequential = false, bool CheckByReads = false);
  int Get() const { return fFd.Get(); }
  int Error() const { return fErr; }
  // The length when the file was opened (or, until a read disagrees, the length the walk saw when checked by
  // reads): a short read that reaches it is the end of the file, so no further read is needed to learn that.
  std::int64_t Size() const { return fSize; }
  // Whether the file is known to be a regular file of length Size().
  bool Checked() const { return fChecked; }
  // Up to Len bytes at Offset, as ReadAt. A file checked by reads is asked for its type and length as soon as a
  // read disagrees with the length taken as known (it fails, ends before it or goes past it; a read that
  // should end the file asks for a byte more than its length for that): anything but a regular file then fails
  // the read with ErrNotRegularFile in errno, and a regular file that changed gives its bytes and its real
  // length from then on. So a pipe, socket or folder put in a file's place is never taken for its contents.
  std::int64_t Read(char* Buf, std::size_t Len, std::int64_t Offset);

 private:
  void Advise(bool Sequential);
  twinlark::platform::TUniqueFd fFd;
  int fErr = 0;
  std::int64_t fSize = -1;
  bool fChecked = true;
  int fCheckErr = 0;  // what the check found wrong: every later read fails with it
};

// Reads up to Len bytes at Offset; -1 with errno on failure. KnownEnd (the file's length, or -1) saves the
// read that would only return nothing at the end.
std::int64_t ReadAt(int Fd, char* Buf, std::size_t Len, std::int64_t Offset, std::int64_t KnownEnd = -1);

// Counts what the calling thread reads through ReadAt into Into while it lives (nested counters take turns).
// The count goes over in pieces of a few MiB and the rest at the end, so readers do not meet on one shared
// counter at every block.
class TCountReads {
 public:
  explicit TCountReads(std::atomic<std::int64_t>& Into);
  ~TCountReads();
  TCountReads(const TCountReads&) = delete;
  TCountReads& operator=(const TCountReads&) = delete;

 private:
  std::atomic<std::int64_t>* fPrevious;
};

// A reading thread's buffer, kept for the thread's life and never cleared (every byte used is read first).
char* ThreadBuffer(std::size_t Len);

// Small buffers of a reading thread for comparing two files piece by piece (Which is 0, 1 or 2).
char* PieceBuffer(int Which, std::size_t Len);

enum TReadResult { rrOk, rrError, rrCancelled };

// A 128-bit sum of a file's content (XXH3) that confirms a CRC-32 match: a CRC-32 is easily forged and, among
// many files of one size, collides by chance. Its seed is drawn at random for each run, so no pair of files
// can be prepared to collide; sums of different seeds never meet.
struct TContentSum {
  std::uint64_t Low = 0, High = 0;
  friend bool operator==(const TContentSum&, const TContentSum&) = default;
  friend auto operator<=>(const TContentSum&, const TContentSum&) = default;
};

// A seed for one run's content sums, from the system's random source.
std::uint64_t NewContentSeed();

// The content sum of Len bytes with Seed.
TContentSum ContentSumOf(const void* Data, std::size_t Len, std::uint64_t Seed);

// The short checksum of an item; also the full one when the file was read whole (a file of up to 256 KiB is
// read whole at once). With Sum, the content sum of what was read: the whole content when the full checksum
// is known, else the sum of the first 65,521 bytes that HashFull continues from.
TReadResult HashShort(PFileItem Item, int& Err, TContentSum* Sum = nullptr, std::uint64_t Seed = 0);

// The full checksum, continuing from the short one (the first 65,521 bytes are not read again); rrCancelled
// once Cancel (the run's stop flag) is set. With Sum, the content sum of the whole content; Sum must hold what
// HashShort left there when the short checksum is already known.
TReadResult HashFull(PFileItem Item, int& Err, const std::atomic<bool>& Cancel, TContentSum* Sum = nullptr,
                     std::uint64_t Seed = 0);

}  // namespace twinlark::engine_detail
