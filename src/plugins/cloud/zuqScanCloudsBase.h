#pragma once
// What the cloud plug-ins share: an account shown to the engine as a virtual file system over cached lists of
// folder and file objects. Each service supplies a networking class (sign-in and requests), a parser of its
// JSON answers and its folder and file classes.
//
// Pictures (type icons, thumbnails) are kept as the encoded bytes the service sent; the window layer decodes
// them.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/zuqScanEngineIntf.h"
#include "plugins/cloud/zuqCloudSignIn.h"
#include "plugins/cloud/zuqRestSession.h"

namespace twinlark::cloud {

enum TReqInfoType { itFolders, itFiles };

// Called with every successful JSON answer of a listing; Add is always true.
using TGoodResponseEvent = std::function<void(const QJsonValue& aJson, bool aAdd)>;

// Image cache: the source of a picture (an address, a path or an icon name) -> its encoded bytes; an empty
// value means none was found and the next call tries again.
using TImageCache = QHash<QString, QByteArray>;

// The addresses a plug-in talks to; the real services' by default, loopback servers in tests.
struct TCloudEndpoints {
  QUrl AuthBase;     // sign-in pages and the token endpoint
  QUrl ApiBase;      // the REST API
  QUrl ContentBase;  // file contents and thumbnails
  QUrl WebBase;      // the service's web host (static files)
};

class TNetworking;
class TCloudFolderBase;
using TCloudFolderPtr = std::shared_ptr<TCloudFolderBase>;

class TCloudFolderBase : public IVirtualFolder, public std::enable_shared_from_this<TCloudFolderBase> {
 public:
  bool fInTrash = false;
  int fTag = 0;
  // Set before a picture is asked for; not owned.
  TNetworking* fNetworking = nullptr;

  virtual void SetParentFolder(const TCloudFolderPtr& aValue) { fParentFolder = aValue; }
  TCloudFolderPtr ParentFolder() const { return fParentFolder.lock(); }
  // The given folder is this folder's parent.
  virtual bool IsChildOf(const IVirtualFolderPtr& aFolder) const = 0;
  // This folder is the given file's parent.
  virtual bool IsParentOfFile(const IVirtualFilePtr& aFile) const = 0;
  virtual QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) = 0;

 protected:
  std::weak_ptr<TCloudFolderBase> fParentFolder;
};

class TCloudFileBase : public IVirtualFile {
 public:
  bool fInTrash = false;
  std::int64_t fFileSize = 0;
  TDateTime fCreatedDate = 0.0;
  TDateTime fModifiedDate = 0.0;
  std::uint32_t fCRC32 = 0;
  // Set before a thumbnail is asked for; not owned.
  TNetworking* fNetworking = nullptr;

  // Finds and sets the parent among the folders.
  virtual void LinkParentFolder(const TVirtualFolderList& aFolders) = 0;
  virtual QString GetWebLink() const { return {}; }
  // The service's own id of the file, the same in every folder that lists it; empty when unknown.
  virtual QString ServiceId() const { return {}; }
  virtual QByteArray GetThumbnail(TImageCache& aCache, bool aGetIcon) = 0;

  void SetData(TVirtualFileCachePtr aData) override { fScannerData = std::move(aData); }
  TVirtualFileCachePtr GetData() const override { return fScannerData; }
  IVirtualFolderPtr ParentFolder() const override { return fParentFolder.lock(); }
  TCloudFolderPtr ParentCloudFolder() const { return fParentFolder.lock(); }
  void SetParentCloudFolder(const TCloudFolderPtr& aFolder) { fParentFolder = aFolder; }

 protected:
  TVirtualFileCachePtr fScannerData;
  std::weak_ptr<TCloudFolderBase> fParentFolder;
};

class TParserResponce {
 public:
  virtual ~TParserResponce() = default;
  virtual void FillFolders(const QJsonValue& aJson, TVirtualFolderList& aList) = 0;
  virtual void FillFiles(const QJsonValue& aJson, TVirtualFileList& aList, const TVirtualFolderList& aFolders) = 0;
  virtual void FillAll(const QJsonValue&, TVirtualFolderList&, TVirtualFileList&) {}

  // The entries of the listings read since the last ClearUnread that were left out as unreadable (a size that is
  // no size), and why the first was.
  int UnreadEntries() const { return fUnreadEntries; }
  const QString& FirstUnread() const { return fFirstUnread; }
  void ClearUnread() {
    fUnreadEntries = 0;
    fFirstUnread.clear();
  }

 protected:
  // Logs an entry left out and counts it.
  void NoteUnread(const QString& aWhy);

 private:
  int fUnreadEntries = 0;
  QString fFirstUnread;
};

// One per plug-in: the sign-in and the service's requests. Signed in means holding a valid token; an expired
// token is refreshed, and a refused refresh means a new sign-in at the next use.
class TNetworking {
 public:
  TNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn);
  virtual ~TNetworking() = default;

  bool isAuthorize() const { return fSignIn.HasValidToken(); }
  // Signed in afterwards: refreshes an expired token, else runs the interactive sign-in.
  virtual bool Authorize();
  virtual void GetInfo(TReqInfoType, const TGoodResponseEvent&) {}
  virtual void GetInfoAll(const IVirtualFolderPtr&, const TGoodResponseEvent&) {}
  virtual bool MoveToTrash(const IVirtualFilePtr& aFile) = 0;
  virtual bool MoveToTrash(const IVirtualFolderPtr& aFolder) = 0;
  virtual bool RestoreFromTrash(const IVirtualFilePtr& aFile) = 0;
  virtual bool RestoreFromTrash(const IVirtualFolderPtr& aFolder) = 0;
  virtual bool Delete(const IVirtualFilePtr& aSource, QString& aError) = 0;
  virtual bool Rename(const IVirtualFilePtr& aSource, const QString& aNewName, QString& aError) = 0;
  virtual bool Move(const IVirtualFilePtr& aSource, const IVirtualFolderPtr& aDestination,
                    const QString& aNewSourcePath, QString& aError) = 0;
  // Before an action: reads the file's facts at the service again and answers false (aError saying why) when it
  // changed since the scan or is gone, so an action never meets another file than the one compared. The
  // services' actions call it; the base trusts the scan.
  virtual bool VerifyUnchanged(const IVirtualFilePtr&, QString& aError) {
    aError.clear();
    return true;
  }

  // Before an action removes or moves aActedOn: the group's kept copy aKept still holds the content the scan
  // compared (read again at the service); false with aWhy when it changed, is gone or could not be read, or is
  // aActedOn itself.
  virtual bool KeptCopyHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) {
    (void)aKept;
    (void)aActedOn;
    aWhy.clear();
    return true;
  }
  // The last KeptCopyHolds could not read the kept copy again at the service (not: found it changed or gone).
  bool KeptCopyUnread() const { return fKeptCopyUnread; }
  // The engine's look at the kept copy, run right before a request that removes a file (empty: none).
  void SetBeforeRemoval(TScannerPlugin::TBeforeRemoval aLook) { fBeforeRemoval = std::move(aLook); }
  // Right before the request that removes aName, after the file's own check: the engine's look at the copy that
  // stays. False when it says no: then nothing is to be sent, and LastErrorMsg says why.
  bool KeptCopyStillThere(const QString& aName);

  // The state tag of the running request chain.
  int StatusOperation() const { return fRequest.Tag.load(); }
  QString LastErrorMsg() const { return fLastErrorMsg; }
  void ClearLastErrorMsg() {
    fLastErrorMsg.clear();
    fAnswerLost = false;
    fNothingDone = false;
    fGone = false;
  }
  // The last action failed without the service's answer, and what became of the file is not what was asked nor
  // as it was: either the fresh read of the file failed too, or the file is somewhere else now. LastErrorMsg then
  // says so in words for the user.
  bool AnswerLost() const { return fAnswerLost; }
  // The last action failed because the service says the file is not there (another client deleted it).
  bool Gone() const { return fGone; }
  TCloudSignIn& SignIn() { return fSignIn; }
  TRestSession& Request() { return fRequest; }
  const TCloudEndpoints& Endpoints() const { return fEndpoints; }

  // Picture downloads (the account's token goes only to the service's own API and content hosts); empty when
  // nothing usable came back (logged).
  QByteArray DownloadImg(const QUrl& aUrl);
  QByteArray DownloadZip(const QUrl& aUrl);
  // The CRC-32 of the first 5,120 bytes of the address's content (all of it when shorter); 0 when nothing came.
  std::uint32_t GetCRC32(const QUrl& aUrl);
  // The address is on the service's API or content host (same scheme, host and port).
  bool IsServiceHost(const QUrl& aUrl) const;

  // The engine's stop flag (a scan being cancelled), or a test's.
  static bool ScanCancelled();
  static void SetCancelCheckForTests(TCancelCheck aCheck);

 protected:
  // Runs one file-operation request against the API base: its state before, the method, the resource and
  // query, a JSON body; true when the answer moved the state on (the answer is in Request().Response()).
  bool RunOperation(const char* aName, int aState, const QByteArray& aMethod, const QStringList& aResource,
                    const QList<QPair<QString, QString>>& aParams = {}, const QJsonObject* aBody = nullptr);
  // Logs a refused request: state -1, "HTTPProtocolError: " + the status text and what the answer says.
  void ProtocolError(const TRestResponse& aResponse);
  virtual void AfterExecute(const TRestResponse& aResponse) = 0;
  // A token for the next request, refreshing or signing in as needed; empty when there is none.
  QString CurrentToken();
  // The answer to an action on aName was lost and reading the file again failed (aReadFailure): whether it was
  // aDone ("deleted", "moved") is not known. Sets AnswerLost and LastErrorMsg, logs, and returns the words.
  QString OutcomeUnknown(const QString& aName, const char* aDone, const QString& aReadFailure);
  // The answer to an action on aName was lost, and the file is now aWhere ("in both folders, \a\ and \b\").
  QString OutcomeElsewhere(const QString& aName, const QString& aWhere);
  // The action on aName got no answer (aNoAnswer) or one that was not the service's, and the file's fresh read
  // shows it as it was: nothing was done, and the user may try again. Sets LastErrorMsg, logs, returns the words.
  QString OutcomeNothingDone(const QString& aName, bool aNoAnswer);
  // The service says the file acted on is not there: sets Gone and LastErrorMsg and returns the words.
  QString MarkGone();

  TCloudEndpoints fEndpoints;
  TCloudSignIn fSignIn;
  TRestSession fRequest;
  QString fLastErrorMsg;
  bool fKeptCopyUnread = false;
  bool fAnswerLost = false;
  // Set by OutcomeNothingDone: LastErrorMsg says the file stands as it was.
  bool fNothingDone = false;
  bool fGone = false;
  TGoodResponseEvent fGoodResponseEvent;
  TScannerPlugin::TBeforeRemoval fBeforeRemoval;
};

// JSON values as the services send them (numbers and flags often as text); the default when missing.
QString JsonString(const QJsonObject& aObject, const QString& aName);
bool JsonBool(const QJsonObject& aObject, const QString& aName);
std::int64_t JsonInt64(const QJsonObject& aObject, const QString& aName);
// A file's size: a whole number from 0 to 2^63-1, as a JSON number or as decimal digits in a text. Missing or null
// gives 0 (folders and the service's own documents have none). Anything else is no size: false, aSize -1 and
// aWhy saying what was listed.
bool JsonFileSize(const QJsonObject& aObject, const QString& aName, std::int64_t& aSize, QString& aWhy);

// The per-file fingerprint byte count of a partial read.
inline constexpr int PartialCrcBytes = 5120;
std::uint32_t Crc32OfPrefix(const QByteArray& aData);

// Opens the folder picker over a plug-in's tree (the window layer installs it); live lists folders as they are
// opened. 1 (OK) with aUserDir set when a folder was chosen.
using TCloudFolderPicker = std::function<int(IVirtualFSEnumerator& aFS, const QString& aTitle, const QString& aPrompt,
                                             bool aAllowCreate, const IVirtualFolderPtr& aInitialDir, bool aLive,
                                             IVirtualFolderPtr& aUserDir)>;
void SetCloudFolderPicker(TCloudFolderPicker aPicker);

class TCloudsPlg : public TScannerPlugin,
                   public IVirtualFileOperation,
                   public IVirtualTrash,
                   public IVirtualFolderSelectDialog,
                   public IVirtualFileProperty,
                   public IVirtualFileUID,
                   public IVirtualFSEnumerator {
 public:
  TCloudsPlg();
  ~TCloudsPlg() override;

  // TScannerPlugin
  QString GetFileName(const IVirtualFilePtr& aFile) override;
  std::int64_t GetFileSize(const IVirtualFilePtr& aFile) override;
  TDateTime GetFileModifiedDateTime(const IVirtualFilePtr& aFile) override;
  bool SupportsVirtualFiles() override { return true; }
  std::uint8_t GetMediaInfo(const IVirtualFilePtr&) override { return 0; }
  void Cleanup() override;
  // The files of a folder for the scan's walk: each file of the account once between two Cleanups (the engine
  // cleans up as every scan starts), so a folder added twice, or inside another folder added, or a file in two
  // folders is counted and listed once.
  TVirtualFileList GetFiles(const IVirtualFolderPtr& aFolder) override;
  QByteArray GetIconOrThumbnail(const IVirtualFolderPtr& aFolder, bool aIcon) override;
  QByteArray GetIconOrThumbnail(const IVirtualFilePtr& aFile, bool aIcon) override;

  // IVirtualFSEnumerator
  bool VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) override;
  bool VirtualFileExists(const IVirtualFilePtr& aVirtualFile) override;
  TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) override;
  TVirtualFileList GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) override;
  IVirtualFolderPtr VirtualFolderFromPath(const QString& aPath) override;

  // IVirtualFileUID
  std::uint32_t GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) override;

  // IVirtualTrash
  bool IsVirtualFolderInTrash(const IVirtualFolderPtr& aVirtualFolder) override;
  bool IsVirtualFileInTrash(const IVirtualFilePtr& aVirtualFile) override;
  bool MoveToTrash(const IVirtualFilePtr& aVirtualFile) override;
  bool MoveToTrash(const IVirtualFolderPtr& aVirtualFolder) override;
  bool RestoreFromTrash(const IVirtualFilePtr& aVirtualFile) override;
  bool RestoreFromTrash(const IVirtualFolderPtr& aVirtualFolder) override;

  // IVirtualFileOperation
  TVirtualFileOperations GetSupportedOperations() override;
  bool PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                        const IVirtualFilePtr& aDestination, QString& aError) override;
  bool PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                        const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
                        QString& aError) override;

  // IVirtualFolderSelectDialog
  bool SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                           const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) override;

  // Why the last action on a file was refused (a file changed at the service since the scan).
  QString LastActionError() override { return fLastActionError; }
  bool LastActionAnswerLost() override { return fLastActionAnswerLost; }
  bool LastActionGone() override { return fLastActionGone; }
  // Brings a file this plug-in just moved to the service's trash back to its place (the trash's restore).
  bool PutBackFile(const IVirtualFilePtr& aFile, QString& aWhy) override;
  bool KeptFileHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) override;
  bool KeptFileUnknown() override;
  bool SetBeforeRemoval(TBeforeRemoval aLook) override;
  QString GetItemKey(const IVirtualFilePtr& aFile) override;
  // The listed entries that could not be taken as files (counted as unread, not as scanned).
  int UnreadItems(QString& AFirst) override;

  // IVirtualFileProperty
  int GetColumnCount() override { return 3; }
  QString GetColumnName(int aColIndex) override;
  QString GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) override;
  QVariant GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) override;

  virtual TNetworking& GetNetworking() = 0;
  virtual TParserResponce& GetParserResponce() = 0;
  virtual bool UseLiveFolderSelect() { return false; }
  virtual bool InitFoldersList() = 0;
  virtual bool InitFilesList() = 0;
  bool InitFoldersAndFiles();

  // Copies of the cached lists (tests, diagnostics).
  TVirtualFolderList Folders();
  TVirtualFileList Files();

 protected:
  // The type icons of the listed folders (or files) from index aFrom on: each page loads the icons of its own
  // items only.
  void LoadIcons(bool aFolders, std::size_t aFrom = 0);
  // The listing handlers passed to the networking object.
  void OnFolderList(const QJsonValue& aJson);
  void OnFileList(const QJsonValue& aJson);
  void OnAllList(const QJsonValue& aJson);
  void ClearFiles();
  void ClearFolders();
  // The service's key of a file (its id), by which the walk hands each file out once.
  virtual QString FileKey(const IVirtualFilePtr& aFile) = 0;
  // aFiles without those handed to the walk since the last Cleanup (which it marks as handed now).
  TVirtualFileList HandOnce(const TVirtualFileList& aFiles);
  // The base answers without the service's additions.
  TVirtualFolderList BaseSubFolders(const IVirtualFolderPtr& aVirtualFolder);
  IVirtualFolderPtr BaseFolderFromPath(const QString& aPath);

  // Guards the lists, the image cache, the init flags and the networking object's request.
  std::recursive_mutex fLock;
  TVirtualFolderList fListFolders;
  TVirtualFileList fListFiles;
  bool fInitFolders = false;
  bool fInitFiles = false;
  TImageCache fImgList;
  QString fLastActionError;
  bool fLastActionAnswerLost = false;
  bool fLastActionGone = false;
  QSet<QString> fHandedToWalk;
  // Keeps what the networking object said of the action just run (Done: it was carried out).
  void KeepActionOutcome(bool aDone, const QString& aError);
};

}  // namespace twinlark::cloud
