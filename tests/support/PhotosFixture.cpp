/*
 * Builds a small SQLite database with the master, version, album and sort-order tables. The
 * constructor creates the schema and one album. Add inserts a master row and a version row under
 * the same id, and links the version's uuid to that album when asked. Every Exec opens the
 * database, runs its statements and closes it again, so the file is complete after each call.
 */
#include "support/PhotosFixture.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

#include <sqlite3.h>

namespace twinlark::test {

namespace {
// Doubles each single quote and wraps the text in quotes, for example it's becomes 'it''s'.
QString Quote(const QString& S) { return QLatin1Char('\'') + QString(S).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); }
// An empty optional becomes SQL NULL.
QString Num(const std::optional<int>& V) { return V ? QString::number(*V) : QStringLiteral("NULL"); }
}  // namespace

PhotosLibrary::PhotosLibrary(TempTree& Tree, const QString& Lib) : fPath(Tree.mkdir(Lib)) {
  QDir().mkpath(fPath + QStringLiteral("/database"));
  Exec(QStringLiteral(
      "CREATE TABLE RKMaster (modelId INTEGER PRIMARY KEY, fileName TEXT, imagePath TEXT, fileSize INTEGER, "
      "fileIsReference INTEGER, width INTEGER, height INTEGER, isInTrash INTEGER);"
      "CREATE TABLE RKVersion (modelId INTEGER PRIMARY KEY, uuid TEXT, masterId INTEGER, hasAdjustments INTEGER);"
      "CREATE TABLE RKAlbum (modelId INTEGER PRIMARY KEY, uuid TEXT, name TEXT, isInTrash INTEGER);"
      "CREATE TABLE RKCustomSortOrder (modelId INTEGER PRIMARY KEY, containerUuid TEXT, objectUuid TEXT);"
      "INSERT INTO RKAlbum (uuid, name, isInTrash) VALUES ('album-zuq', 'ZUQ Trash', 0);"));
}

void PhotosLibrary::Add(const PhotosRow& R) {
  // Ids start at 1. The same id serves as the master's modelId, the version's modelId and the
  // version's masterId.
  const int Id = fNextId++;
  Exec(QStringLiteral("INSERT INTO RKMaster VALUES (%1, %2, %3, %4, %5, %6, %7, %8);")
           .arg(Id)
           .arg(Quote(R.FileName), Quote(R.ImagePath))
           .arg(R.FileSize)
           .arg(R.Reference ? 1 : 0)
           .arg(Num(R.Width), Num(R.Height))
           .arg(R.MasterInTrash ? 1 : 0));
  Exec(QStringLiteral("INSERT INTO RKVersion VALUES (%1, %2, %1, %3);").arg(Id).arg(Quote(R.Uuid)).arg(R.Adjusted ? 1 : 0));
  if (R.InZuqTrashAlbum)
    Exec(QStringLiteral("INSERT INTO RKCustomSortOrder (containerUuid, objectUuid) VALUES ('album-zuq', %1);")
             .arg(Quote(R.Uuid)));
}

void PhotosLibrary::Exec(const QString& Sql) {
  sqlite3* Db = nullptr;
  const QByteArray Name = QFile::encodeName(Database());
  // Opening creates the file if it is missing. The constructor has already made its folder.
  if (sqlite3_open(Name.constData(), &Db) != SQLITE_OK) throw std::runtime_error("cannot create the database");
  char* Err = nullptr;
  const int Rc = sqlite3_exec(Db, Sql.toUtf8().constData(), nullptr, nullptr, &Err);
  // The message is copied before sqlite3_free releases it.
  const std::string Msg = Err ? Err : "";
  sqlite3_free(Err);
  sqlite3_close(Db);
  if (Rc != SQLITE_OK) throw std::runtime_error("fixture SQL failed: " + Msg);
}

}  // namespace twinlark::test
