#pragma once
// Picture-library scanners: the picture item (a file with its size, dimensions and two lazily computed CRC-32
// values), the duplicate order of pictures and the iPhoto scanner, an empty shell on this system (no iPhoto
// library exists here). The Photos library scanner is in zuqScannerPicturePhotos.
#include <QStringList>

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
  // Folders whose pictures are never listed (the permanent and default exclusion list); the engine sets it.
  QStringList ExcludedFolders;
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

  // The number of bytes the short CRC covers, and the block size of the whole-file read.
  static constexpr int ShortCrcBytes = 65521;
  // CRC-32 of the file's first ShortCrcBytes bytes, read on first use; 0 and retried on the next call while
  // the file cannot be opened. A file no longer than that is read once for both CRCs.
  std::uint32_t Crc32Short();
  bool Crc32ShortCalculated() const { return FCrc32ShortCalculated; }
  // CRC-32 of the whole file, read once; 0xFFFFFFFF when the file cannot be opened.
  std::uint32_t Crc32Full();
  bool Crc32FullCalculated() const { return FCrc32FullCalculated; }
  // True once a read of the file failed (it could not be opened, or a read broke off).
  bool ReadFailed() const { return FReadFailed; }

 private:
  std::uint32_t FCrc32Short = 0;
  std::uint32_t FCrc32Full = 0;
  bool FCrc32ShortCalculated = false;
  bool FCrc32FullCalculated = false;
  bool FReadFailed = false;
};

// The duplicate order of pictures, first difference wins: the same file path is always equal; then size, width,
// height, short CRC and whole-file CRC. The CRCs are read only when size and dimensions agree. A picture whose
// file cannot be read never equals another: it sorts after the readable ones, by path.
int ComparePictureItems(TItemPictureBase& Left, TItemPictureBase& Right);

class TScanThreadPictureBase : public TScanThreadBase {
 public:
  using TScanThreadBase::TScanThreadBase;

 protected:
  int CompareItems(const TItemBase& Left, const TItemBase& Right) override;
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
  friend class TScannerBase;  // made through Create

 public:
  void MoveItem(TItemBase*, TFolderBase*) override {}
  bool CanDisplayItems() override { return true; }
  bool CanDisplayFolders() override { return true; }
  bool CanDisplayTrash() override { return true; }

 protected:
  TScannerPictureIphoto();
  void BuildFoldersTree() override {}
};

