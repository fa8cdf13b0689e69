#pragma once
// The checksums of files read before, kept in a SQLite file in the user's cache folder, so that a second scan
// of an unchanged tree reads no file's bytes to learn its checksums. A file is known by the identity of its
// volume (the file system's UUID, which holds across boots, mount points and machines), its inode, size and
// both times to the nanosecond; an entry answers only while all of them are the ones it had when it was read.
// A volume whose times may not show a write (FAT, FUSE, network: see TVolumeId) is never answered from here.
// The cache only spares reads: a file it answers for is still compared as the mode says where a group is
// confirmed by content, and the actions check each file against what the scan saw, never against this.
// A cache that cannot be opened or written leaves the scan reading every file.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/zuqFileItem.h"
#include "engine/zuqFileReader.h"
#include "platform/zuqVolumeId.h"

struct sqlite3;
struct sqlite3_stmt;

namespace twinlark::engine_detail {

// "$XDG_CACHE_HOME/Twinlark/checksums.sqlite" (~/.cache when unset); empty (no cache) when the environment
// variable TWINLARK_CHECKSUM_CACHE is "off".
QString ChecksumCachePath();
// Empties the cache at Path (the file is removed; it is made anew at the next scan). False with Error when it
// could not be removed.
bool ClearChecksumCache(const QString& Path, QString* Error = nullptr);

// What is kept of one file.
struct TCachedSums {
  std::uint32_t ShortCrc = 0;
  std::uint32_t Crc = 0;  // meaningful when Full
  bool Full = false;      // Crc and Sum are of the whole content; else Sum is of the first ShortCrcBlock bytes
  TContentSum Sum;
};

class TChecksumCache {
 public:
  TChecksumCache() = default;
  ~TChecksumCache();
  TChecksumCache(const TChecksumCache&) = delete;
  TChecksumCache& operator=(const TChecksumCache&) = delete;

  // Entries of files not seen by any scan for this long are dropped.
  static constexpr int KeepDays = 90;

  // Opens (or makes) the cache file; false when it cannot be used.
  bool Open(const QString& Path);
  bool IsOpen() const { return fDb != nullptr; }
  // The seed of every content sum kept here, drawn once when the file was made: sums of one run are taken with
  // it so that they can be kept and met again.
  std::uint64_t Seed() const { return fSeed; }

  // Whether Item's file can have an entry: a file the scan saw, on a volume with a UUID whose times show writes.
  bool Usable(PFileItem Item);
  // The entry of Item's file, when there is one for that very file as the scan saw it.
  bool Find(PFileItem Item, TCachedSums& Out);
  // Find for each of Items, with Found called for each one that has an entry. The lookups go in the order of
  // their keys: neighbouring inodes share the file's pages, so a tree costs a pass over the pages of its
  // entries, where lookups in the walk's order would read a page of the file for nearly every one.
  void FindAll(std::vector<PFileItem> Items, const std::function<void(PFileItem, const TCachedSums&)>& Found);
  // The same on the caller's own list, which it leaves in another order (the caller holds none of its own copy).
  void FindAll(std::span<PFileItem> Items, const std::function<void(PFileItem, const TCachedSums&)>& Found);
  // Keeps what was read of Item in this run (an entry of the same file before is replaced). Items whose change
  // time is so recent that a write in the same tick of the clock would not move it are left out.
  void Store(PFileItem Item, const TCachedSums& Sums);
  // Writes what Store collected and the dates of the entries found (also done when the cache goes).
  void Flush();

  // Counts of this run, for the log and the tests.
  std::int64_t Found() const { return fFound; }
  std::int64_t Stored() const { return fStored; }

 private:
  struct TVolume {
    std::int64_t Row = 0;  // 0: not usable
    bool FineTimes = false;
  };
  TVolume& VolumeOf(PFileItem Item);
  std::int64_t VolumeRow(const QByteArray& Uuid);

  sqlite3* fDb = nullptr;
  // Whether the entry S holds (its size and times from column First on) answers for the file Id; fills Out.
  bool Answer(sqlite3_stmt* S, int First, std::int64_t Row, const platform::TFileIdentity& Id, TCachedSums& Out);

  sqlite3_stmt* fFind = nullptr;
  sqlite3_stmt* fRange = nullptr;  // a volume's entries from an inode on, in the order of their inodes
  sqlite3_stmt* fPut = nullptr;
  sqlite3_stmt* fTouch = nullptr;
  std::uint64_t fSeed = 0;
  std::int64_t fToday = 0;
  std::int64_t fOpenedNs = 0;  // the coarse clock when the cache was opened, after the walk
  std::int64_t fTickNs = 0;
  std::unordered_map<std::uint64_t, TVolume> fVolumes;  // by device number, for this run only
  struct TPending {
    std::int64_t Volume;
    platform::TFileIdentity Id;
    TCachedSums Sums;
  };
  std::vector<TPending> fPending;
  std::vector<std::pair<std::int64_t, std::uint64_t>> fSeen;  // (volume, inode) found with an old date
  std::int64_t fFound = 0, fStored = 0;
  bool fReading = false;  // the lookups share one read transaction (one per lookup costs a lock each)
};

}  // namespace twinlark::engine_detail
