#pragma once
// The Photos library scanner: a Photos library is a folder named "*.photoslibrary" holding the pictures' files
// and an SQLite database describing them. Each library found under ~/Pictures (or picked by hand) becomes one
// folder of the scanner's tree; a scan reads the library's database read-only and turns every picture version
// that is not in a trash into a picture item whose file is the version's master or, for an edited picture, its
// 1024-pixel thumbnail. Grouping and hand-over are the framework's.
//
// The Photos application does not exist on this system: the scanner never changes a library (DeleteItem
// answers False) and its application controls do nothing.
#include <atomic>
#include <functional>

#include "plugins/media/zuqScannerPictureBase.h"

// One Photos library; its name is the library folder's full path without a trailing "/".
class TFolderPhotos : public TFolderPictureBase {
 public:
  using TFolderPictureBase::TFolderPictureBase;
  QString FDatabasePath;  // database/Library.apdb, else database/photos.db
};

class TScanOptionsPhotos : public TScanOptionsPictureBase {
 public:
  TScanOptionsPhotos() { FScanInSubFolders = true; }
};

// A picture version; FItemId holds the version's uuid.
class TItemPicturePhotos : public TItemPictureBase {};

// Reads the pictures of one library into AItems (no grouping): one database connection (three attempts 500 ms
// apart), one query; AOnRow runs after every row, with True when the row became an item. False, logged and told
// through PhotosScannerHooks.Error, when the database could not be read. Stops at ScanStopFlag. The library
// folder is left exactly as it was (no lock, journal or log file is written there). Pictures in a folder of
// AOptions.ExcludedFolders are left out.
bool ReadPhotosLibrary(TFolderPhotos& ALibrary, const TScanOptionsPictureBase& AOptions, TItems& AItems,
                       const std::function<void(bool AAccepted)>& AOnRow = {});

// Questions the scanner asks through the user interface, installed by it.
struct TPhotosScannerHooks {
  // A Yes/Cancel confirmation; True on Yes.
  std::function<bool(const QString& Text)> Confirm;
  // A folder dialog over the home folder for a "*.photoslibrary" folder; True with the choice set.
  std::function<bool(QString& Folder)> PickLibrary;
  // Tells the user that a library's database cannot be read (any thread); the log has it in any case.
  std::function<void(const QString& Text)> Error;
};
extern TPhotosScannerHooks PhotosScannerHooks;
// The pause between the attempts to open a library's database (500 ms; tests shorten it).
extern std::atomic<int> PhotosRetryPauseMs;

class TScannerPicturePhotos : public TScannerPictureBase {
  friend class TScannerBase;  // made through Create

 public:
  // The name of the album the program's delete would put pictures into; its versions are never listed.
  static constexpr const char* TrashAlbum = "ZUQ Trash";
  // The database query, one text run for every library.
  static const char* const Query;

  // No picture is ever deleted from a library here.
  bool DeleteItem(TItemBase* AItem) override;
  // Without libraries, offers to pick one by hand; else the folder window picks one. The library replaces the
  // whole scan list (one library per scan).
  TFolderBase* AddScanFolderFromDialog() override;
  // Libraries whose path with a trailing separator equals one of APaths (with a trailing separator) join the
  // scan list.
  void SetScanFolderPaths(const QStringList& APaths) override;

  // Adds APath, or the libraries among its sub-folders (never looking inside a library).
  void SearchLibraries(const QString& APath);
  // The library at APath under the root; null when it is already there.
  TFolderPhotos* AddLibrary(const QString& APath);
  // A library picked with the folder dialog; null when cancelled or already known.
  TFolderPhotos* PickLibraryFile();

  // Control of the Photos application, which does not exist on this system.
  static bool IsApplicationExecuting() { return false; }
  QString StartApplication(int) { return {}; }
  static void StopApplication(int) {}

 protected:
  // Searches the user's Pictures folder, or APicturesFolder when given.
  explicit TScannerPicturePhotos(const QString& APicturesFolder = QString());
  void BuildFoldersTree() override;
  std::unique_ptr<TScanThreadBase> CreateScanThread() override;

 private:
  QString fPicturesFolder;
};

// A new picture scanner for comparison mode 6 (iPhoto) or 8 (Photos); null for any other mode. Tests replace
// the classes through SetPictureScannerFactory (an empty factory restores the built-in ones).
std::shared_ptr<TScannerPictureBase> CreatePictureScanner(std::uint8_t AMode);
using TPictureScannerFactory = std::function<std::shared_ptr<TScannerPictureBase>(std::uint8_t AMode)>;
void SetPictureScannerFactory(TPictureScannerFactory AFactory);
