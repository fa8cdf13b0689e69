/*
 * Keeps the sound facts of each file in a SQLite table keyed by device and inode. Open creates the
 * folder and file, turns on the write-ahead log, drops the table when the stored user_version
 * differs from PrintVersion, creates the schema and prepares the look-up statement; Find and Store
 * do nothing useful until Open has succeeded. Find returns an entry only while its size and both
 * times equal those of the identity asked for, and Store writes a whole batch in one transaction
 * with INSERT OR REPLACE. The print is stored as a blob of 4-byte items.
 */
#include "engine/zuqSoundCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "core/zuqScanLog.h"

namespace twinlark::sounds {

namespace {

// Raised whenever the print's definition changes: the entries of another version are dropped.
constexpr int PrintVersion = 1;

// The same cast is used by Find and Store, so values above the signed range come out negative in
// both and still compare equal.
std::int64_t AsInt(std::uint64_t V) { return static_cast<std::int64_t>(V); }

}  // namespace

QString SoundCachePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/Twinlark/sounds.sqlite");
}

TSoundCache::~TSoundCache() {
  sqlite3_finalize(fFind);
  sqlite3_close(fDb);
}

bool TSoundCache::Open(const QString& Path) {
  if (Path.isEmpty()) return false;
  const QString Folder = QFileInfo(Path).absolutePath();
  if (!QDir().mkpath(Folder)) return false;
  // The folder is limited to its owner; a failure here is not checked and opening goes on.
  QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // NOFOLLOW refuses a path that is a symbolic link; FULLMUTEX serialises use of the connection
  // across threads.
  if (sqlite3_open_v2(QFile::encodeName(Path).constData(), &fDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    GetLogger().WriteLog(QStringLiteral("[Music]: the print cache cannot be opened: ") +
                             QString::fromUtf8(sqlite3_errmsg(fDb)),
                         lsvWarning);
    // sqlite3_open_v2 can leave a handle even when it fails, so it is closed and cleared.
    sqlite3_close(fDb);
    fDb = nullptr;
    return false;
  }
  // Waits up to 3000 ms for a lock held by another connection before a call fails.
  sqlite3_busy_timeout(fDb, 3000);
  // The write-ahead log keeps the file whole when the program is killed in the middle of a batch.
  sqlite3_exec(fDb, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* V = nullptr;
  int Version = 0;
  if (sqlite3_prepare_v2(fDb, "PRAGMA user_version", -1, &V, nullptr) == SQLITE_OK && sqlite3_step(V) == SQLITE_ROW)
    Version = sqlite3_column_int(V, 0);
  sqlite3_finalize(V);
  // A version that cannot be read counts as 0, so a new file is also dropped and stamped, the drop
  // doing nothing there.
  if (Version != PrintVersion) {
    sqlite3_exec(fDb, "DROP TABLE IF EXISTS prints", nullptr, nullptr, nullptr);
    sqlite3_exec(fDb, ("PRAGMA user_version = " + std::to_string(PrintVersion)).c_str(), nullptr, nullptr, nullptr);
  }
  const char* Schema =
      "CREATE TABLE IF NOT EXISTS prints (device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, "
      "mtime INTEGER NOT NULL, ctime INTEGER NOT NULL, duration INTEGER NOT NULL, bitrate INTEGER NOT NULL, "
      "rate INTEGER NOT NULL, channels INTEGER NOT NULL, lossless INTEGER NOT NULL, quiet INTEGER NOT NULL, "
      "format TEXT NOT NULL, print BLOB NOT NULL, PRIMARY KEY (device, inode)) WITHOUT ROWID";
  if (sqlite3_exec(fDb, Schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(fDb,
                         "SELECT size, mtime, ctime, duration, bitrate, rate, channels, lossless, quiet, format, print "
                         "FROM prints WHERE device = ?1 AND inode = ?2",
                         -1, &fFind, nullptr) != SQLITE_OK) {
    // fFind stays null on this path, so Find then returns false at once.
    sqlite3_close(fDb);
    fDb = nullptr;
    return false;
  }
  return true;
}

bool TSoundCache::Find(const twinlark::platform::TFileIdentity& Id, TSoundFacts& Out) {
  if (!fFind || !Id.Known()) return false;
  // The one prepared statement is reused, so it is reset before new values are bound.
  sqlite3_reset(fFind);
  sqlite3_bind_int64(fFind, 1, AsInt(Id.Device));
  sqlite3_bind_int64(fFind, 2, AsInt(Id.Inode));
  if (sqlite3_step(fFind) != SQLITE_ROW) return false;
  // Any of the three differing means the file changed since it was stored, and the caller reads it
  // again.
  if (sqlite3_column_int64(fFind, 0) != Id.Size || sqlite3_column_int64(fFind, 1) != Id.ModifyNs ||
      sqlite3_column_int64(fFind, 2) != Id.ChangeNs)
    return false;
  const void* Print = sqlite3_column_blob(fFind, 10);
  const int Bytes = sqlite3_column_bytes(fFind, 10);
  // An entry whose print is not there whole is no entry: the file is read again.
  if (Bytes < 0 || Bytes % 4 != 0 || (Bytes > 0 && !Print)) return false;
  // Cleared first so nothing from an earlier use of Out survives.
  Out = TSoundFacts();
  Out.Identity = Id;
  Out.DurationMs = sqlite3_column_int(fFind, 3);
  Out.Bitrate = sqlite3_column_int(fFind, 4);
  Out.SampleRate = sqlite3_column_int(fFind, 5);
  Out.Channels = static_cast<std::int16_t>(sqlite3_column_int(fFind, 6));
  Out.Lossless = sqlite3_column_int(fFind, 7) != 0;
  Out.Quiet = sqlite3_column_int(fFind, 8) != 0;
  Out.Format = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(fFind, 9)));
  // Four bytes per item: a 12-byte blob gives 3 items, while 10 bytes were already rejected above.
  Out.Print.resize(static_cast<std::size_t>(Bytes) / 4);
  if (Bytes > 0) std::memcpy(Out.Print.data(), Print, static_cast<std::size_t>(Bytes));
  return true;
}

void TSoundCache::Store(const std::vector<TSoundFacts>& Facts) {
  if (!fDb || Facts.empty()) return;
  sqlite3_stmt* Put = nullptr;
  // IMMEDIATE takes the write lock at once; when it cannot be had within the busy timeout the
  // whole batch is dropped.
  if (sqlite3_exec(fDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  if (sqlite3_prepare_v2(fDb,
                         "INSERT OR REPLACE INTO prints VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                         -1, &Put, nullptr) != SQLITE_OK) {
    // Ends the transaction begun above.
    sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  for (const TSoundFacts& F : Facts) {
    // The table is keyed by device and inode, so an entry without a known identity has nowhere to
    // go.
    if (!F.Identity.Known()) continue;
    sqlite3_reset(Put);
    sqlite3_bind_int64(Put, 1, AsInt(F.Identity.Device));
    sqlite3_bind_int64(Put, 2, AsInt(F.Identity.Inode));
    sqlite3_bind_int64(Put, 3, F.Identity.Size);
    sqlite3_bind_int64(Put, 4, F.Identity.ModifyNs);
    sqlite3_bind_int64(Put, 5, F.Identity.ChangeNs);
    sqlite3_bind_int(Put, 6, F.DurationMs);
    sqlite3_bind_int(Put, 7, F.Bitrate);
    sqlite3_bind_int(Put, 8, F.SampleRate);
    sqlite3_bind_int(Put, 9, F.Channels);
    sqlite3_bind_int(Put, 10, F.Lossless ? 1 : 0);
    sqlite3_bind_int(Put, 11, F.Quiet ? 1 : 0);
    const QByteArray Format = F.Format.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, as Format is destroyed at the end of each pass.
    sqlite3_bind_text(Put, 12, Format.constData(), static_cast<int>(Format.size()), SQLITE_TRANSIENT);
    if (F.Print.empty())
      sqlite3_bind_zeroblob(Put, 13, 0);
    else
      sqlite3_bind_blob(Put, 13, F.Print.data(), static_cast<int>(F.Print.size() * 4), SQLITE_TRANSIENT);
    sqlite3_step(Put);
  }
  sqlite3_finalize(Put);
  // All rows of the batch become visible together at this commit.
  sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace twinlark::sounds
