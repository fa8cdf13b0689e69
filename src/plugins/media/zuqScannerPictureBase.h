#pragma once
// Picture-library scanners: the iPhoto and the Photos library. Neither library exists on Linux, so both
// scanners build an empty folder tree and their scans find nothing; the engine still drives them the same way.
#include "plugins/media/zuqScannerBase.h"

class TFolderPictureBase : public TFolderBase {
 public:
  using TFolderBase::TFolderBase;
};

class TScanOptionsPictureBase : public TScanOptionsBase {
 public:
  // Bytes; 0 means no limit on that side.
  std::int64_t FileSizeMin = 0;
  std::int64_t FileSizeMax = 0;
  void Assign(const TScanOptionsBase& ASource) override;
  std::unique_ptr<TScanOptionsBase> Clone() const override;
};

class TItemPictureBase : public TItemBase {
 public:
  QString FFilePath;
  int FWidth = 0;
  int FHeight = 0;
  // The engine keeps a media-library index of the picture here; -1 when none.
  int Tag = -1;

  const QString& FilePath() const { return FFilePath; }
  // Stores the path and takes size and modification time from the file on disk; a missing file gets size -1
  // and keeps its date.
  void SetFilePath(const QString& Value);
};

class TScannerPictureBase : public TScannerBase {
 public:
  explicit TScannerPictureBase(std::unique_ptr<TScanOptionsPictureBase> AOptions = nullptr);
  // The options as picture options (size limits).
  TScanOptionsPictureBase& PictureOptions();

  bool CanPreviewFile() override { return true; }
  // The item's file for a picture item, else empty.
  QString GetPreviewFilePath(TItemBase* AItem) override;
};

class TScanOptionsIPhoto : public TScanOptionsPictureBase {
 public:
  TScanOptionsIPhoto() { FScanInSubFolders = true; }
};

class TScannerPictureIphoto : public TScannerPictureBase {
 public:
  TScannerPictureIphoto();
  void MoveItem(TItemBase*, TFolderBase*) override {}
  bool CanDisplayItems() override { return true; }
  bool CanDisplayFolders() override { return true; }
  bool CanDisplayTrash() override { return true; }

 protected:
  void BuildFoldersTree() override {}
};

class TScanOptionsPhotos : public TScanOptionsPictureBase {
 public:
  TScanOptionsPhotos() { FScanInSubFolders = true; }
};

class TScannerPicturePhotos : public TScannerPictureBase {
 public:
  TScannerPicturePhotos();
  // The library cannot delete a picture.
  bool DeleteItem(TItemBase*) override { return false; }

  // Control of the Photos application, which does not exist on this system.
  static bool IsApplicationExecuting() { return false; }
  QString StartApplication(int) { return {}; }
  static void StopApplication(int) {}

 protected:
  void BuildFoldersTree() override {}
};

// A new picture scanner for comparison mode 6 (iPhoto) or 8 (Photos); null for any other mode. Tests replace
// the classes through SetPictureScannerFactory (an empty factory restores the built-in ones).
std::unique_ptr<TScannerPictureBase> CreatePictureScanner(std::uint8_t AMode);
using TPictureScannerFactory = std::function<std::unique_ptr<TScannerPictureBase>(std::uint8_t AMode)>;
void SetPictureScannerFactory(TPictureScannerFactory AFactory);
