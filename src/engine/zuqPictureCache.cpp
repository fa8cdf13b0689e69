/*
 * Keeps picture fingerprints in a SQLite table keyed by device and inode. Open creates the folder
 * and the file, drops the table when the stored user_version differs from PrintVersion, creates
 * the table, and prepares the lookup statement fFind once, which every later Find reuses. Store
 * writes a batch in one transaction, pulling each entry from a callback. Find and Store do nothing
 * unless Open has succeeded, because both check fFind or fDb first.
 */
#include "engine/zuqPictureCache.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cstring>

#include "core/zuqScanLog.h"

namespace twinlark::pictures {

namespace {

// Raised whenever the fingerprint's definition changes: the entries of another version are dropped.
constexpr int PrintVersion = 5;

// SQLite stores signed 64-bit integers, so unsigned values are reinterpreted bit for bit; a value
// above INT64_MAX is stored as negative and read back unchanged through the matching casts in
// Find.
std::int64_t AsInt(std::uint64_t V) { return static_cast<std::int64_t>(V); }

}  // namespace

QString PictureCachePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/Twinlark/pictures.sqlite");
}

// The statement is finalized before the connection is closed; both calls accept null, for a cache
// that was never opened.
TPictureCache::~TPictureCache() {
  sqlite3_finalize(fFind);
  sqlite3_close(fDb);
}

bool TPictureCache::Open(const QString& Path) {
  // An empty path, for instance when no cache location is known, leaves the cache unused.
  if (Path.isEmpty()) return false;
  const QString Folder = QFileInfo(Path).absolutePath();
  if (!QDir().mkpath(Folder)) return false;
  // The folder is limited to its owner.
  QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // SQLITE_OPEN_NOFOLLOW refuses a symbolic link as the database file.
  if (sqlite3_open_v2(QFile::encodeName(Path).constData(), &fDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    GetLogger().WriteLog(QStringLiteral("[Pictures]: the fingerprint cache cannot be opened: ") +
                             QString::fromUtf8(sqlite3_errmsg(fDb)),
                         lsvWarning);
    // sqlite3_open_v2 can hand back a connection even when it fails, so that connection is closed
    // here too.
    sqlite3_close(fDb);
    fDb = nullptr;
    return false;
  }
  // Waits up to 3 seconds when another process holds the file's lock before a call fails as busy.
  sqlite3_busy_timeout(fDb, 3000);
  sqlite3_stmt* V = nullptr;
  int Version = 0;
  if (sqlite3_prepare_v2(fDb, "PRAGMA user_version", -1, &V, nullptr) == SQLITE_OK && sqlite3_step(V) == SQLITE_ROW)
    Version = sqlite3_column_int(V, 0);
  sqlite3_finalize(V);
  // Any other version drops every entry, because fingerprints of another definition cannot be
  // compared with the current ones.
  if (Version != PrintVersion) {
    sqlite3_exec(fDb, "DROP TABLE IF EXISTS prints", nullptr, nullptr, nullptr);
    sqlite3_exec(fDb, ("PRAGMA user_version = " + std::to_string(PrintVersion)).c_str(), nullptr, nullptr, nullptr);
  }
  const char* Schema =
      "CREATE TABLE IF NOT EXISTS prints (device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, "
      "mtime INTEGER NOT NULL, ctime INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, "
      "whole INTEGER NOT NULL, centre1 INTEGER NOT NULL, centre2 INTEGER NOT NULL, flat INTEGER NOT NULL, "
      "mean INTEGER NOT NULL, colour INTEGER NOT NULL, quarters BLOB NOT NULL, traits INTEGER NOT NULL, look BLOB NOT NULL, corners BLOB NOT NULL, PRIMARY KEY (device, inode)) "
      "WITHOUT ROWID";
  if (sqlite3_exec(fDb, Schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(fDb,
                         "SELECT size, mtime, ctime, width, height, whole, centre1, centre2, flat, mean, colour, quarters, traits, look, corners FROM prints "
                         "WHERE device = ?1 AND inode = ?2",
                         -1, &fFind, nullptr) != SQLITE_OK) {
    sqlite3_close(fDb);
    fDb = nullptr;
    return false;
  }
  return true;
}

bool TPictureCache::Find(const twinlark::platform::TFileIdentity& Id, TPictureFacts& Out, TPictureLook* Look) {
  if (!fFind || !Id.Known()) return false;
  sqlite3_reset(fFind);
  sqlite3_bind_int64(fFind, 1, AsInt(Id.Device));
  sqlite3_bind_int64(fFind, 2, AsInt(Id.Inode));
  if (sqlite3_step(fFind) != SQLITE_ROW) return false;
  // The entry counts only when size, modification time and change time all equal the current
  // identity; a stale row is left in place for Store to replace.
  if (sqlite3_column_int64(fFind, 0) != Id.Size || sqlite3_column_int64(fFind, 1) != Id.ModifyNs ||
      sqlite3_column_int64(fFind, 2) != Id.ChangeNs)
    return false;
  Out = TPictureFacts();
  Out.Identity = Id;
  Out.Width = sqlite3_column_int(fFind, 3);
  Out.Height = sqlite3_column_int(fFind, 4);
  // Columns 5 to 7 hold the regions in the order whole, centre1, centre2, as Store binds them.
  for (int r = 0; r < PrintRegions; ++r)
    Out.Print.Region[r] = static_cast<std::uint64_t>(sqlite3_column_int64(fFind, 5 + r));
  Out.Print.Flat = sqlite3_column_int(fFind, 8) != 0;
  Out.Print.Mean = static_cast<std::uint8_t>(sqlite3_column_int(fFind, 9));
  const int Colour = sqlite3_column_int(fFind, 10);
  // Unpacks R<<16 | G<<8 | B: 0x102030 gives 0x10, 0x20, 0x30.
  for (int c = 0; c < 3; ++c) Out.Print.Colour[c] = static_cast<std::uint8_t>(Colour >> (16 - 8 * c));
  // An entry whose quarters are not there whole is no entry: the picture is read again.
  const void* Quarters = sqlite3_column_blob(fFind, 11);
  if (!Quarters || sqlite3_column_bytes(fFind, 11) != static_cast<int>(sizeof(Out.Print.Quarters))) return false;
  std::memcpy(Out.Print.Quarters.data(), Quarters, sizeof(Out.Print.Quarters));
  const void* Corners = sqlite3_column_blob(fFind, 14);
  if (!Corners || sqlite3_column_bytes(fFind, 14) != static_cast<int>(sizeof(Out.Print.Corner))) return false;
  std::memcpy(Out.Print.Corner.data(), Corners, sizeof(Out.Print.Corner));
  const int Traits = sqlite3_column_int(fFind, 12);
  // These bits match the packing in Store: 1 turned, 2 camera data, 4 framed, 8 upscaled.
  Out.Turned = Traits & 1;
  Out.CameraData = Traits & 2;
  Out.Framed = Traits & 4;
  Out.Upscaled = Traits & 8;
  // The look blob is read only when it is asked for; if its size is wrong, the whole lookup fails.
  if (Look) {
    const void* Pixels = sqlite3_column_blob(fFind, 13);
    if (!Pixels || sqlite3_column_bytes(fFind, 13) != static_cast<int>(sizeof(Look->Pixels))) return false;
    std::memcpy(Look->Pixels.data(), Pixels, sizeof(Look->Pixels));
  }
  return true;
}

void TPictureCache::Store(std::size_t Count,
                          const std::function<void(std::size_t, TPictureFacts&, TPictureLook&)>& Entry) {
  if (!fDb || Count == 0) return;
  sqlite3_stmt* Put = nullptr;
  // IMMEDIATE takes the write lock at the start, within the busy timeout, so the batch cannot fail
  // partway on a lock held by another scan.
  if (sqlite3_exec(fDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  if (sqlite3_prepare_v2(fDb, "INSERT OR REPLACE INTO prints VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                         -1, &Put, nullptr) != SQLITE_OK) {
    sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  static_assert(PrintRegions == 3);
  // One pair of buffers is reused: Entry fills them for each k in turn, so the caller keeps no
  // extra list.
  TPictureFacts F;
  TPictureLook Look;
  for (std::size_t k = 0; k < Count; ++k) {
    Entry(k, F, Look);
    // A file whose identity is unknown could never be found again, so it is not written.
    if (!F.Identity.Known()) continue;
    sqlite3_reset(Put);
    sqlite3_bind_int64(Put, 1, AsInt(F.Identity.Device));
    sqlite3_bind_int64(Put, 2, AsInt(F.Identity.Inode));
    sqlite3_bind_int64(Put, 3, F.Identity.Size);
    sqlite3_bind_int64(Put, 4, F.Identity.ModifyNs);
    sqlite3_bind_int64(Put, 5, F.Identity.ChangeNs);
    sqlite3_bind_int(Put, 6, F.Width);
    sqlite3_bind_int(Put, 7, F.Height);
    for (int r = 0; r < PrintRegions; ++r) sqlite3_bind_int64(Put, 8 + r, AsInt(F.Print.Region[r]));
    sqlite3_bind_int(Put, 11, F.Print.Flat ? 1 : 0);
    sqlite3_bind_int(Put, 12, F.Print.Mean);
    // The same packing that Find unpacks.
    sqlite3_bind_int(Put, 13, F.Print.Colour[0] << 16 | F.Print.Colour[1] << 8 | F.Print.Colour[2]);
    sqlite3_bind_blob(Put, 14, F.Print.Quarters.data(), static_cast<int>(sizeof(F.Print.Quarters)), SQLITE_TRANSIENT);
    sqlite3_bind_int(Put, 15, (F.Turned ? 1 : 0) | (F.CameraData ? 2 : 0) | (F.Framed ? 4 : 0) | (F.Upscaled ? 8 : 0));
    sqlite3_bind_blob(Put, 16, Look.Pixels.data(), static_cast<int>(sizeof(Look.Pixels)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(Put, 17, F.Print.Corner.data(), static_cast<int>(sizeof(F.Print.Corner)), SQLITE_TRANSIENT);
    sqlite3_step(Put);
  }
  sqlite3_finalize(Put);
  // All rows of the batch become visible together at the commit.
  sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace twinlark::pictures
