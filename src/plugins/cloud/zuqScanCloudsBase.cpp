/*
 * Backs the cloud plug-ins with JSON field readers, a network layer (TNetworking) and the scanner
 * plug-in (TCloudsPlg) that lists, checks and acts on a service's folders and files. TNetworking
 * wires one TRestSession to the sign-in object: each operation resets the request, fills it,
 * executes it and counts as done only when the answer handlers moved the request's state tag one
 * step on. TCloudsPlg keeps the listed folders and files, hands each file to the walk at most
 * once, and runs trash, delete, rename and move through TNetworking, recording whether an answer
 * was lost or the file was gone. Its public methods take fLock, a recursive mutex, so they may
 * call one another. A test cancel check and the folder picker live in process-wide slots under
 * their own mutex.
 */
#include "plugins/cloud/zuqScanCloudsBase.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QLocale>
#include <QMimeDatabase>

#include "core/zuqCrc32.h"
#include "core/zuqScanLog.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"

#include <cmath>
#include <limits>

namespace twinlark::cloud {

namespace {

// Guards the two process-wide slots below; readers copy a slot under it and call the copy after
// the lock is released.
std::mutex HooksLock;
TCancelCheck& TestCancelCheck() {
  static TCancelCheck C;
  return C;
}
TCloudFolderPicker& PickerSlot() {
  static TCloudFolderPicker P;
  return P;
}

// An empty string for a zero value; otherwise the days since UnixEpochAsDateTime become
// milliseconds, 86400000 per day.
QString DateTimeText(TDateTime aValue) {
  if (aValue == 0.0) return {};
  const qint64 Ms = static_cast<qint64>((aValue - UnixEpochAsDateTime) * 86400000.0);
  // Building it as UTC keeps the wall-clock fields exactly as stored, so no time-zone shift is
  // applied to a value that is already local.
  const QDateTime Local = QDateTime::fromMSecsSinceEpoch(Ms, Qt::UTC);
  // TDateTime is local time; show it as it stands.
  return ShownDateText(Local);
}

}  // namespace

// Numbers use 17 significant digits, so a double reads back unchanged (42 gives "42"); a bool
// gives "true" or "false"; a missing field, null, array or object gives an empty string.
QString JsonString(const QJsonObject& aObject, const QString& aName) {
  const QJsonValue V = aObject.value(aName);
  if (V.isString()) return V.toString();
  if (V.isDouble()) return QString::number(V.toDouble(), 'g', 17);
  if (V.isBool()) return V.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

// A JSON bool is taken as it is; otherwise only a string equal to "true" in any case ("TRUE",
// "True") counts, and every other value is false.
bool JsonBool(const QJsonObject& aObject, const QString& aName) {
  const QJsonValue V = aObject.value(aName);
  if (V.isBool()) return V.toBool();
  return V.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

namespace {
// A JSON number as a 64-bit integer when it is a whole number that fits (a double of 2^63 or more, a fraction, an
// infinity does not: converting it would be undefined).
bool WholeNumber(const QJsonValue& aValue, std::int64_t& aNumber) {
  if (!aValue.isDouble()) return false;
  const QVariant V = aValue.toVariant();
  // When Qt already holds the number as a 64-bit integer it is taken unchanged, with no rounding
  // through a double.
  if (V.typeId() == QMetaType::LongLong) {
    aNumber = V.toLongLong();
    return true;
  }
  const double D = aValue.toDouble();
  // -2^63 and 2^63 are exact doubles; every whole double in between fits.
  if (!std::isfinite(D) || D != std::floor(D) || D < -9223372036854775808.0 || D >= 9223372036854775808.0) return false;
  aNumber = static_cast<std::int64_t>(D);
  return true;
}

// Decimal digits only (no sign, blank or exponent), within 64 bits.
bool WholeNumberText(const QString& aText, std::int64_t& aNumber) {
  // Twenty digits or more can never fit. A 19-digit text can still be too large
  // ("9999999999999999999"), and the toLongLong check below refuses it.
  if (aText.isEmpty() || aText.size() > 19) return false;
  for (QChar C : aText)
    if (C < QLatin1Char('0') || C > QLatin1Char('9')) return false;
  bool Ok = false;
  const qlonglong N = aText.toLongLong(&Ok);
  if (!Ok) return false;
  aNumber = N;
  return true;
}
}  // namespace

// Returns 0 for anything unreadable. "-5" gives -5; "+5", "1e3", "3.5", a bool or an object give
// 0; "-9223372036854775808" also gives 0, since its digits without the sign do not fit.
std::int64_t JsonInt64(const QJsonObject& aObject, const QString& aName) {
  const QJsonValue V = aObject.value(aName);
  std::int64_t N = 0;
  if (V.isDouble()) return WholeNumber(V, N) ? N : 0;
  const QString T = V.toString();
  if (T.startsWith(QLatin1Char('-')) && WholeNumberText(T.mid(1), N)) return -N;
  return WholeNumberText(T, N) ? N : 0;
}

// Returns true with a size of 0 when the field is missing or null. A whole number from 0 up gives
// true with that size. Anything else gives false, a size of -1, and in aWhy the value as it was
// listed.
bool JsonFileSize(const QJsonObject& aObject, const QString& aName, std::int64_t& aSize, QString& aWhy) {
  aSize = 0;
  aWhy.clear();
  const QJsonValue V = aObject.value(aName);
  if (V.isUndefined() || V.isNull()) return true;
  std::int64_t N = -1;
  const bool Ok = V.isDouble() ? WholeNumber(V, N) : V.isString() && WholeNumberText(V.toString(), N);
  if (Ok && N >= 0) {
    aSize = N;
    return true;
  }
  // Whatever it is, it is no size: it never equals a size read before.
  aSize = -1;
  // Strings and numbers are shown directly. Any other value is written as a one-element compact
  // JSON array with its brackets stripped, so true shows as "true"; every form is cut to 40
  // characters.
  const QString Shown = V.isString()   ? V.toString().left(40)
                        : V.isDouble() ? QString::number(V.toDouble(), 'g', 17)
                                       : QString::fromUtf8(QJsonDocument(QJsonArray{V}).toJson(QJsonDocument::Compact))
                                             .mid(1)
                                             .chopped(1)
                                             .left(40);
  aWhy = QStringLiteral("the service lists the size \"%1\", not a whole number of bytes from 0 to %2")
             .arg(Shown)
             .arg(std::numeric_limits<std::int64_t>::max());
  return false;
}

// Only the first PartialCrcBytes bytes count, so a full body and a range read of the same file
// give the same value. Empty data, which is also what a failed download returns, gives 0.
std::uint32_t Crc32OfPrefix(const QByteArray& aData) {
  const qsizetype N = std::min<qsizetype>(aData.size(), PartialCrcBytes);
  if (N <= 0) return 0;
  return twinlark::core::Crc32(0, aData.constData(), static_cast<std::size_t>(N));
}

void SetCloudFolderPicker(TCloudFolderPicker aPicker) {
  std::lock_guard<std::mutex> G(HooksLock);
  PickerSlot() = std::move(aPicker);
}

// ---------------------------------------------------------------------------------------------------------------
// TNetworking

TNetworking::TNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn)
    : fEndpoints(std::move(aEndpoints)), fSignIn(std::move(aSignIn)) {
  // The token is asked for before every execution. A 401 refreshes the token once, with the scan's
  // cancel check able to stop the refresh.
  fRequest.TokenSource = [this] { return fSignIn.AccessToken(); };
  fRequest.OnUnauthorized = [this] { return fSignIn.Refresh(&TNetworking::ScanCancelled); };
  fRequest.OnAfterExecute = [this](const TRestResponse& R) { AfterExecute(R); };
  fRequest.OnProtocolError = [this](const TRestResponse& R) { ProtocolError(R); };
  fRequest.CancelCheck = &TNetworking::ScanCancelled;
}

bool TNetworking::IsServiceHost(const QUrl& aUrl) const {
  for (const QUrl& B : {fEndpoints.ApiBase, fEndpoints.ContentBase})
    if (!B.isEmpty() && B.scheme() == aUrl.scheme() && B.host() == aUrl.host() && B.port() == aUrl.port())
      return true;
  return false;
}

// A test hook, when set, replaces the engine's check entirely.
bool TNetworking::ScanCancelled() {
  TCancelCheck Test;
  {
    std::lock_guard<std::mutex> G(HooksLock);
    Test = TestCancelCheck();
  }
  if (Test) return Test();
  return ScanCancelledByEngine();
}

void TNetworking::SetCancelCheckForTests(TCancelCheck aCheck) {
  std::lock_guard<std::mutex> G(HooksLock);
  TestCancelCheck() = std::move(aCheck);
}

// Tries in order: the valid token, a refresh when any token is held, then a full sign-in. Failing
// all three sets state tag -2 and the message.
bool TNetworking::Authorize() {
  if (fSignIn.HasValidToken()) return true;
  if (fSignIn.HasAnyToken() && fSignIn.Refresh(&TNetworking::ScanCancelled)) return true;
  if (fSignIn.SignIn(&TNetworking::ScanCancelled)) return true;
  fLastErrorMsg = QStringLiteral("sign-in failed");
  fRequest.Tag = -2;
  return false;
}

QString TNetworking::CurrentToken() {
  // The refresh's result is not checked: the token then held is returned, and it may be expired or
  // empty.
  if (!fSignIn.HasValidToken() && fSignIn.HasAnyToken()) fSignIn.Refresh(&TNetworking::ScanCancelled);
  return fSignIn.AccessToken();
}

bool TNetworking::RunOperation(const char* aName, int aState, const QByteArray& aMethod, const QStringList& aResource,
                               const QList<QPair<QString, QString>>& aParams, const QJsonObject* aBody) {
  if (!isAuthorize() && !Authorize()) {
    GetLogger().WriteLog(QString::fromLatin1(aName) + QStringLiteral(": not signed in"), lsvError);
    return false;
  }
  // Reset first, so parameters or a body from the previous operation are not sent again; the
  // handlers set in the constructor stay.
  fRequest.Reset();
  fRequest.SetBaseUrl(fEndpoints.ApiBase);
  fRequest.Tag = aState;
  fRequest.SetMethod(aMethod);
  fRequest.SetResource(aResource);
  for (const auto& [N, V] : aParams) fRequest.AddParam(N, V);
  if (aBody) fRequest.SetJsonBody(*aBody);
  // Execute is also true for an error answer. ProtocolError then sets the tag to -1, so only an
  // answer whose handler moved the tag from aState to aState + 1 counts as done.
  return fRequest.Execute() && fRequest.Tag == aState + 1;
}

// Marks the action's outcome as unknown. An empty aReadFailure is reported as "no answer". The
// message is logged under the file's name and also returned.
QString TNetworking::OutcomeUnknown(const QString& aName, const char* aDone, const QString& aReadFailure) {
  fAnswerLost = true;
  fLastErrorMsg = QStringLiteral("the service's answer was lost, and whether the file was %1 could not be read (%2); "
                                 "look at it on the service's page")
                      .arg(QLatin1String(aDone), aReadFailure.isEmpty() ? QStringLiteral("no answer") : aReadFailure);
  GetLogger().WriteLog(QStringLiteral("\"%1\": %2").arg(aName, fLastErrorMsg), lsvError);
  return fLastErrorMsg;
}

// The action happened, but the file ended up at aWhere instead of where it was asked to go. This
// also counts as a lost answer.
QString TNetworking::OutcomeElsewhere(const QString& aName, const QString& aWhere) {
  fAnswerLost = true;
  fLastErrorMsg =
      QStringLiteral("the service's answer was lost; the file is now %1; look at it on the service's page").arg(aWhere);
  GetLogger().WriteLog(QStringLiteral("\"%1\": %2").arg(aName, fLastErrorMsg), lsvError);
  return fLastErrorMsg;
}

// Sets fNothingDone. aNoAnswer chooses between the sentence for no answer at all and the one for
// an answer that could not be read.
QString TNetworking::OutcomeNothingDone(const QString& aName, bool aNoAnswer) {
  fNothingDone = true;
  // Whole sentences, so the report can show them in the user's language.
  fLastErrorMsg = aNoAnswer ? QStringLiteral("the service did not answer; the file is unchanged and still in place, "
                                             "so the action may be tried again")
                            : QStringLiteral("the service's answer could not be read; the file is unchanged and still "
                                             "in place, so the action may be tried again");
  GetLogger().WriteLog(QStringLiteral("\"%1\": %2").arg(aName, fLastErrorMsg), lsvError);
  return fLastErrorMsg;
}

// Sets fGone and the message without logging anything.
QString TNetworking::MarkGone() {
  fGone = true;
  fLastErrorMsg = QStringLiteral("no longer at the service");
  return fLastErrorMsg;
}

bool TNetworking::KeptCopyStillThere(const QString& aName) {
  // With no look installed, the kept copy is taken as holding.
  if (!fBeforeRemoval) return true;
  if (fBeforeRemoval()) {
    // What the look met on its way (a refusal read once more) is no word about this file.
    fLastErrorMsg.clear();
    return true;
  }
  fLastErrorMsg = QStringLiteral("the original of this group did not hold at its last look at the service");
  GetLogger().WriteLog(QStringLiteral("\"%1\": %2; nothing was sent").arg(aName, fLastErrorMsg), lsvError);
  return false;
}

// Tag -1 makes RunOperation fail. FailureText comes first; when it is empty, the message falls
// back to the reason phrase, or to the bare status number when there is none (a 404 without a
// phrase gives "404").
void TNetworking::ProtocolError(const TRestResponse& aResponse) {
  fRequest.Tag = -1;
  const QString Status = aResponse.StatusText.isEmpty() ? QString::number(aResponse.Status) : aResponse.StatusText;
  fLastErrorMsg = aResponse.FailureText();
  if (fLastErrorMsg.isEmpty()) fLastErrorMsg = Status;
  GetLogger().WriteLog(QStringLiteral("HTTPProtocolError: %1 (%2)").arg(Status, fLastErrorMsg), lsvError);
}

QByteArray TNetworking::DownloadImg(const QUrl& aUrl) {
  // An empty address gives an empty result without sending anything.
  if (aUrl.isEmpty()) return {};
  TDownloadOptions O;
  O.Limit = ImageDownloadLimit;
  if (IsServiceHost(aUrl)) O.Token = CurrentToken();
  const QByteArray Data = HttpDownload(aUrl, O, QStringLiteral("DownloadImg Url: "));
  if (Data.isEmpty()) return {};
  // The type is sniffed from the bytes, not taken from the answer's Content-Type, so an HTML error
  // page sent with status 200 is refused.
  if (!QMimeDatabase().mimeTypeForData(Data).name().startsWith(QLatin1String("image/"))) {
    GetLogger().WriteLog(QStringLiteral("DownloadImg Url: \"%1\" not a picture").arg(LoggableAddress(aUrl)), lsvError);
    return {};
  }
  return Data;
}

// No token is ever attached here, whatever the host, and the body may be up to ZipDownloadLimit
// bytes.
QByteArray TNetworking::DownloadZip(const QUrl& aUrl) {
  if (aUrl.isEmpty()) return {};
  TDownloadOptions O;
  O.Limit = ZipDownloadLimit;
  return HttpDownload(aUrl, O, QStringLiteral("DownloadZip Url: "));
}

std::uint32_t TNetworking::GetCRC32(const QUrl& aUrl) {
  if (aUrl.isEmpty()) return 0;
  TDownloadOptions O;
  O.Limit = PartialCrcBytes;
  O.StopAtLimit = true;
  // Asks only for the first PartialCrcBytes bytes, and StopAtLimit ends the transfer there. A
  // failed or cancelled read returns empty, which gives a CRC of 0.
  O.RangeRequest = true;
  if (IsServiceHost(aUrl)) O.Token = CurrentToken();
  O.CancelCheck = &TNetworking::ScanCancelled;
  return Crc32OfPrefix(HttpDownload(aUrl, O, QStringLiteral("GetCRC32 Url: ")));
}

// ---------------------------------------------------------------------------------------------------------------
// TCloudsPlg

TCloudsPlg::TCloudsPlg() = default;
TCloudsPlg::~TCloudsPlg() = default;

bool TCloudsPlg::KeptFileHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  aWhy.clear();
  // Only files of this plug-in can be checked; others get a reason and false.
  if (!std::dynamic_pointer_cast<TCloudFileBase>(aKept)) {
    aWhy = QStringLiteral("not a file of this account");
    return false;
  }
  return GetNetworking().KeptCopyHolds(aKept, aActedOn, aWhy);
}

bool TCloudsPlg::KeptFileUnknown() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return GetNetworking().KeptCopyUnread();
}

bool TCloudsPlg::SetBeforeRemoval(TBeforeRemoval aLook) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  GetNetworking().SetBeforeRemoval(std::move(aLook));
  return true;
}

QString TCloudsPlg::GetItemKey(const IVirtualFilePtr& aFile) {
  const auto F = std::dynamic_pointer_cast<TCloudFileBase>(aFile);
  return F ? F->ServiceId() : QString();
}

QString TCloudsPlg::GetFileName(const IVirtualFilePtr& aFile) {
  return std::dynamic_pointer_cast<TCloudFileBase>(aFile) ? aFile->DisplayName() : QString();
}

// The file object holds its listed size and date already: no cache record is made for them (one per listed
// file, holding the same values again), except for a file listed without a date, whose stand-in date stays the
// one first answered.
std::int64_t TCloudsPlg::GetFileSize(const IVirtualFilePtr& aFile) {
  // A valid size in the cache record wins; otherwise the size from the listing is used.
  auto F = std::dynamic_pointer_cast<TCloudFileBase>(aFile);
  if (!F) return 0;
  const TVirtualFileCachePtr C = F->GetData();
  return C && C->SizeValid() ? C->Size : F->fFileSize;
}

TDateTime TCloudsPlg::GetFileModifiedDateTime(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TCloudFileBase>(aFile);
  if (!F) return 0.0;
  if (const TVirtualFileCachePtr C = F->GetData(); C && C->DateValid()) return C->ModifiedDateTime;
  // With neither a cached nor a listed date, the current time is written into the file's cache
  // record. Later calls then return that first answer instead of a new time.
  if (F->fModifiedDate != 0.0) return F->fModifiedDate;
  const TVirtualFileCachePtr C = FileCache(aFile);
  C->SetDate(NowAsDateTime());
  return C->ModifiedDateTime;
}

void TParserResponce::NoteUnread(const QString& aWhy) {
  GetLogger().WriteLog(QStringLiteral("Listing: %1; the entry was left out").arg(aWhy), lsvError);
  // Every left-out entry is logged and counted, but only the first reason is kept for the report.
  if (fUnreadEntries++ == 0) fFirstUnread = aWhy;
}

int TCloudsPlg::UnreadItems(QString& AFirst) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  AFirst = GetParserResponce().FirstUnread();
  return GetParserResponce().UnreadEntries();
}

// Detaches each file's cache record before the list is dropped. It clears fInitFiles, so the next
// Init reloads the list.
void TCloudsPlg::ClearFiles() {
  GetParserResponce().ClearUnread();
  for (const IVirtualFilePtr& F : fListFiles) F->SetData(nullptr);
  fListFiles.clear();
  fInitFiles = false;
}

void TCloudsPlg::ClearFolders() {
  fListFolders.clear();
  fInitFolders = false;
}

// fLock is released before the base Cleanup runs. The handed-once set is emptied here, so a new
// walk receives every file again.
void TCloudsPlg::Cleanup() {
  {
    std::lock_guard<std::recursive_mutex> G(fLock);
    ClearFiles();
    ClearFolders();
    fHandedToWalk.clear();
  }
  TScannerPlugin::Cleanup();
}

TVirtualFileList TCloudsPlg::GetFiles(const IVirtualFolderPtr& aFolder) { return HandOnce(GetVirtualFiles(aFolder)); }

// A file whose key is already in fHandedToWalk is dropped, so a file reached through two folders
// goes to the walk once: keys A, B, A give A, B. A file with an empty key is always handed on.
TVirtualFileList TCloudsPlg::HandOnce(const TVirtualFileList& aFiles) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  TVirtualFileList Result;
  Result.reserve(aFiles.size());
  for (const IVirtualFilePtr& F : aFiles) {
    const QString Key = FileKey(F);
    const qsizetype Before = fHandedToWalk.size();
    if (!Key.isEmpty()) fHandedToWalk.insert(Key);
    // The set's size grows only when the key was new, so one insert serves both to test the key
    // and to record it.
    if (Key.isEmpty() || fHandedToWalk.size() != Before) Result.push_back(F);
  }
  return Result;
}

TVirtualFolderList TCloudsPlg::Folders() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return fListFolders;
}

TVirtualFileList TCloudsPlg::Files() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return fListFiles;
}

// Starts at aFrom, so only entries added by the latest page get thumbnails. Each object gets the
// networking pointer before its thumbnail is fetched.
void TCloudsPlg::LoadIcons(bool aFolders, std::size_t aFrom) {
  if (aFolders) {
    for (std::size_t K = aFrom; K < fListFolders.size(); ++K)
      if (auto C = std::dynamic_pointer_cast<TCloudFolderBase>(fListFolders[K])) {
        C->fNetworking = &GetNetworking();
        C->GetThumbnail(fImgList, true);
      }
  } else {
    for (std::size_t K = aFrom; K < fListFiles.size(); ++K)
      if (auto C = std::dynamic_pointer_cast<TCloudFileBase>(fListFiles[K])) {
        C->fNetworking = &GetNetworking();
        C->GetThumbnail(fImgList, true);
      }
  }
}

void TCloudsPlg::OnFolderList(const QJsonValue& aJson) {
  // Recording the size before FillFolders lets LoadIcons reach only the folders this page
  // appended.
  const std::size_t Before = fListFolders.size();
  GetParserResponce().FillFolders(aJson, fListFolders);
  LoadIcons(true, Before);
}

void TCloudsPlg::OnFileList(const QJsonValue& aJson) {
  const std::size_t Before = fListFiles.size();
  GetParserResponce().FillFiles(aJson, fListFiles, fListFolders);
  LoadIcons(false, Before);
}

// Unlike the two callbacks above, this fills both lists without loading any icons.
void TCloudsPlg::OnAllList(const QJsonValue& aJson) { GetParserResponce().FillAll(aJson, fListFolders, fListFiles); }

bool TCloudsPlg::InitFoldersAndFiles() { return InitFoldersList() && InitFilesList(); }

QByteArray TCloudsPlg::GetIconOrThumbnail(const IVirtualFolderPtr& aFolder, bool aIcon) {
  auto F = std::dynamic_pointer_cast<TCloudFolderBase>(aFolder);
  if (!F) return {};
  // Pictures are asked for by the window: while a listing holds the plug-in (perhaps waiting for the window's
  // own sign-in) there is no picture rather than a blocked window.
  std::unique_lock<std::recursive_mutex> G(fLock, std::try_to_lock);
  // A null result here means the plug-in was busy, not that the folder has no picture.
  if (!G.owns_lock()) return {};
  F->fNetworking = &GetNetworking();
  return F->GetThumbnail(fImgList, aIcon);
}

// Works the same way as the folder overload above, and returns nothing while fLock is held
// elsewhere.
QByteArray TCloudsPlg::GetIconOrThumbnail(const IVirtualFilePtr& aFile, bool aIcon) {
  auto F = std::dynamic_pointer_cast<TCloudFileBase>(aFile);
  if (!F) return {};
  std::unique_lock<std::recursive_mutex> G(fLock, std::try_to_lock);
  if (!G.owns_lock()) return {};
  F->fNetworking = &GetNetworking();
  return F->GetThumbnail(fImgList, aIcon);
}

// Folders are matched by display path alone; a list that cannot be loaded means the folder does
// not exist.
bool TCloudsPlg::VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) {
  if (!aVirtualFolder) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersList()) return false;
  const QString P = aVirtualFolder->DisplayPath();
  for (const IVirtualFolderPtr& F : fListFolders)
    if (F->DisplayPath() == P) return true;
  return false;
}

bool TCloudsPlg::VirtualFileExists(const IVirtualFilePtr& aVirtualFile) {
  if (!aVirtualFile) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  // The result of loading is not checked; the search runs over whatever was listed.
  InitFoldersAndFiles();
  // A file without a parent folder has an empty folder part.
  const auto Key = [](const IVirtualFilePtr& F) {
    const IVirtualFolderPtr P = F->ParentFolder();
    return (P ? P->DisplayPath() : QString()) + F->DisplayName();
  };
  const QString K = Key(aVirtualFile);
  for (const IVirtualFilePtr& F : fListFiles)
    if (Key(F) == K) return true;
  return false;
}

TVirtualFolderList TCloudsPlg::BaseSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  TVirtualFolderList Result;
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersList()) return Result;
  // Both a null folder and "\" stand for the root, whose children are the folders that have no
  // parent.
  const bool TopLevel = !aVirtualFolder || aVirtualFolder->DisplayPath() == QLatin1String("\\");
  for (const IVirtualFolderPtr& F : fListFolders) {
    // A cancel ends the loop early, and the folders found so far are returned.
    if (TNetworking::ScanCancelled()) break;
    auto C = std::dynamic_pointer_cast<TCloudFolderBase>(F);
    if (!C || C->fInTrash) continue;
    if (TopLevel ? !C->ParentFolder() : C->IsChildOf(aVirtualFolder)) Result.push_back(F);
  }
  return Result;
}

TVirtualFolderList TCloudsPlg::GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  return BaseSubFolders(aVirtualFolder);
}

TVirtualFileList TCloudsPlg::GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) {
  TVirtualFileList Result;
  std::lock_guard<std::recursive_mutex> G(fLock);
  InitFoldersAndFiles();
  auto Folder = std::dynamic_pointer_cast<TCloudFolderBase>(aVirtualFolder);
  // A folder from another plug-in yields no files. Files in the trash are left out, and a cancel
  // returns the files gathered so far.
  if (!Folder) return Result;
  for (const IVirtualFilePtr& F : fListFiles) {
    if (TNetworking::ScanCancelled()) break;
    auto C = std::dynamic_pointer_cast<TCloudFileBase>(F);
    if (C && !C->fInTrash && Folder->IsParentOfFile(F)) Result.push_back(F);
  }
  return Result;
}

IVirtualFolderPtr TCloudsPlg::BaseFolderFromPath(const QString& aPath) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersList()) return nullptr;
  QString P = aPath;
  // Listed folder paths end in a backslash, so "\Photos" and "\Photos\" both find the same folder.
  if (!P.endsWith(QLatin1Char('\\'))) P += QLatin1Char('\\');
  for (const IVirtualFolderPtr& F : fListFolders)
    if (F->DisplayPath() == P) return F;
  return nullptr;
}

IVirtualFolderPtr TCloudsPlg::VirtualFolderFromPath(const QString& aPath) { return BaseFolderFromPath(aPath); }

std::uint32_t TCloudsPlg::GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) {
  auto F = std::dynamic_pointer_cast<TCloudFileBase>(aVirtualFile);
  // The file's CRC32 serves as its UID; a file of another plug-in gets 0.
  return F ? F->fCRC32 : 0;
}

bool TCloudsPlg::IsVirtualFolderInTrash(const IVirtualFolderPtr& aVirtualFolder) {
  auto F = std::dynamic_pointer_cast<TCloudFolderBase>(aVirtualFolder);
  return F && F->fInTrash;
}

bool TCloudsPlg::IsVirtualFileInTrash(const IVirtualFilePtr& aVirtualFile) {
  auto F = std::dynamic_pointer_cast<TCloudFileBase>(aVirtualFile);
  return F && F->fInTrash;
}

// When the action failed, a lost answer takes priority over a gone file. With a lost answer, the
// networking message replaces aError. A done action clears all three fields.
void TCloudsPlg::KeepActionOutcome(bool aDone, const QString& aError) {
  fLastActionAnswerLost = !aDone && GetNetworking().AnswerLost();
  fLastActionGone = !aDone && !fLastActionAnswerLost && GetNetworking().Gone();
  fLastActionError = aDone ? QString() : fLastActionAnswerLost ? GetNetworking().LastErrorMsg() : aError;
}

bool TCloudsPlg::MoveToTrash(const IVirtualFilePtr& aVirtualFile) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  // The message is cleared first, so a failure does not report the previous action's text.
  GetNetworking().ClearLastErrorMsg();
  const bool Done = GetNetworking().MoveToTrash(aVirtualFile);
  KeepActionOutcome(Done, GetNetworking().LastErrorMsg());
  return Done;
}

bool TCloudsPlg::PutBackFile(const IVirtualFilePtr& aFile, QString& aWhy) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  GetNetworking().ClearLastErrorMsg();
  // Counts as back only when the restore call succeeded and the file's trash flag is now off.
  const bool Back = RestoreFromTrash(aFile) && !IsVirtualFileInTrash(aFile);
  aWhy = Back ? QString() : GetNetworking().LastErrorMsg();
  // A way back whose answer was lost, or that found the file deleted for good, is told as that.
  KeepActionOutcome(Back, aWhy);
  GetLogger().WriteLog(Back ? QStringLiteral("\"%1\" was brought back from the service's trash").arg(aFile->DisplayName())
                            : QStringLiteral("\"%1\" could not be brought back from the service's trash (%2)")
                                  .arg(aFile->DisplayName(), aWhy),
                       Back ? lsvWarning : lsvError);
  return Back;
}

// Unlike the file overload, this keeps no action outcome and does not clear the last message.
bool TCloudsPlg::MoveToTrash(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return GetNetworking().MoveToTrash(aVirtualFolder);
}

bool TCloudsPlg::RestoreFromTrash(const IVirtualFilePtr& aVirtualFile) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return GetNetworking().RestoreFromTrash(aVirtualFile);
}

bool TCloudsPlg::RestoreFromTrash(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return GetNetworking().RestoreFromTrash(aVirtualFolder);
}

TVirtualFileOperations TCloudsPlg::GetSupportedOperations() {
  return TVirtualFileOperations{vfoDelete, vfoRename, vfoMove};
}

bool TCloudsPlg::PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                                  const IVirtualFilePtr&, QString& aError) {
  aError.clear();
  // Only delete is handled here; any other operation returns false with an empty error.
  if (aOperation != vfoDelete) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  GetNetworking().ClearLastErrorMsg();
  const bool Done = GetNetworking().Delete(aSource, aError);
  KeepActionOutcome(Done, aError);
  // A lost answer reports the networking message, not the text returned by Delete.
  if (fLastActionAnswerLost) aError = fLastActionError;
  return Done;
}

bool TCloudsPlg::PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                                  const IVirtualFolderPtr&, const QString& aNewSourcePath, QString& aError) {
  aError.clear();
  std::lock_guard<std::recursive_mutex> G(fLock);
  GetNetworking().ClearLastErrorMsg();
  bool Done = false;
  if (aOperation == vfoRename) {
    Done = GetNetworking().Rename(aSource, aNewSourcePath, aError);
  } else if (aOperation == vfoMove) {
    // The engine passes the destination as the folder's display path only.
    const IVirtualFolderPtr Destination = VirtualFolderFromPath(aNewSourcePath);
    // Destination is null when the path names no listed folder; it is passed on together with the
    // path as given.
    Done = GetNetworking().Move(aSource, Destination, aNewSourcePath, aError);
  }
  // Operations other than rename and move leave Done false with an empty error.
  KeepActionOutcome(Done, aError);
  if (fLastActionAnswerLost) aError = fLastActionError;
  return Done;
}

bool TCloudsPlg::SelectVirtualFolder(const QString& aTitle, const QString& aPrompt, bool aAllowCreate,
                                     const IVirtualFolderPtr& aInitialDir, IVirtualFolderPtr& aUserDir) {
  aUserDir.reset();
  {
    std::lock_guard<std::recursive_mutex> G(fLock);
    // fLock is released before the picker runs, so the window's calls to the plug-in are not
    // blocked by this method.
    if (!InitFoldersList()) return false;
  }
  TCloudFolderPicker Picker;
  {
    std::lock_guard<std::mutex> G(HooksLock);
    Picker = PickerSlot();
  }
  if (!Picker) return false;
  // Succeeds only when the picker answers 1 and a folder was chosen.
  return Picker(*this, aTitle, aPrompt, aAllowCreate, aInitialDir, UseLiveFolderSelect(), aUserDir) == 1 &&
         aUserDir != nullptr;
}

QString TCloudsPlg::GetColumnName(int aColIndex) {
  switch (aColIndex) {
    case 0: return QStringLiteral("Size");
    case 1: return QStringLiteral("DateCreate");
    case 2: return QStringLiteral("DateModified");
    default: return {};
  }
}

QString TCloudsPlg::GetColumnValueAsString(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  auto F = std::dynamic_pointer_cast<TCloudFileBase>(aVirtualFile);
  if (!F) return {};
  switch (aColIndex) {
    case 0: return FormatFileSize(F->fFileSize);
    // A zero date shows as empty text.
    case 1: return DateTimeText(F->fCreatedDate);
    case 2: return DateTimeText(F->fModifiedDate);
    default: return {};
  }
}

QVariant TCloudsPlg::GetColumnValueAsVariant(const IVirtualFilePtr& aVirtualFile, int aColIndex) {
  if (!std::dynamic_pointer_cast<TCloudFileBase>(aVirtualFile)) return {};
  // The value is passed on as the same text that GetColumnValueAsString produces.
  return GetColumnValueAsString(aVirtualFile, aColIndex);
}

}  // namespace twinlark::cloud
