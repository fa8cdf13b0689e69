#include "engine/zuqChecksumCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "platform/zuqFd.h"

namespace twinlark::engine_detail {

namespace plat = twinlark::platform;

namespace {

// Raised whenever what an entry means changes (the checksums, the sum, the key): the entries of another version
// are dropped.
constexpr int CacheVersion = 1;

std::int64_t AsInt(std::uint64_t V) { return static_cast<std::int64_t>(V); }

std::int64_t CoarseNow(std::int64_t* Tick = nullptr) {
  timespec T{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &T);
  if (Tick) {
    timespec R{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &R);
    *Tick = std::max<std::int64_t>(R.tv_sec * 1000000000LL + R.tv_nsec, 1000000);
  }
  return T.tv_sec * 1000000000LL + T.tv_nsec;
}

// A plug-in's file has no inode of its own to be known by.
bool IsVirtual(const TFileItem* Item) {
  // Read through a const item: the field's other reading makes the item's record of rare fields.
  const std::shared_ptr<IVirtualFile>& V = Item->fVirtualFile;
  return V != nullptr;
}

bool Exec(sqlite3* Db, const char* Sql) { return sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

QString ChecksumCachePath() {
  // Benchmarks and tests that measure the reading itself turn the cache off.
  if (qEnvironmentVariable("TWINLARK_CHECKSUM_CACHE") == QLatin1String("off")) return QString();
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/Twinlark/checksums.sqlite");
}

bool ClearChecksumCache(const QString& Path, QString* Error) {
  // The write-ahead log and its index go with the file: a log left behind would be played into the new one.
  for (const QString& Name : {Path, Path + QStringLiteral("-wal"), Path + QStringLiteral("-shm")}) {
    QFile F(Name);
    if (F.exists() && !F.remove()) {
      if (Error) *Error = F.errorString();
      return false;
    }
  }
  return true;
}

TChecksumCache::~TChecksumCache() {
  Flush();
  sqlite3_finalize(fFind);
  sqlite3_finalize(fRange);
  sqlite3_finalize(fPut);
  sqlite3_finalize(fTouch);
  sqlite3_close(fDb);
}

bool TChecksumCache::Open(const QString& Path) {
  if (Path.isEmpty() || fDb) return fDb != nullptr;
  const QString Folder = QFileInfo(Path).absolutePath();
  if (!QDir().mkpath(Folder)) return false;
  QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const auto Fail = [this](const char* What) {
    GetLogger().WriteLog(QStringLiteral("The checksum cache cannot be used (") + QLatin1String(What) +
                             QStringLiteral("): ") + QString::fromUtf8(fDb ? sqlite3_errmsg(fDb) : "no memory") +
                             QStringLiteral("; every file is read"),
                         lsvWarning);
    sqlite3_finalize(fFind);
    sqlite3_finalize(fRange);
    sqlite3_finalize(fPut);
    sqlite3_finalize(fTouch);
    fFind = fRange = fPut = fTouch = nullptr;
    sqlite3_close(fDb);
    fDb = nullptr;
    return false;
  };
  if (sqlite3_open_v2(QFile::encodeName(Path).constData(), &fDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
    return Fail("open");
  ::chmod(QFile::encodeName(Path).constData(), 0600);
  sqlite3_busy_timeout(fDb, 3000);
  // A write-ahead log: a scan killed while it writes leaves the entries of its last whole transaction, never a
  // torn file. "normal" syncs at checkpoints only; an entry lost to a power cut is a file read again.
  if (!Exec(fDb, "PRAGMA journal_mode = WAL") || !Exec(fDb, "PRAGMA synchronous = NORMAL")) return Fail("journal");
  int Version = 0;
  {
    sqlite3_stmt* V = nullptr;
    if (sqlite3_prepare_v2(fDb, "PRAGMA user_version", -1, &V, nullptr) == SQLITE_OK && sqlite3_step(V) == SQLITE_ROW)
      Version = sqlite3_column_int(V, 0);
    sqlite3_finalize(V);
  }
  if (Version != CacheVersion) {
    Exec(fDb, "DROP TABLE IF EXISTS sums");
    Exec(fDb, "DROP TABLE IF EXISTS volumes");
    Exec(fDb, "DROP TABLE IF EXISTS meta");
    Exec(fDb, ("PRAGMA user_version = " + std::to_string(CacheVersion)).c_str());
  }
  const char* Schema =
      "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS volumes (id INTEGER PRIMARY KEY, uuid BLOB NOT NULL UNIQUE);"
      "CREATE TABLE IF NOT EXISTS sums (volume INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, "
      "mtime INTEGER NOT NULL, ctime INTEGER NOT NULL, short_crc INTEGER NOT NULL, crc INTEGER, "
      "sum_low INTEGER NOT NULL, sum_high INTEGER NOT NULL, seen INTEGER NOT NULL, "
      "PRIMARY KEY (volume, inode)) WITHOUT ROWID;";
  if (!Exec(fDb, Schema)) return Fail("schema");
  // The seed is drawn once per cache file and kept in it; it never leaves the user's own cache folder.
  Exec(fDb, "BEGIN IMMEDIATE");
  {
    sqlite3_stmt* S = nullptr;
    bool Have = false;
    if (sqlite3_prepare_v2(fDb, "SELECT value FROM meta WHERE key = 'seed'", -1, &S, nullptr) == SQLITE_OK &&
        sqlite3_step(S) == SQLITE_ROW) {
      fSeed = static_cast<std::uint64_t>(sqlite3_column_int64(S, 0));
      Have = true;
    }
    sqlite3_finalize(S);
    if (!Have) {
      fSeed = QRandomGenerator::system()->generate64();
      if (sqlite3_prepare_v2(fDb, "INSERT INTO meta VALUES ('seed', ?1)", -1, &S, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(S, 1, AsInt(fSeed));
        sqlite3_step(S);
      }
      sqlite3_finalize(S);
    }
  }
  Exec(fDb, "COMMIT");
  fOpenedNs = CoarseNow(&fTickNs);
  fToday = fOpenedNs / (86400LL * 1000000000LL);
  // Entries of files no scan has met for a while go, at most once a day.
  {
    sqlite3_stmt* S = nullptr;
    std::int64_t Pruned = -1;
    if (sqlite3_prepare_v2(fDb, "SELECT value FROM meta WHERE key = 'pruned'", -1, &S, nullptr) == SQLITE_OK &&
        sqlite3_step(S) == SQLITE_ROW)
      Pruned = sqlite3_column_int64(S, 0);
    sqlite3_finalize(S);
    if (Pruned != fToday) {
      Exec(fDb, "BEGIN IMMEDIATE");
      if (sqlite3_prepare_v2(fDb, "DELETE FROM sums WHERE seen < ?1", -1, &S, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(S, 1, fToday - KeepDays);
        sqlite3_step(S);
      }
      sqlite3_finalize(S);
      Exec(fDb, "DELETE FROM volumes WHERE id NOT IN (SELECT DISTINCT volume FROM sums)");
      if (sqlite3_prepare_v2(fDb, "INSERT OR REPLACE INTO meta VALUES ('pruned', ?1)", -1, &S, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(S, 1, fToday);
        sqlite3_step(S);
      }
      sqlite3_finalize(S);
      Exec(fDb, "COMMIT");
    }
  }
  if (sqlite3_prepare_v2(fDb,
                         "SELECT size, mtime, ctime, short_crc, crc, sum_low, sum_high, seen FROM sums "
                         "WHERE volume = ?1 AND inode = ?2",
                         -1, &fFind, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(fDb,
                         "SELECT inode, size, mtime, ctime, short_crc, crc, sum_low, sum_high, seen FROM sums "
                         "WHERE volume = ?1 AND inode >= ?2 ORDER BY inode",
                         -1, &fRange, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(fDb, "INSERT OR REPLACE INTO sums VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", -1,
                         &fPut, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(fDb, "UPDATE sums SET seen = ?3 WHERE volume = ?1 AND inode = ?2", -1, &fTouch,
                         nullptr) != SQLITE_OK)
    return Fail("statements");
  return true;
}

std::int64_t TChecksumCache::VolumeRow(const QByteArray& Uuid) {
  for (int Try = 0; Try < 2; ++Try) {
    sqlite3_stmt* S = nullptr;
    std::int64_t Row = 0;
    if (sqlite3_prepare_v2(fDb, "SELECT id FROM volumes WHERE uuid = ?1", -1, &S, nullptr) == SQLITE_OK) {
      sqlite3_bind_blob(S, 1, Uuid.constData(), static_cast<int>(Uuid.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(S) == SQLITE_ROW) Row = sqlite3_column_int64(S, 0);
    }
    sqlite3_finalize(S);
    if (Row != 0 || Try == 1) return Row;
    if (sqlite3_prepare_v2(fDb, "INSERT OR IGNORE INTO volumes (uuid) VALUES (?1)", -1, &S, nullptr) == SQLITE_OK) {
      sqlite3_bind_blob(S, 1, Uuid.constData(), static_cast<int>(Uuid.size()), SQLITE_TRANSIENT);
      sqlite3_step(S);
    }
    sqlite3_finalize(S);
  }
  return 0;
}

TChecksumCache::TVolume& TChecksumCache::VolumeOf(PFileItem Item) {
  const std::uint64_t Dev = Item->Identity.Device();
  auto It = fVolumes.find(Dev);
  if (It == fVolumes.end()) {
    TVolume V;
    plat::TVolumeId Id;
    const int Held = Item->Path.Handle();
    if (Held >= 0) {
      Id = plat::VolumeIdOf(Held);
    } else {
      Id = plat::VolumeIdOfPath(Item->NativeFolder());
    }
    if (Id.Usable()) V.Row = VolumeRow(Id.Uuid);
    It = fVolumes.emplace(Dev, V).first;
  }
  // A file system that keeps nanoseconds shows them in nearly every time; one whose times all end in whole
  // seconds is taken to keep seconds only.
  if (Item->Identity.ChangeNs % 1000000000LL != 0) It->second.FineTimes = true;
  return It->second;
}

bool TChecksumCache::Usable(PFileItem Item) {
  return fDb && Item->Identity.Known() && !Item->IdentityFromList && !IsVirtual(Item) && VolumeOf(Item).Row != 0;
}

bool TChecksumCache::Find(PFileItem Item, TCachedSums& Out) {
  if (!fFind || !Item->Identity.Known() || Item->IdentityFromList || IsVirtual(Item)) return false;
  TVolume& V = VolumeOf(Item);
  if (V.Row == 0) return false;
  const plat::TFileIdentity Id = Item->Identity.Get();
  if (!fReading) fReading = Exec(fDb, "BEGIN");
  sqlite3_reset(fFind);
  sqlite3_bind_int64(fFind, 1, V.Row);
  sqlite3_bind_int64(fFind, 2, AsInt(Id.Inode));
  if (sqlite3_step(fFind) != SQLITE_ROW) return false;
  return Answer(fFind, 0, V.Row, Id, Out);
}

void TChecksumCache::FindAll(std::vector<PFileItem> Items,
                             const std::function<void(PFileItem, const TCachedSums&)>& Found) {
  FindAll(std::span<PFileItem>(Items), Found);
}

void TChecksumCache::FindAll(std::span<PFileItem> All, const std::function<void(PFileItem, const TCachedSums&)>& Found) {
  if (!fRange) return;
  const std::span<PFileItem> Items = All.first(static_cast<std::size_t>(
      std::partition(All.begin(), All.end(),
                     [](PFileItem I) { return I->Identity.Known() && !I->IdentityFromList && !IsVirtual(I); }) -
      All.begin()));
  if (Items.empty()) return;
  if (!fReading) fReading = Exec(fDb, "BEGIN");
  // Volume by volume (a scan meets few), each in the order of its inodes as the file keeps them: one cursor walks
  // the volume's entries forward, stepping over a few it has no file for and seeking anew past longer gaps, so
  // a tree costs about a step per file instead of a search from the top of the file for each one.
  constexpr int StepsBeforeSeek = 16;
  for (auto Begin = Items.begin(); Begin != Items.end();) {
    const std::int64_t Row = VolumeOf(*Begin).Row;
    const auto End = std::partition(Begin, Items.end(), [&](PFileItem I) { return VolumeOf(I).Row == Row; });
    if (Row != 0) {
      std::sort(Begin, End, [](PFileItem A, PFileItem B) { return AsInt(A->Identity.Inode) < AsInt(B->Identity.Inode); });
      bool Have = false;
      std::int64_t At = 0;
      const auto Step = [&] {
        Have = sqlite3_step(fRange) == SQLITE_ROW;
        if (Have) At = sqlite3_column_int64(fRange, 0);
      };
      const auto Seek = [&](std::int64_t Inode) {
        sqlite3_reset(fRange);
        sqlite3_bind_int64(fRange, 1, Row);
        sqlite3_bind_int64(fRange, 2, Inode);
        Step();
      };
      Seek(AsInt((*Begin)->Identity.Inode));
      TCachedSums C;
      for (auto It = Begin; It != End && Have; ++It) {
        PFileItem I = *It;
        const std::int64_t Inode = AsInt(I->Identity.Inode);
        for (int K = 0; Have && At < Inode && K < StepsBeforeSeek; ++K) Step();
        if (Have && At < Inode) Seek(Inode);
        // Past the volume's last entry nothing further is known. A file of several names meets the same entry
        // again: the cursor stays on an entry until a larger inode is asked for.
        if (!Have || At != Inode) continue;
        if (Answer(fRange, 1, Row, I->Identity.Get(), C)) Found(I, C);
      }
      sqlite3_reset(fRange);
    }
    Begin = End;
  }
}

bool TChecksumCache::Answer(sqlite3_stmt* S, int First, std::int64_t Row, const plat::TFileIdentity& Id,
                            TCachedSums& Out) {
  if (sqlite3_column_int64(S, First) != Id.Size || sqlite3_column_int64(S, First + 1) != Id.ModifyNs ||
      sqlite3_column_int64(S, First + 2) != Id.ChangeNs)
    return false;
  Out = TCachedSums();
  Out.ShortCrc = static_cast<std::uint32_t>(sqlite3_column_int64(S, First + 3));
  Out.Full = sqlite3_column_type(S, First + 4) != SQLITE_NULL;
  if (Out.Full) Out.Crc = static_cast<std::uint32_t>(sqlite3_column_int64(S, First + 4));
  Out.Sum.Low = static_cast<std::uint64_t>(sqlite3_column_int64(S, First + 5));
  Out.Sum.High = static_cast<std::uint64_t>(sqlite3_column_int64(S, First + 6));
  if (sqlite3_column_int64(S, First + 7) < fToday) fSeen.emplace_back(Row, Id.Inode);
  ++fFound;
  return true;
}

void TChecksumCache::Store(PFileItem Item, const TCachedSums& Sums) {
  if (!fPut || !Item->Identity.Known() || Item->IdentityFromList || IsVirtual(Item)) return;
  TVolume& V = VolumeOf(Item);
  if (V.Row == 0) return;
  const plat::TFileIdentity Id = Item->Identity.Get();
  // A file changed within the clock tick of its last change keeps its change time: an entry is kept only when
  // that tick was over before the reading began (the coarse clock read at opening), so no later write can leave
  // the key as it was. A volume of whole seconds waits a second more.
  const std::int64_t Margin = 2 * fTickNs + (V.FineTimes ? 0 : 1000000000LL);
  if (Id.ChangeNs + Margin >= fOpenedNs) return;
  fPending.push_back({V.Row, Id, Sums});
  if (fPending.size() >= 10000) Flush();
}

void TChecksumCache::Flush() {
  if (fReading) {
    sqlite3_reset(fFind);
    sqlite3_reset(fRange);
    Exec(fDb, "COMMIT");
    fReading = false;
  }
  if (!fDb || (fPending.empty() && fSeen.empty())) return;
  if (!Exec(fDb, "BEGIN IMMEDIATE")) {
    fPending.clear();
    fSeen.clear();
    return;
  }
  for (const TPending& P : fPending) {
    sqlite3_reset(fPut);
    sqlite3_bind_int64(fPut, 1, P.Volume);
    sqlite3_bind_int64(fPut, 2, AsInt(P.Id.Inode));
    sqlite3_bind_int64(fPut, 3, P.Id.Size);
    sqlite3_bind_int64(fPut, 4, P.Id.ModifyNs);
    sqlite3_bind_int64(fPut, 5, P.Id.ChangeNs);
    sqlite3_bind_int64(fPut, 6, P.Sums.ShortCrc);
    if (P.Sums.Full)
      sqlite3_bind_int64(fPut, 7, P.Sums.Crc);
    else
      sqlite3_bind_null(fPut, 7);
    sqlite3_bind_int64(fPut, 8, AsInt(P.Sums.Sum.Low));
    sqlite3_bind_int64(fPut, 9, AsInt(P.Sums.Sum.High));
    sqlite3_bind_int64(fPut, 10, fToday);
    if (sqlite3_step(fPut) == SQLITE_DONE) ++fStored;
  }
  for (const auto& [Volume, Inode] : fSeen) {
    sqlite3_reset(fTouch);
    sqlite3_bind_int64(fTouch, 1, Volume);
    sqlite3_bind_int64(fTouch, 2, AsInt(Inode));
    sqlite3_bind_int64(fTouch, 3, fToday);
    sqlite3_step(fTouch);
  }
  if (!Exec(fDb, "COMMIT")) Exec(fDb, "ROLLBACK");
  fPending.clear();
  fPending.shrink_to_fit();
  fSeen.clear();
  fSeen.shrink_to_fit();
}

}  // namespace twinlark::engine_detail
