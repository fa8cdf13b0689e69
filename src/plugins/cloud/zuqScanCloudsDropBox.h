#pragma once
// The Dropbox account (API v2) as the virtual file system of comparison mode 11: one folder is listed at a time,
// as the engine or the user opens it (files/list_folder and its continue pages). Files are told apart by the
// service's content hash (SHA-256 over the SHA-256 of each 4 MiB block) together with their size, so two files
// that only share their start are never taken for one another. Every action first reads the file's metadata
// again and refuses a file that changed since the scan.
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <atomic>
#include <functional>

#include "plugins/cloud/zuqScanCloudsBase.h"

namespace twinlark::cloud {

// path + "/" unless it is empty or already ends with "/".
QString AddSlash(const QString& aPath);
// "%XX" (upper-case) for the bytes 0-32, 34, 37, 60, 62, 91-96, 123-127 and 128-255; every other byte as it is.
QByteArray PercentEncode(const QByteArray& aData);
// The icon archive entry name's key: the name after the last "/" or "\" without its extension.
QString IconKeyFromEntryName(const QString& aEntryName);
// The JSON of an argument header as the service asks for it: compact, with 0x7F and every non-ASCII character
// written as \uXXXX, so the header is plain ASCII.
QByteArray HeaderSafeJson(const QJsonObject& aObject);
// The service's type-icon name of a file name ("page_white_picture" for a picture, "page_white" else).
QString IconNameOfFile(const QString& aName);
// The content hash the service documents, over data held in memory: SHA-256 over the concatenation of the
// SHA-256 of each 4 MiB block, lower-case hexadecimal.
inline constexpr std::int64_t ContentHashBlock = 4 * 1024 * 1024;

struct TDBItemStructure {
  QString root;
  bool isDelete = false, is_dir = false;
  QString path;        // as displayed ("path_display")
  QString path_lower;  // the service's key of the entry
  QString id;          // "id:..."
  QString name;
  QString rev;
  QString content_hash;
  bool thumb_exists = false;
  // False for a file the service lets no one download (it can only be exported).
  bool is_downloadable = true;
  QString icon;
  std::int64_t size = 0;
  QString sizeRefused;  // why the listed size is no size (then size is -1); empty when it is one
  TDateTime modified = 0.0;
  void Init() { *this = TDBItemStructure(); }
  // One metadata object of the service (a file, a folder or a deleted entry).
  void FillFromJSON(const QJsonValue& aValue);
  // The last part of the path; "/" for the root.
  QString GetName() const;
  // The path without its last part: /a/b -> /a, /a -> "/", the root -> empty.
  QString GetParentPath() const;
  bool IsParentFolderPath(const QString& aPath) const;
};

class TDBFile;

class TDBFolder : public TCloudFolderBase {
 public:
  QString fRootFolderName, fTitle, fNativePath, fNativeParentPath, fNameIcon;
  QString fId, fPathLower;
  bool fIsScaned = false;
  // What its own listing brought (set when fIsScaned).
  std::vector<std::shared_ptr<TDBFolder>> fSubFolders;
  std::vector<std::shared_ptr<TDBFile>> fFiles;

  void SetInfo(const TDBItemStructure& aInfo);
  bool IsRoot() const { return fTitle == QLatin1String("/"); }
  QString DisplayName() const override;
  QString DisplayPath() const override;
  bool IsChildOf(const IVirtualFolderPtr& aFolder) const override;
  bool IsParentOfFile(const IVirtualFilePtr& aFile) const override;
  void SetParentFolder(const TCloudFolderPtr& aValue) override;
  void FindAndSetParent(const TVirtualFolderList& aList);
  QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) override;
  // What list_folder takes for it: "" for the root, else its id (or its path when it has none).
  QString ListingPath() const;
};

class TDBFile : public TCloudFileBase {
 public:
  QString fTitle, fNativeParentPath;
  QString fId, fRev;
  // The revision the service's delete named, by which the file is restored; empty while it is not deleted.
  QString fDeletedRev;
  // The service's content hash as its 32 bytes (held for every listed file, so kept small); for a file listed
  // without one, the same hash made from the bytes read at the scan, once read.
  QByteArray fContentHash;
  bool fThumb_exists = false;
  QString fNameIcon;
  bool firstCalcCRC32 = false;
  bool fDownloadable = true;
  // Why the content could not be read at the last try; empty when it was read or never tried.
  QString fUnreadReason;

  void SetInfo(const TDBItemStructure& aInfo);
  QString DisplayName() const override { return fTitle; }
  void LinkParentFolder(const TVirtualFolderList&) override {}
  void FindAndSetParent(const TVirtualFolderList& aList);
  QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) override;
  // What the file operations take for it: its id, or its path when it has none.
  QString ServiceRef() const { return fId.isEmpty() ? NativePath() : fId; }
  QString ServiceId() const override { return fId; }
  // The file's path at the service ("path_display").
  QString NativePath() const;
  // The file as the results and the messages show it ("\\dropbox\\Docs\\a.txt"), by which the log names it.
  QString ShownPath() const;
  // Set after the name and the folder's path.
  void SetNativePath(const QString& aPath);

 private:
  // Held only when the path is not the folder's path joined with the name: in a listing it always is, and the
  // folder's path text is shared by its files, so a listed file keeps no path of its own.
  QString fNativePath;
};

class TDBParserResponce : public TParserResponce {
 public:
  void FillFolders(const QJsonValue&, TVirtualFolderList&) override {}
  void FillFiles(const QJsonValue&, TVirtualFileList&, const TVirtualFolderList&) override {}
  // The "entries" of a listing page as new folder and file objects (deleted entries are left out).
  void FillAll(const QJsonValue& aJson, TVirtualFolderList& aFolders, TVirtualFileList& aFiles) override;
};

class TDBNetworking : public TNetworking {
 public:
  TDBNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn);
  static TCloudEndpoints DefaultEndpoints();

  // The pages one folder's listing may take before it counts as endless, and the entries asked for per page.
  int PageLimit = 2000;
  int MaxListingPages = 10000;

  // One RPC route: POST with aArg as JSON; true with the answer's object in aResult. aError names the cause of a
  // failure (also logged with aName).
  bool Rpc(const char* aName, const QString& aRoute, const QJsonObject& aArg, QJsonObject& aResult, QString& aError);
  // Lists one folder with all its pages; false (nothing in aEntries) when a page fails, a cursor comes back, the
  // pages never end or the scan stops.
  bool ListFolder(const QString& aListingPath, QJsonArray& aEntries, QString& aError);
  // The entry's metadata as the service has it now.
  bool GetMetadata(const QString& aRef, TDBItemStructure& aInfo, QString& aError);
  // The file's metadata unchanged since the scan (content hash, size, modified time, path); aError otherwise.
  bool VerifyUnchanged(const IVirtualFilePtr& aFile, QString& aError) override;
  bool Unchanged(const TDBFile& aFile, QString& aError);
  // After a delete or move whose answer was lost (the connection closed first) or that the service answered
  // "not found" (the same request sent again after the first was carried out), or a move answered with a conflict
  // at its destination: true when the service shows it done, the file gone (aDestination empty) or this very file
  // at aDestination (its metadata in aNow).
  bool DoneAfterAll(const TDBFile& aFile, const QString& aError, const QString& aDestination, TDBItemStructure& aNow);

  bool MoveToTrash(const IVirtualFilePtr& aFile) override;
  bool MoveToTrash(const IVirtualFolderPtr& aFolder) override;
  bool RestoreFromTrash(const IVirtualFilePtr& aFile) override;
  bool RestoreFromTrash(const IVirtualFolderPtr& aFolder) override;
  bool Delete(const IVirtualFilePtr& aSource, QString& aError) override;
  // Brings back a file this plug-in's delete took a moment ago (files/restore with the revision the delete named),
  // to its place; never over another file that is there now.
  bool PutBack(TDBFile& aFile, QString& aError);
  bool Rename(const IVirtualFilePtr& aSource, const QString& aNewName, QString& aError) override;
  bool Move(const IVirtualFilePtr& aSource, const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
            QString& aError) override;

  // The kept copy of a group still holds what the scan compared: same content hash, size and rev, and not
  // deleted. A rename or a move at the service keeps the copy (same id, content and rev) and is no obstacle.
  bool KeptCopyHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) override;

  // aLength bytes of the file from aStart (files/download with a Range); empty after a failure.
  QByteArray DownloadRange(const QString& aRef, std::int64_t aStart, std::int64_t aLength);
  // aLength bytes of aFile from aStart; only the file's own bytes count: the answer must carry the service's
  // result header naming this file with its listed size (and rev), and be that file's range. Empty with aWhy
  // after a failure.
  QByteArray DownloadRange(const TDBFile& aFile, std::int64_t aStart, std::int64_t aLength, QString& aWhy);
  // The same read from byte 0, where a whole-file answer of the listed size is taken too: its blocks of aLength
  // bytes go to aBlocks and aWhole is set (the answer's body is then empty). Once the service answered a range
  // smaller than the file with the whole file, no range is asked for again until the next scan.
  QByteArray DownloadFirstRange(const TDBFile& aFile, std::int64_t aLength,
                                const std::function<void(const QByteArray&)>& aBlocks, bool& aWhole, QString& aWhy);
  // The service answered a range with the whole file during this scan.
  bool RangesIgnored() const { return fRangesIgnored.load(); }
  // The content hash (32 bytes) of a file the listing gave none for, from its content read block by block;
  // empty with aWhy when it could not be read.
  QByteArray ContentHashByDownload(const TDBFile& aFile, QString& aWhy);
  QByteArray ContentHashByDownload(const TDBFile& aFile) {
    QString Why;
    return ContentHashByDownload(aFile, Why);
  }
  // Forgets a lost sign-in and an outage seen by earlier reads (a new scan tries again).
  void ResetReadState();
  // Consecutive files whose read the service refused with 5xx or 429 (after its retries) before no further read
  // is sent.
  int OutageFiles = 3;
  QByteArray GetThumbnails(const QString& aRef, const QString& aSize);
  // Reads the service's type-icon archive into the cache once (tried again while it cannot be fetched).
  void initIconLib(TImageCache& aCache);

 protected:
  void AfterExecute(const TRestResponse&) override {}

 private:
  bool MoveToTrashByPath(TDBFile& aFile, QString& aError);
  bool MoveById(TDBFile& aFile, const QString& aToPath, TDBItemStructure& aResult, QString& aError);
  // The token to send after the service refused aRefused: one another read renewed meanwhile, or a refreshed
  // one; empty when the refresh was refused (then no read is sent until the user signs in again).
  QString RenewAfterRefusal(const QString& aRefused);
  // Why no read is sent now (a lost sign-in, a service that keeps refusing); empty when reads go on.
  QString ReadsStopped() const;
  QByteArray ReadContent(const TDBFile& aFile, std::int64_t aStart, std::int64_t aLength,
                         const std::function<void(const QByteArray&)>& aBlocks, bool* aWhole, QString& aWhy);
  bool fIconsLoaded = false;
  std::atomic<bool> fRangesIgnored{false};
  mutable std::mutex fReadLock;
  QString fSignInLost, fOutage;
  int fServerRefusals = 0;
  // One renewal at a time: reads that meet the expired token together wait for the first one's new token.
  std::mutex fRenewLock;
};

class TDrobBoxCloudsPlg : public TCloudsPlg {
 public:
  TDrobBoxCloudsPlg(TCloudEndpoints aEndpoints, TSignInConfig aSignIn);
  std::uint8_t ScannerType() override { return 11; }
  TNetworking& GetNetworking() override { return *fNetworking; }
  TDBNetworking& Networking() { return *fNetworking; }
  TParserResponce& GetParserResponce() override { return fParser; }
  bool UseLiveFolderSelect() override { return true; }
  bool EnsureAuthorized();
  bool InitFoldersList() override;
  bool InitFilesList() override;
  void Cleanup() override;
  bool VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) override;
  bool VirtualFileExists(const IVirtualFilePtr& aVirtualFile) override;
  TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) override;
  TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) override;
  IVirtualFolderPtr VirtualFolderFromPath(const QString& aPath) override;
  // What the scan walks: a folder whose listing failed is told to the scan (an error it logs as the folder
  // skipped), where the folder picker just shows it empty.
  TVirtualFolderList GetSubFolders(const IVirtualFolderPtr& aFolder) override;
  TVirtualFileList GetFiles(const IVirtualFolderPtr& aFolder) override;
  QString FileKey(const IVirtualFilePtr& aFile) override;
  // The file's number for the scan: equal for equal content hashes, different for different ones; 0 when the
  // file has no hash (yet).
  std::uint32_t GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) override;
  // The contents are read a few files at a time (the service allows several downloads at once).
  int ParallelFileUIDs() override { return 4; }
  QString UnreadReason(const IVirtualFilePtr& aFile) override;
  TVirtualFileOperations GetSupportedOperations() override { return TVirtualFileOperations{vfoRename, vfoMove}; }
  bool PutBackFile(const IVirtualFilePtr& aFile, QString& aWhy) override;

  // Lists one folder (the root for none); true when the whole listing came back. A failed listing adds
  // nothing, leaves the folder unlisted and is told in the log (and, during a scan, to the engine).
  bool GetFolderData(const std::shared_ptr<TDBFolder>& aSourceFolder);
  // The last listing failure's text; empty after a listing that succeeded.
  QString LastListingError() const { return fListingError; }

 private:
  void ThrowWhenNotListed(const IVirtualFolderPtr& aFolder);
  // The folder at a display path; aList lists the folders on the way that are not listed yet.
  std::shared_ptr<TDBFolder> Resolve(const QString& aPath, bool aList);
  // The folder's listing, once: true when it is listed.
  bool EnsureListed(const std::shared_ptr<TDBFolder>& aFolder);
  std::shared_ptr<TDBFolder> Root();

  TDBParserResponce fParser;
  std::unique_ptr<TDBNetworking> fNetworking;
  // The listed folders by their lower-case path.
  QHash<QString, std::shared_ptr<TDBFolder>> fFolderIndex;
  // Each distinct content hash met gets its own number: equal numbers mean equal hashes.
  QHash<QByteArray, std::uint32_t> fHashIds;
  QString fListingError;
};

}  // namespace twinlark::cloud
