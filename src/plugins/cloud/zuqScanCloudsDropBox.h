#pragma once
// The Dropbox account (API v1) as the virtual file system of comparison mode 11: one folder is listed at a time,
// as the engine or the user opens it; files are fingerprinted by the CRC-32 of their first 5,120 bytes.
#include <QSet>

#include "plugins/cloud/zuqScanCloudsBase.h"

namespace twinlark::cloud {

// path + "/" unless it is empty or already ends with "/".
QString AddSlash(const QString& aPath);
// "%XX" (upper-case) for the bytes 0-32, 34, 37, 60, 62, 91-96, 123-127 and 128-255; every other byte as it is.
QByteArray PercentEncode(const QByteArray& aData);
// The icon archive entry name's key: the name after the last "/" or "\" without its extension.
QString IconKeyFromEntryName(const QString& aEntryName);

struct TDBItemStructure {
  QString root;
  bool isDelete = false, is_dir = false;
  QString path;
  bool thumb_exists = false;
  QString icon;
  std::int64_t size = 0;
  TDateTime modified = 0.0;
  void Init() { *this = TDBItemStructure(); }
  void FillFromJSON(const QJsonValue& aValue);
  // The last part of the path; "/" for the root.
  QString GetName() const;
  // The path without its last part: /a/b -> /a, /a -> "/", the root -> empty.
  QString GetParentPath() const;
  bool IsParentFolderPath(const QString& aPath) const;
};

class TDBFolder : public TCloudFolderBase {
 public:
  QString fRootFolderName, fTitle, fNativePath, fNativeParentPath, fNameIcon;
  bool fIsScaned = false;

  void SetInfo(const TDBItemStructure& aInfo);
  QString DisplayName() const override;
  QString DisplayPath() const override;
  bool IsChildOf(const IVirtualFolderPtr& aFolder) const override;
  bool IsParentOfFile(const IVirtualFilePtr& aFile) const override;
  void SetParentFolder(const TCloudFolderPtr& aValue) override;
  void FindAndSetParent(const TVirtualFolderList& aList);
  QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) override;
};

class TDBFile : public TCloudFileBase {
 public:
  QString fTitle, fNativePath, fNativeParentPath;
  bool fThumb_exists = false;
  QString fNameIcon;
  bool firstCalcCRC32 = false;

  void SetInfo(const TDBItemStructure& aInfo);
  QString DisplayName() const override { return fTitle; }
  void LinkParentFolder(const TVirtualFolderList&) override {}
  void FindAndSetParent(const TVirtualFolderList& aList);
  // The fingerprint, fetched once it succeeded.
  std::uint32_t GetCRC32(TNetworking& aNetworking);
  QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) override;
};

class TDBParserResponce : public TParserResponce {
 public:
  void FillFolders(const QJsonValue&, TVirtualFolderList&) override {}
  void FillFiles(const QJsonValue&, TVirtualFileList&, const TVirtualFolderList&) override {}
  void FillAll(const QJsonValue& aJson, TVirtualFolderList& aFolders, TVirtualFileList& aFiles) override;
};

class TDBNetworking : public TNetworking {
 public:
  TDBNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn);
  static TCloudEndpoints DefaultEndpoints();

  void GetInfoAll(const IVirtualFolderPtr& aSourceFolder, const TGoodResponseEvent& aJSONokResp) override;
  bool MoveToTrash(const IVirtualFilePtr& aFile) override;
  bool MoveToTrash(const IVirtualFolderPtr& aFolder) override;
  bool RestoreFromTrash(const IVirtualFilePtr& aFile) override;
  bool RestoreFromTrash(const IVirtualFolderPtr& aFolder) override;
  bool Delete(const IVirtualFilePtr& aSource, QString& aError) override;
  bool Rename(const IVirtualFilePtr& aSource, const QString& aNewName, QString& aError) override;
  bool Move(const IVirtualFilePtr& aSource, const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
            QString& aError) override;

  // The content address of a service path under aResource ("files", "thumbnails").
  QUrl ContentUrl(const QString& aResource, const QString& aPath) const;
  std::uint32_t GetCRC32ForPartFile(const QString& aPath);
  QByteArray GetThumbnails(const QString& aPath, const QString& aSize);
  // Reads the service's type-icon archive into the cache once (tried again while it cannot be fetched).
  void initIconLib(TImageCache& aCache);

 protected:
  void AfterExecute(const TRestResponse& aResponse) override;

 private:
  bool MoveToTrashByPath(const QString& aPath);
  bool fIconsLoaded = false;
};

class TDrobBoxCloudsPlg : public TCloudsPlg {
 public:
  TDrobBoxCloudsPlg(TCloudEndpoints aEndpoints, TSignInConfig aSignIn);
  std::uint8_t ScannerType() override { return 11; }
  TNetworking& GetNetworking() override { return *fNetworking; }
  TParserResponce& GetParserResponce() override { return fParser; }
  bool UseLiveFolderSelect() override { return true; }
  bool EnsureAuthorized();
  bool InitFoldersList() override;
  bool InitFilesList() override;
  TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) override;
  TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) override;
  IVirtualFolderPtr VirtualFolderFromPath(const QString& aPath) override;
  std::uint32_t GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) override;
  TVirtualFileOperations GetSupportedOperations() override { return TVirtualFileOperations{vfoRename, vfoMove}; }

  // Lists one folder (the root for none); true when the listing came back.
  bool GetFolderData(const std::shared_ptr<TDBFolder>& aSourceFolder);
  void LinkParents();

 private:
  TDBParserResponce fParser;
  std::unique_ptr<TDBNetworking> fNetworking;
};

}  // namespace twinlark::cloud
