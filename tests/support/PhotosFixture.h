#pragma once
// A small Photos library for tests: the database the scanner queries, built with SQLite beside plain byte files
// (the pictures' dimensions come from the database, so the files need not be pictures).
#include <QString>

#include <cstdint>
#include <optional>

#include "support/TestEnv.h"

namespace twinlark::test {

struct PhotosRow {
  QString Uuid;
  QString FileName;
  QString ImagePath;  // relative to Masters (or the referenced master's folder), ends with FileName
  std::int64_t FileSize = 0;
  std::optional<int> Width = 100;
  std::optional<int> Height = 100;
  bool Adjusted = false;
  bool Reference = false;
  bool MasterInTrash = false;
  bool InZuqTrashAlbum = false;
};

class PhotosLibrary {
 public:
  // Creates Lib (a folder below Tree, "Pictures/Mine.photoslibrary") with an empty database.
  PhotosLibrary(TempTree& Tree, const QString& Lib);
  void Add(const PhotosRow& Row);
  // The library folder's absolute path and its database file.
  const QString& Path() const { return fPath; }
  QString Database() const { return fPath + QStringLiteral("/database/photos.db"); }

 private:
  void Exec(const QString& Sql);
  QString fPath;
  int fNextId = 1;
};

}  // namespace twinlark::test
