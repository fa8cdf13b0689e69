#pragma once
// The fingerprints of pictures read before, kept in a SQLite file in the user's cache folder, so that a second scan
// of unchanged pictures decodes none of them. A picture is known by its device and inode, and its entry holds only
// while the size and both times are the ones it had when it was read. The cache is a help, never a condition: a
// file that cannot be opened or written leaves the scan reading every picture.
#include <QString>

#include <functional>
#include <vector>

#include "engine/zuqPictureDecode.h"

struct sqlite3;
struct sqlite3_stmt;

namespace twinlark::pictures {

// "$XDG_CACHE_HOME/Twinlark/pictures.sqlite" (~/.cache when unset).
QString PictureCachePath();

class TPictureCache {
 public:
  TPictureCache() = default;
  ~TPictureCache();
  TPictureCache(const TPictureCache&) = delete;
  TPictureCache& operator=(const TPictureCache&) = delete;

  // Opens (or makes) the cache file; false when it cannot be used.
  bool Open(const QString& Path);
  // The facts stored for the file of identity Id, when they were taken of that very file (same size and times), and
  // with Look its look.
  bool Find(const twinlark::platform::TFileIdentity& Id, TPictureFacts& Out, TPictureLook* Look = nullptr);
  // Keeps the facts of Count pictures just read (an entry of the same file before is replaced): Entry(k, Facts, Look)
  // gives the k-th, so the caller need not hold them in one more list.
  void Store(std::size_t Count, const std::function<void(std::size_t, TPictureFacts&, TPictureLook&)>& Entry);

 private:
  sqlite3* fDb = nullptr;
  sqlite3_stmt* fFind = nullptr;
};

}  // namespace twinlark::pictures
