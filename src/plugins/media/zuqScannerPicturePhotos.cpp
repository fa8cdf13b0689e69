#include "plugins/media/zuqScannerPicturePhotos.h"

#include <mutex>

#include "core/zuqModes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <thread>

#include <sqlite3.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"

TPhotosScannerHooks PhotosScannerHooks;
std::atomic<int> PhotosRetryPauseMs{500};

const char* const TScannerPicturePhotos::Query =
    "SELECT [RKMaster].[fileName], [RKVersion].[uuid], [RKVersion].[hasAdjustments], [RKMaster].[imagePath], "
    "[RKMaster].[fileSize], [RKMaster].[fileIsReference], [RKMaster].[width], [RKMaster].[height] FROM [RKVersion] "
    "INNER JOIN[RKMaster] ON [RKVersion].[masterId] = [RKMaster].[modelId] WHERE [RKMaster].[isInTrash] = 0 and "
    "[RKVersion].[modelId] not in(SELECT [RKVersion].[modelId] FROM [RKAlbum] INNER JOIN [RKCustomSortOrder] ON "
    "[RKAlbum].[uuid] = [RKCustomSortOrder].[containerUuid] INNER JOIN [RKVersion] ON "
    "[RKCustomSortOrder].[objectUuid] = [RKVersion].[uuid] WHERE [RKAlbum].[isInTrash] = 0 AND [RKAlbum].[name] = "
    "'ZUQ Trash')";

namespace {

QString DropTrailingSeparator(QString APath) {
  while (APath.size() > 1 && APath.endsWith(QLatin1Char('/'))) APath.chop(1);
  return APath;
}

QString WithSeparator(const QString& APath) {
  return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

// The library's database, read so that the library folder stays exactly as it was: opened immutable (SQLite
// then takes no lock and writes no journal, "-wal" or "-shm" file), or, when the library holds a write-ahead log
// whose changes belong to the database, from a private copy of both in a temporary folder. Closed when it goes.
class TPhotosDatabase {
 public:
  ~TPhotosDatabase() { Close(); }
  // Opens the file and reads from it once, so an unreadable database fails here. False with the cause in AError.
  bool Connect(const QString& APath, QString& AError) {
    Close();
    const QFileInfo Info(APath);
    if (!Info.isFile()) {
      AError = ZuqTranslate(QStringLiteral("the file does not exist"));
      return false;
    }
    QString Open = APath;
    int Flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    const QFileInfo Wal(APath + QStringLiteral("-wal"));
    bool Private = false;
    if (Wal.isFile() && Wal.size() > 0) {
      fCopy = std::make_unique<QTemporaryDir>();
      const QString Db = fCopy->filePath(QStringLiteral("photos.db"));
      if (!fCopy->isValid() || !QFile::copy(APath, Db) || !QFile::copy(Wal.filePath(), Db + QStringLiteral("-wal"))) {
        AError = ZuqTranslate(QStringLiteral("its database cannot be copied to a temporary folder"));
        Close();
        return false;
      }
      QFile::setPermissions(Db, QFile::ReadOwner | QFile::WriteOwner);
      QFile::setPermissions(Db + QStringLiteral("-wal"), QFile::ReadOwner | QFile::WriteOwner);
      Open = Db;
      Private = true;
      Flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;  // the copy may take in its log
    }
    const QByteArray Uri = "file:" + QUrl::toPercentEncoding(Open, "/") + (Private ? "" : "?immutable=1");
    if (sqlite3_open_v2(Uri.constData(), &fDb, Flags, nullptr) != SQLITE_OK) {
      AError = fDb ? QString::fromUtf8(sqlite3_errmsg(fDb)) : QStringLiteral("out of memory");
      Close();
      return false;
    }
    const int Rc = sqlite3_exec(fDb, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK) {
      AError = QString::fromUtf8(sqlite3_errmsg(fDb));
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (fDb) sqlite3_close_v2(fDb);
    fDb = nullptr;
    fCopy.reset();
  }
  sqlite3* Handle() const { return fDb; }

 private:
  sqlite3* fDb = nullptr;
  std::unique_ptr<QTemporaryDir> fCopy;  // the private copy, removed with the connection
};

class TStatement {
 public:
  TStatement(sqlite3* ADb, const char* ASql) { sqlite3_prepare_v2(ADb, ASql, -1, &fStmt, nullptr); }
  ~TStatement() { sqlite3_finalize(fStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* Get() const { return fStmt; }
  // The index of the column named AName; -1 when there is none.
  int Column(const char* AName) const {
    for (int I = 0; I < sqlite3_column_count(fStmt); ++I)
      if (qstrcmp(sqlite3_column_name(fStmt, I), AName) == 0) return I;
    return -1;
  }

 private:
  sqlite3_stmt* fStmt = nullptr;
};

bool ConnectWithRetries(TPhotosDatabase& ADb, const TFolderPhotos& ALibrary, QString& AError) {
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    if (ADb.Connect(ALibrary.FDatabasePath, AError)) return true;
    if (ScanStopFlag) return false;
    TScannerPicturePhotos::StopApplication(7000);
    if (ScanStopFlag) return false;
    if (Attempt < 2) std::this_thread::sleep_for(std::chrono::milliseconds(PhotosRetryPauseMs.load()));
  }
  return false;
}

// Logs and tells that a library cannot be read, naming its database and the cause.
void TellUnreadable(const TFolderPhotos& ALibrary, const QString& ACause) {
  GetLogger().WriteLog(
      QStringLiteral("[Photos]: \"%1\" cannot be read: %2").arg(ALibrary.FDatabasePath, ACause), lsvError);
  if (PhotosScannerHooks.Error)
    PhotosScannerHooks.Error(ZuqTranslate(QStringLiteral("The Photos library database \"%1\" cannot be read: %2"))
                                 .arg(ALibrary.FDatabasePath, ACause));
}

// The file of one row; empty when the database's path would leave the library.
QString RowFilePath(const QString& ALibrary, QString AName, const QString& AImagePath, bool AReference, bool AAdjusted,
                    const QString& AUuid) {
  // The image path ends with the file's name: only that trailing name is cut, never a match inside a folder name.
  QString Rel = AImagePath;
  if (!AName.isEmpty() && Rel.endsWith(AName)) Rel.chop(AName.size());
  QString Dir;
  if (AReference) {
    // A master outside the library: the database holds its folder, taken from the root.
    Dir = QDir::cleanPath(QStringLiteral("/") + Rel);
  } else {
    const QString Lib = QDir::cleanPath(ALibrary);
    QString Base;
    if (AAdjusted) {
      AName = QStringLiteral("thumb_") + AName;
      const int Dot = AName.lastIndexOf(QLatin1Char('.'));
      const QString Thumb =
          Dot < 0 ? AName + QStringLiteral("_1024") : AName.left(Dot) + QStringLiteral("_1024") + AName.mid(Dot);
      Base = Lib + QStringLiteral("/Thumbnails");
      Dir = QDir::cleanPath(Base + QLatin1Char('/') + Rel + QLatin1Char('/') + AUuid);
      if (QFileInfo::exists(WithSeparator(Dir) + Thumb)) AName = Thumb;
    } else {
      Base = Lib + QStringLiteral("/Masters");
      Dir = QDir::cleanPath(Base + QLatin1Char('/') + Rel);
    }
    // Masters and thumbnails stay in their folders of the library whatever the database says.
    if (Dir != Base && !Dir.startsWith(Base + QLatin1Char('/'))) return QString();
  }
  if (AName.isEmpty() || AName.contains(QLatin1Char('/')) || AName == QLatin1String("..") ||
      AName == QLatin1String("."))
    return QString();
  return WithSeparator(Dir) + AName;
}

class TScanThreadPhotos : public TScanThreadPictureBase {
 public:
  using TScanThreadPictureBase::TScanThreadPictureBase;

 protected:
  void ScanFolder(TFolderBase* AFolder) override {
    if (ScanStopFlag) return;
    auto* Library = dynamic_cast<TFolderPhotos*>(AFolder);
    if (!Library) return;
    ReadPhotosLibrary(*Library, static_cast<const TScanOptionsPictureBase&>(*FScanOptions), FItems,
                      [this, Library](bool AAccepted) {
                        FScanInfo.ScanPath = Library->GetFolderPath();
                        if (AAccepted) ++FScanInfo.ItemsScanned;
                        DoScanProgress();
                      });
  }
};

}  // namespace

TScannerPicturePhotos::TScannerPicturePhotos(const QString& APicturesFolder)
    : TScannerPictureBase(std::make_unique<TScanOptionsPhotos>()),
      fPicturesFolder(APicturesFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : APicturesFolder) {}

void TScannerPicturePhotos::BuildFoldersTree() { SearchLibraries(fPicturesFolder); }

void TScannerPicturePhotos::SearchLibraries(const QString& APath) {
  const QString Path = DropTrailingSeparator(APath);
  if (Path.endsWith(QLatin1String(".photoslibrary"))) {
    AddLibrary(Path);
    return;
  }
  const QFileInfo Info(Path);
  if (!Info.isDir() || Info.isSymLink()) return;
  const QFileInfoList Subs = QDir(Path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
  for (const QFileInfo& S : Subs)
    if (!S.isSymLink()) SearchLibraries(S.filePath());
}

TFolderPhotos* TScannerPicturePhotos::AddLibrary(const QString& APath) {
  const QString Path = DropTrailingSeparator(QDir::cleanPath(APath));
  // The library's path identifies it.
  const QString Id = Path.trimmed();
  for (int I = 0; I < FRootFolder->ChildCount(); ++I)
    if (FRootFolder->GetChild(I)->FId == Id) return nullptr;
  auto* Library = FRootFolder->AddNew<TFolderPhotos>(Path, Id);
  QFile Icon(QStringLiteral(":/images/PhotosDefaultIcon.svg"));
  if (Icon.open(QIODevice::ReadOnly)) Library->FIcon = Icon.readAll();
  const QString Apdb = Path + QStringLiteral("/database/Library.apdb");
  Library->FDatabasePath = QFileInfo::exists(Apdb) ? Apdb : Path + QStringLiteral("/database/photos.db");
  return Library;
}

TFolderPhotos* TScannerPicturePhotos::PickLibraryFile() {
  QString Folder = QDir::homePath();
  if (!PhotosScannerHooks.PickLibrary || !PhotosScannerHooks.PickLibrary(Folder)) return nullptr;
  return AddLibrary(Folder);
}

TFolderBase* TScannerPicturePhotos::AddScanFolderFromDialog() {
  TFolderBase* Library = nullptr;
  if (FRootFolder->ChildCount() == 0) {
    const QString Text =
        ZuqTranslate(QStringLiteral("Cannot find Photos library. Do You want to specify its location manually?"));
    if (PhotosScannerHooks.Confirm && PhotosScannerHooks.Confirm(Text)) Library = PickLibraryFile();
  } else {
    Library = TScannerPictureBase::AddScanFolderFromDialog();
  }
  if (!Library) return nullptr;
  FScanFolders.Clear();
  FScanFolders.Add(Library);
  return Library;
}

void TScannerPicturePhotos::SetScanFolderPaths(const QStringList& APaths) {
  // Folder paths of the tree end with "\" (a library's is its own path followed by it).
  auto WithBackslash = [](const QString& S) { return S.endsWith(QLatin1Char('\\')) ? S : S + QLatin1Char('\\'); };
  for (const QString& P : APaths)
    for (int I = 0; I < FRootFolder->ChildCount(); ++I) {
      TFolderBase* Library = FRootFolder->GetChild(I);
      if (WithBackslash(Library->FName) == WithBackslash(P)) FScanFolders.Add(Library);
    }
}

bool TScannerPicturePhotos::DeleteItem(TItemBase*) { return false; }

bool ReadPhotosLibrary(TFolderPhotos& ALibrary, const TScanOptionsPictureBase& AOptions, TItems& AItems,
                       const std::function<void(bool AAccepted)>& AOnRow) {
  if (ALibrary.FDatabasePath.isEmpty()) return false;
  TPhotosDatabase Db;
  QString Error;
  if (!ConnectWithRetries(Db, ALibrary, Error)) {
    if (!ScanStopFlag) TellUnreadable(ALibrary, Error);
    return false;
  }
  TStatement Q(Db.Handle(), TScannerPicturePhotos::Query);
  if (!Q.Get()) {
    // Not a Photos database (or one of a kind this scanner does not know).
    TellUnreadable(ALibrary, QString::fromUtf8(sqlite3_errmsg(Db.Handle())));
    return false;
  }
  const int cName = Q.Column("fileName"), cUuid = Q.Column("uuid"), cAdj = Q.Column("hasAdjustments"),
            cPath = Q.Column("imagePath"), cSize = Q.Column("fileSize"), cRef = Q.Column("fileIsReference"),
            cWidth = Q.Column("width"), cHeight = Q.Column("height");
  sqlite3_stmt* St = Q.Get();
  auto Text = [St](int C) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(St, C)), sqlite3_column_bytes(St, C));
  };
  // Pictures share few folders: each folder is resolved and checked against the exclusion list once.
  QHash<QString, bool> FolderExcluded;
  while (!ScanStopFlag && sqlite3_step(St) == SQLITE_ROW) {
    bool Accepted = false;
    const QString Path = RowFilePath(ALibrary.FName, Text(cName), Text(cPath), sqlite3_column_int64(St, cRef) > 0,
                                     sqlite3_column_int64(St, cAdj) != 0, Text(cUuid));
    // A picture in a folder of the exclusion list is never listed.
    const qsizetype Cut = Path.lastIndexOf(QLatin1Char('/'));
    const QString Folder = Cut > 0 ? Path.left(Cut) : QStringLiteral("/");
    bool Excluded = false;
    if (!Path.isEmpty() && !AOptions.ExcludedFolders.isEmpty()) {
      auto It = FolderExcluded.constFind(Folder);
      if (It == FolderExcluded.cend())
        It = FolderExcluded.insert(Folder, IsPathInExclusionList(AOptions.ExcludedFolders, Folder) ||
                                               IsPathInExclusionList(AOptions.ExcludedFolders,
                                                                     QFileInfo(Folder).canonicalFilePath()));
      Excluded = *It;
    }
    if (Excluded)
      GetLogger().WriteLog(QStringLiteral("[Photos]: \"%1\" is in an excluded folder; it is not listed").arg(Path),
                           lsvInfo);
    if (!Path.isEmpty() && !Excluded) {
      auto Item = std::make_shared<TItemPicturePhotos>();
      Item->SetFilePath(Path);
      Item->FSize = static_cast<std::int32_t>(sqlite3_column_int64(St, cSize));
      const std::int64_t Size = Item->FSize;
      const bool Keep = Size > 0 && (AOptions.FileSizeMin == 0 || Size > AOptions.FileSizeMin) &&
                        (AOptions.FileSizeMax == 0 || Size < AOptions.FileSizeMax) &&
                        sqlite3_column_type(St, cWidth) != SQLITE_NULL &&
                        sqlite3_column_type(St, cHeight) != SQLITE_NULL;
      if (Keep) {
        Item->FItemId = Text(cUuid);
        if (AItems.AddIfUnique(Item)) {
          Accepted = true;
          Item->FWidth = sqlite3_column_int(St, cWidth);
          Item->FHeight = sqlite3_column_int(St, cHeight);
          Item->FFolder = &ALibrary;
        }
      }
    }
    if (AOnRow) AOnRow(Accepted);
  }
  return true;
}

std::unique_ptr<TScanThreadBase> TScannerPicturePhotos::CreateScanThread() {
  return std::make_unique<TScanThreadPhotos>(this);
}

namespace {
std::mutex FactoryLock;
TPictureScannerFactory& Factory() {
  static TPictureScannerFactory F;
  return F;
}
}  // namespace

std::shared_ptr<TScannerPictureBase> CreatePictureScanner(std::uint8_t AMode) {
  TPictureScannerFactory F;
  {
    std::lock_guard<std::mutex> Guard(FactoryLock);
    F = Factory();
  }
  if (F) return F(AMode);
  if (AMode == cmIPhoto) return TScannerBase::Create<TScannerPictureIphoto>();
  if (AMode == cmPhotos) return TScannerBase::Create<TScannerPicturePhotos>();
  return nullptr;
}

void SetPictureScannerFactory(TPictureScannerFactory AFactory) {
  std::lock_guard<std::mutex> Guard(FactoryLock);
  Factory() = std::move(AFactory);
}
