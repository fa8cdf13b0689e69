#pragma once
// The Google Drive account as the virtual file system of comparison mode 9: the whole account is listed with
// two paged chains of Drive v2 requests (folders, then files) and served from memory; files are fingerprinted
// by their md5 checksum text.
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include "plugins/cloud/zuqScanCloudsBase.h"

namespace twinlark::cloud {

struct TGDFolderStructure {
  QString id;
  QStringList parentsId;
  QString title, iconLink, thumbnailLink;
  bool isRootFolder = false, inTrash = false, ownedByMe = false;
  void init() { *this = TGDFolderStructure(); }
  void FillFromJSON(const QJsonValue& aValue);
};

struct TGDFileStructure {
  QString id, title;
  QStringList parentsFolderId;
  QString iconLink, thumbnailLink, alternateLink;
  std::int64_t fileSize = 0;
  QString sizeRefused;  // why the listed size is no size (then fileSize is -1); empty when it is one
  bool inTrash = false;
  TDateTime createdDate = 0.0, modifiedDate = 0.0;
  QString md5Checksum, mimeType;
  bool ownedByMe = true;
  int IMM_width = 0, IMM_height = 0, IMM_rotation = 0;
  TDateTime IMM_date = 0.0;
  int VMM_width = 0, VMM_height = 0;
  std::int64_t VMM_durationMillis = 0;
  void init() { *this = TGDFileStructure(); }
  void FillFromJSON(const QJsonValue& aValue);
};

class TGDFolder : public TCloudFolderBase {
 public:
  QString fId, fParentId, fTitle, fIconLink, fThumbnailLink;
  bool fIsRootFolder = false, fOwnedByMe = false;
  // The path as the plug-in's index settled it (parents first; a same-named sibling made distinct); empty
  // until then, when it is worked out from the parents.
  QString fDisplayPath;

  void SetInfo(const TGDFolderStructure& aInfo);
  QString DisplayPath() const override;
  // The name the picker shows: the last part of the settled path, so same-named siblings show apart there too.
  QString DisplayName() const override;
  bool IsChildOf(const IVirtualFolderPtr& aFolder) const override;
  bool IsParentOfFile(const IVirtualFilePtr& aFile) const override;
  void SetParentFolder(const TCloudFolderPtr& aValue) override;
  QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) override;
};

// The service's own kinds of items that have no content to compare (listed by the file filter all the same).
enum class TGDNativeKind : std::uint8_t { File, Presentation, Drawing, Shortcut, OtherNative };
TGDNativeKind NativeKindOf(const QString& aMimeType);

class TGDFile : public TCloudFileBase {
 public:
  QString fId, fTitle, fParentFolderId, fIconLink, fThumbnailLink, fAlternateLink, fMD5Checksum;
  bool fOwnedByMe = false;
  TGDNativeKind fNativeKind = TGDNativeKind::File;
  int fIMM_width = 0, fIMM_height = 0, fIMM_rotation = 0;
  TDateTime fIMM_date = 0.0;
  int fVMM_width = 0, fVMM_height = 0;
  std::int64_t fVMM_durationMillis = 0;
  // For a file listed without its md5 checksum: the one made from its bytes once read, and why they could not
  // be read at the last try (empty when read or never tried).
  QString fContentMd5, fUnreadReason;

  void SetInfo(const TGDFileStructure& aInfo);
  QString DisplayName() const override { return fTitle; }
  QString GetWebLink() const override { return fAlternateLink; }
  QString ServiceId() const override { return fId; }
  void LinkParentFolder(const TVirtualFolderList& aFolders) override;
  QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) override;
};

class TGDParserResponce : public TParserResponce {
 public:
  void FillFolders(const QJsonValue& aJson, TVirtualFolderList& aList) override;
  // Each page's files are linked to their folders by id, in one look-up each.
  void FillFiles(const QJsonValue& aJson, TVirtualFileList& aList, const TVirtualFolderList& aFolders) override;
  // Links every listed folder to its parent; run once the last page is in, so a parent listed on a later page
  // is found.
  static void LinkFolders(TVirtualFolderList& aList);
  // Sets every folder's display path, parents first. Same-named folders under one parent (Drive allows them)
  // are told apart: the first by id keeps its title, each other one shows " (id)" after it; so does a folder
  // whose title holds "\" or whose path another folder already has. Every path names one folder.
  static void SettleDisplayPaths(TVirtualFolderList& aList);
  void ClearSharedTexts() { fSharedTexts.clear(); }

 private:
  QSet<QString> fSharedTexts;
};

// The listing requests' filters and field lists.
extern const QString GDFolderFilter, GDFolderFields, GDFileFilter, GDFileFields, GDRootFields;

class TGDNetworking : public TNetworking {
 public:
  TGDNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn);
  static TCloudEndpoints DefaultEndpoints();

  void GetInfo(TReqInfoType aReqInfoType, const TGoodResponseEvent& aJSONokResp) override;
  bool MoveToTrash(const IVirtualFilePtr& aFile) override;
  bool MoveToTrash(const IVirtualFolderPtr& aFolder) override;
  bool RestoreFromTrash(const IVirtualFilePtr& aFile) override;
  bool RestoreFromTrash(const IVirtualFolderPtr& aFolder) override;
  bool Delete(const IVirtualFilePtr& aSource, QString& aError) override;
  bool Rename(const IVirtualFilePtr& aSource, const QString& aNewName, QString& aError) override;
  bool Move(const IVirtualFilePtr& aSource, const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
            QString& aError) override;
  // The trash (or restore) request of a file or folder; true when the answer shows it there (or back).
  // A lost answer whose outcome cannot be read is told as such for aName.
  bool TrashById(const QString& aId, bool aTrash, const QString& aName = QString());
  // Reads the file's metadata again and refuses (false, with aError and a log line) a file whose checksum,
  // size, modified time, trash state or folder changed at the service since the scan, or that is gone.
  bool VerifyUnchanged(const IVirtualFilePtr& aFile, QString& aError) override;
  // The kept copy of a group still holds what the scan compared: same md5Checksum, fileSize and modifiedDate,
  // and not in the trash. A rename or a move to another folder keeps the copy and is no obstacle.
  bool KeptCopyHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) override;
  // After a request on a file whose answer was lost (the connection closed first) or that the service answered
  // 404 (the same request sent again after the first was carried out): what the service holds of the file now.
  // tsGone when it answers 404 for the file, tsThere with its record in aNow, tsUnknown when that look fails too.
  enum TLookAgain { tsUnknown, tsGone, tsThere };
  TLookAgain LookAgain(const QString& aId, TGDFileStructure& aNow);
  // The largest page asked for (Drive v2 allows up to 1000 items a page).
  int MaxResults = 1000;
  // The md5 checksum (lower-case hex) of a file's content read from the service (alt=media) block by block in
  // ranges of aBlock bytes; empty with aWhy when it could not be read whole.
  QString ContentMd5(const TGDFile& aFile, QString& aWhy, std::int64_t aBlock = 4 * 1024 * 1024);
  // Whether aFile's content is still the one the scan compared, aNow being its record read again. A file listed
  // without a checksum was compared by the checksum of its bytes; neither its size nor its time tells an edit that
  // kept both, so its bytes are read again (aUnread: they could not be). True when no checksum was ever known.
  bool SameContentAsScanned(const TGDFile& aFile, const TGDFileStructure& aNow, bool& aUnread);

 protected:
  void AfterExecute(const TRestResponse& aResponse) override;

 private:

  // Ends the running chain as failed and keeps why.
  void ChainFailed(const QString& aWhy);

  QString fNextPageToken;
  QString fRootFolderId;
};

class TGoogleCloudsPlg : public TCloudsPlg {
 public:
  TGoogleCloudsPlg(TCloudEndpoints aEndpoints, TSignInConfig aSignIn);
  std::uint8_t ScannerType() override { return 9; }
  TNetworking& GetNetworking() override { return *fNetworking; }
  TParserResponce& GetParserResponce() override { return fParser; }
  bool EnsureAuthorized();
  bool InitFoldersList() override;
  bool InitFilesList() override;
  void Cleanup() override;

  // Served from an index built once both lists are in, so a scan costs the same per file whatever the size of
  // the account.
  bool VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) override;
  bool VirtualFileExists(const IVirtualFilePtr& aVirtualFile) override;
  TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) override;
  TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) override;
  QString FileKey(const IVirtualFilePtr& aFile) override;
  // Both lists are needed: a folder whose files could not be listed is not offered for a scan.
  IVirtualFolderPtr VirtualFolderFromPath(const QString& aPath) override;
  using TCloudsPlg::MoveToTrash;
  using TCloudsPlg::PerformOperation;
  using TCloudsPlg::RestoreFromTrash;
  bool PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                        const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
                        QString& aError) override;
  bool MoveToTrash(const IVirtualFilePtr& aVirtualFile) override;
  bool RestoreFromTrash(const IVirtualFilePtr& aVirtualFile) override;
  // A permanent delete goes to the trash first and leaves it once the copy that stays is seen to be there.
  bool PurgesFromTrash() override { return true; }
  bool PurgeFileFromTrash(const IVirtualFilePtr& aFile, QString& aError) override;
  // The file's number for the scan: equal for equal md5 checksums, different for different ones; 0 without one.
  std::uint32_t GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) override;
  // The scan's walk gets the files with content; the service's own presentations, drawings, shortcuts and other
  // items without content are counted by kind instead.
  TVirtualFileList GetFiles(const IVirtualFolderPtr& aFolder) override;
  std::vector<TNotScannedKind> NotScannedKinds() override;
  // Why a file listed without its md5 checksum could not be read for one (it is then compared with nothing).
  QString UnreadReason(const IVirtualFilePtr& aFile) override;

 private:
  void FailListing(const char* aWhat);
  // Builds the index when it is missing or a listing changed what it answers.
  void EnsureIndex();
  // Takes a file out of its folder's list before an action and puts it into its (new) folder's list after it.
  void UnindexFile(const IVirtualFilePtr& aFile);
  void IndexFile(const IVirtualFilePtr& aFile);

  TGDParserResponce fParser;
  std::unique_ptr<TGDNetworking> fNetworking;
  bool fIndexValid = false;
  QHash<QString, IVirtualFolderPtr> fFolderByPath;
  QHash<const IVirtualFolder*, TVirtualFolderList> fSubFolders;
  TVirtualFolderList fTopFolders;
  QHash<const IVirtualFolder*, TVirtualFileList> fFilesOf;
  QSet<const IVirtualFile*> fFileSet;
  // Each distinct checksum met gets its own number: equal numbers mean equal checksums.
  QHash<QString, std::uint32_t> fHashIds;
  // The walk's items without content, by TGDNativeKind.
  int fNotScanned[5] = {};
};

}  // namespace twinlark::cloud
