#pragma once
// The prints of recordings read before, kept in a SQLite file in the user's cache folder as the picture prints are,
// so that a second scan of unchanged files decodes none of them. A file is known by its device and inode, and its
// entry holds only while the size and both times (the change time, which no program can put back, among them) are
// the ones it had when it was read. Each batch is one transaction, so a scan stopped or killed keeps what it
// stored and never leaves half an entry. The cache is a help, never a condition.
#include <QString>

#include <vector>

#include "engine/zuqSoundPrint.h"

struct sqlite3;
struct sqlite3_stmt;

namespace twinlark::sounds {

// "$XDG_CACHE_HOME/Twinlark/sounds.sqlite" (~/.cache when unset).
QString SoundCachePath();

class TSoundCache {
 public:
  TSoundCache() = default;
  ~TSoundCache();
  TSoundCache(const TSoundCache&) = delete;
  TSoundCache& operator=(const TSoundCache&) = delete;

  // Opens (or makes) the cache file; false when it cannot be used.
  bool Open(const QString& Path);
  // The facts stored for the file of identity Id, when they were taken of that very file (same size and times).
  bool Find(const twinlark::platform::TFileIdentity& Id, TSoundFacts& Out);
  // Keeps the facts of files just read (an entry of the same file before is replaced).
  void Store(const std::vector<TSoundFacts>& Facts);

 private:
  sqlite3* fDb = nullptr;
  sqlite3_stmt* fFind = nullptr;
};

}  // namespace twinlark::sounds
