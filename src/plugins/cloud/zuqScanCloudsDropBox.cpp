#include "plugins/cloud/zuqScanCloudsDropBox.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QThread>

#include <chrono>

#include <zip.h>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"

namespace twinlark::cloud {

namespace {

QString JString(const QJsonObject& O, const char* Name) { return JsonString(O, QLatin1String(Name)); }

// "2015-05-12T15:50:38Z" as local TDateTime; 0 when unreadable.
TDateTime IsoDate(const QString& aText) {
  QDateTime D = QDateTime::fromString(aText, Qt::ISODate);
  if (!D.isValid()) return 0.0;
  if (D.timeSpec() == Qt::LocalTime) D.setTimeSpec(Qt::UTC);
  const qint64 Ms = D.toMSecsSinceEpoch();
  return DateTimeFromUnix(Ms / 1000, static_cast<std::uint32_t>((Ms % 1000) * 1000000));
}

QByteArray PictureOrNone(const QByteArray& aData) {
  return !aData.isEmpty() && QMimeDatabase().mimeTypeForData(aData).name().startsWith(QLatin1String("image/"))
             ? aData
             : QByteArray();
}

QByteArray IconOf(const TImageCache& aCache, const QString& aName) {
  if (aName.isEmpty()) return {};
  const QByteArray Big = aCache.value(aName + QStringLiteral("48"));
  return Big.isEmpty() ? aCache.value(aName) : Big;
}

// The content hash is optional in the service's records: only two hashes at hand can differ. The scan's is the
// listed one, or the one made from the bytes read when the listing gave none.
bool SameContentHash(const TDBItemStructure& aNow, const QByteArray& aScanned) {
  return aNow.content_hash.isEmpty() || aScanned.isEmpty() ||
         QByteArray::fromHex(aNow.content_hash.toLatin1()) == aScanned;
}

bool NameAllowed(const QString& aName) {
  return !aName.isEmpty() && aName != QLatin1String(".") && aName != QLatin1String("..") &&
         !aName.contains(QLatin1Char('/')) && !aName.contains(QLatin1Char('\\')) && !aName.contains(QChar(0));
}

}  // namespace

QString AddSlash(const QString& aPath) {
  return aPath.isEmpty() || aPath.endsWith(QLatin1Char('/')) ? aPath : aPath + QLatin1Char('/');
}

QByteArray PercentEncode(const QByteArray& aData) {
  static const char Hex[] = "0123456789ABCDEF";
  QByteArray S;
  S.reserve(aData.size() * 3);
  for (char Ch : aData) {
    const auto B = static_cast<unsigned char>(Ch);
    const bool Escape = B <= 32 || B == 34 || B == 37 || B == 60 || B == 62 || (B >= 91 && B <= 96) || B >= 123;
    if (Escape) {
      S += '%';
      S += Hex[B >> 4];
      S += Hex[B & 0x0F];
    } else {
      S += Ch;
    }
  }
  return S;
}

QString IconKeyFromEntryName(const QString& aEntryName) {
  QString Name = aEntryName;
  Name.replace(QLatin1Char('/'), QLatin1Char('\\'));
  Name = Name.mid(Name.lastIndexOf(QLatin1Char('\\')) + 1);
  const int Dot = Name.lastIndexOf(QLatin1Char('.'));
  if (Dot >= 0) Name.remove(Name.mid(Dot));
  return Name;
}

QByteArray HeaderSafeJson(const QJsonObject& aObject) {
  const QString Text = QString::fromUtf8(QJsonDocument(aObject).toJson(QJsonDocument::Compact));
  QByteArray Out;
  Out.reserve(Text.size());
  // Non-ASCII only occurs inside JSON strings, where \uXXXX (UTF-16 units, so surrogate pairs) is valid.
  for (QChar C : Text) {
    if (C.unicode() < 0x7F) Out += static_cast<char>(C.unicode());
    else Out += QStringLiteral("\\u%1").arg(C.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
  }
  return Out;
}

QString IconNameOfFile(const QString& aName) {
  static const QHash<QString, QString> ByExtension{
      {QStringLiteral("jpg"), QStringLiteral("page_white_picture")}, {QStringLiteral("jpeg"), QStringLiteral("page_white_picture")},
      {QStringLiteral("png"), QStringLiteral("page_white_picture")}, {QStringLiteral("gif"), QStringLiteral("page_white_picture")},
      {QStringLiteral("bmp"), QStringLiteral("page_white_picture")}, {QStringLiteral("tif"), QStringLiteral("page_white_picture")},
      {QStringLiteral("tiff"), QStringLiteral("page_white_picture")}, {QStringLiteral("webp"), QStringLiteral("page_white_picture")},
      {QStringLiteral("txt"), QStringLiteral("page_white_text")},     {QStringLiteral("pdf"), QStringLiteral("page_white_acrobat")},
      {QStringLiteral("zip"), QStringLiteral("page_white_compressed")}, {QStringLiteral("mp3"), QStringLiteral("page_white_sound")},
      {QStringLiteral("mp4"), QStringLiteral("page_white_film")},     {QStringLiteral("doc"), QStringLiteral("page_white_word")},
      {QStringLiteral("docx"), QStringLiteral("page_white_word")},    {QStringLiteral("xls"), QStringLiteral("page_white_excel")},
      {QStringLiteral("xlsx"), QStringLiteral("page_white_excel")}};
  const int Dot = aName.lastIndexOf(QLatin1Char('.'));
  return Dot < 0 ? QStringLiteral("page_white")
                 : ByExtension.value(aName.mid(Dot + 1).toLower(), QStringLiteral("page_white"));
}

// ---------------------------------------------------------------------------------------------------------------
// Entries, folders, files

void TDBItemStructure::FillFromJSON(const QJsonValue& aValue) {
  if (!aValue.isObject()) return;
  const QJsonObject O = aValue.toObject();
  const QString Tag = JString(O, ".tag");
  is_dir = Tag == QLatin1String("folder");
  isDelete = Tag == QLatin1String("deleted");
  name = JString(O, "name");
  id = JString(O, "id");
  path = JString(O, "path_display");
  path_lower = JString(O, "path_lower");
  rev = JString(O, "rev");
  content_hash = JString(O, "content_hash");
  JsonFileSize(O, QStringLiteral("size"), size, sizeRefused);
  if (const QJsonValue D = O.value(QStringLiteral("is_downloadable")); D.isBool()) is_downloadable = D.toBool();
  modified = IsoDate(JString(O, "server_modified"));
  // The service lists no type icon: it is the one its icon set names for the kind of file.
  icon = is_dir ? QStringLiteral("folder") : IconNameOfFile(GetName());
  thumb_exists = !is_dir && icon == QLatin1String("page_white_picture");
}

QString TDBItemStructure::GetName() const {
  if (!name.isEmpty()) return name;
  const QStringList Parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return Parts.isEmpty() ? QStringLiteral("/") : Parts.last();
}

QString TDBItemStructure::GetParentPath() const {
  QString P = path;
  while (P.size() > 1 && P.endsWith(QLatin1Char('/'))) P.chop(1);
  if (P.isEmpty() || P == QLatin1String("/")) return {};
  const int Slash = P.lastIndexOf(QLatin1Char('/'));
  if (Slash <= 0) return QStringLiteral("/");
  return P.left(Slash);
}

bool TDBItemStructure::IsParentFolderPath(const QString& aPath) const {
  return AddSlash(GetParentPath()).compare(AddSlash(aPath), Qt::CaseInsensitive) == 0;
}

void TDBFolder::SetInfo(const TDBItemStructure& aInfo) {
  fRootFolderName = aInfo.root;
  fNativePath = aInfo.path;
  fNativeParentPath = aInfo.GetParentPath();
  fNameIcon = aInfo.icon;
  fTitle = aInfo.GetName();
  fId = aInfo.id;
  fPathLower = aInfo.path_lower.isEmpty() ? aInfo.path.toLower() : aInfo.path_lower;
}

QString TDBFolder::DisplayName() const {
  if (IsRoot()) return fRootFolderName;
  // A name holding the path separator ("a\\b" beside a folder "a" holding "b") shows its id, so its path never
  // names another folder.
  return fTitle.contains(QLatin1Char('\\')) ? fTitle + QStringLiteral(" (") + fId + QLatin1Char(')') : fTitle;
}

QString TDBFolder::DisplayPath() const {
  const TCloudFolderPtr P = ParentFolder();
  QString Path = (P ? P->DisplayPath() : QStringLiteral("\\")) + DisplayName();
  if (!Path.endsWith(QLatin1Char('\\'))) Path += QLatin1Char('\\');
  return Path;
}

QString TDBFolder::ListingPath() const {
  if (IsRoot()) return {};
  return fId.isEmpty() ? fNativePath : fId;
}

bool TDBFolder::IsChildOf(const IVirtualFolderPtr& aFolder) const {
  auto F = std::dynamic_pointer_cast<TDBFolder>(aFolder);
  return F && !fNativeParentPath.isEmpty() &&
         AddSlash(F->fNativePath).compare(AddSlash(fNativeParentPath), Qt::CaseInsensitive) == 0;
}

bool TDBFolder::IsParentOfFile(const IVirtualFilePtr& aFile) const {
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  return F && AddSlash(F->fNativeParentPath).compare(AddSlash(fNativePath), Qt::CaseInsensitive) == 0;
}

void TDBFolder::SetParentFolder(const TCloudFolderPtr& aValue) {
  if (auto F = std::dynamic_pointer_cast<TDBFolder>(aValue))
    fParentFolder = F;
  else
    fParentFolder.reset();
}

namespace {
// The first folder whose path is aParentPath (letter case as it stands); null for none.
std::shared_ptr<TDBFolder> FolderAt(const TVirtualFolderList& aList, const QString& aParentPath) {
  if (aParentPath.isEmpty()) return nullptr;
  for (const IVirtualFolderPtr& V : aList) {
    auto F = std::dynamic_pointer_cast<TDBFolder>(V);
    if (F && AddSlash(F->fNativePath) == AddSlash(aParentPath)) return F;
  }
  return nullptr;
}
}  // namespace

void TDBFolder::FindAndSetParent(const TVirtualFolderList& aList) {
  if (ParentFolder()) return;
  if (auto P = FolderAt(aList, fNativeParentPath); P && P.get() != this) fParentFolder = P;
}

QByteArray TDBFolder::GetThumbnail(TImageCache& aCache, bool) {
  if (auto* N = dynamic_cast<TDBNetworking*>(fNetworking)) N->initIconLib(aCache);
  return IconOf(aCache, fNameIcon);
}

namespace {
// The name the account's root is shown by.
const QString RootShownName = QStringLiteral("dropbox");
// A path at the service ("/Docs/a.txt") as the results show it.
QString ShownPathOf(const QString& aServicePath) {
  QString P = aServicePath;
  if (!P.startsWith(QLatin1Char('/'))) P.prepend(QLatin1Char('/'));
  return QLatin1Char('\\') + RootShownName + P.replace(QLatin1Char('/'), QLatin1Char('\\'));
}
}  // namespace

QString TDBFile::ShownPath() const {
  const TCloudFolderPtr P = ParentCloudFolder();
  return P ? P->DisplayPath() + DisplayName() : ShownPathOf(NativePath());
}

QString TDBFile::NativePath() const {
  if (!fNativePath.isNull() || fNativeParentPath.isEmpty()) return fNativePath;
  return AddSlash(fNativeParentPath) + fTitle;
}

void TDBFile::SetNativePath(const QString& aPath) {
  fNativePath.clear();
  fNativePath = NativePath() == aPath ? QString() : aPath;
}

void TDBFile::SetInfo(const TDBItemStructure& aInfo) {
  fTitle = aInfo.GetName();
  fNativeParentPath = aInfo.GetParentPath();
  SetNativePath(aInfo.path);
  fId = aInfo.id;
  fRev = aInfo.rev;
  fContentHash = QByteArray::fromHex(aInfo.content_hash.toLatin1());
  fInTrash = aInfo.isDelete;
  fThumb_exists = aInfo.thumb_exists;
  fDownloadable = aInfo.is_downloadable;
  fNameIcon = aInfo.icon;
  fFileSize = aInfo.size;
  fCreatedDate = aInfo.modified;
  fModifiedDate = aInfo.modified;
}

void TDBFile::FindAndSetParent(const TVirtualFolderList& aList) {
  if (ParentFolder()) return;
  if (auto P = FolderAt(aList, fNativeParentPath)) fParentFolder = P;
}

QByteArray TDBFile::GetThumbnail(TImageCache& aCache, bool aGetIcon) {
  auto* N = dynamic_cast<TDBNetworking*>(fNetworking);
  if (N) N->initIconLib(aCache);
  const bool Thumb = !aGetIcon && fThumb_exists;
  // A thumbnail is kept under the file's id, which stays the file's while it is renamed or moved.
  const QString Key = Thumb ? ServiceRef() : fNameIcon;
  QByteArray Got = aCache.value(Key);
  if (!Got.isEmpty()) return Got;
  if (Thumb && N) {
    Got = N->GetThumbnails(ServiceRef(), QStringLiteral("xl"));
    aCache.insert(Key, Got);
  }
  return Got.isEmpty() ? IconOf(aCache, fNameIcon) : Got;
}

void TDBParserResponce::FillAll(const QJsonValue& aJson, TVirtualFolderList& aFolders, TVirtualFileList& aFiles) {
  const QJsonArray Entries =
      aJson.isArray() ? aJson.toArray() : aJson.toObject().value(QStringLiteral("entries")).toArray();
  for (const QJsonValue& V : Entries) {
    TDBItemStructure E;
    E.FillFromJSON(V);
    if (E.isDelete || E.path.isEmpty()) continue;
    if (!E.is_dir && !E.sizeRefused.isEmpty()) {
      NoteUnread(QStringLiteral("\"%1\": %2").arg(E.path, E.sizeRefused));
      continue;
    }
    if (E.is_dir) {
      auto F = std::make_shared<TDBFolder>();
      F->SetInfo(E);
      aFolders.push_back(F);
    } else {
      auto F = std::make_shared<TDBFile>();
      F->SetInfo(E);
      aFiles.push_back(F);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Networking

TCloudEndpoints TDBNetworking::DefaultEndpoints() {
  return {QUrl(QStringLiteral("https://www.dropbox.com")), QUrl(QStringLiteral("https://api.dropboxapi.com/2")),
          QUrl(QStringLiteral("https://content.dropboxapi.com/2")), QUrl(QStringLiteral("https://www.dropbox.com"))};
}

TDBNetworking::TDBNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn)
    : TNetworking(std::move(aEndpoints), std::move(aSignIn)) {
  fRequest.SetBaseUrl(fEndpoints.ApiBase);
}

bool TDBNetworking::Rpc(const char* aName, const QString& aRoute, const QJsonObject& aArg, QJsonObject& aResult,
                        QString& aError) {
  aResult = {};
  aError.clear();
  const auto Fail = [&](const QString& Why) {
    aError = Why;
    fLastErrorMsg = Why;
    GetLogger().WriteLog(QString::fromLatin1(aName) + QStringLiteral(": ") + Why, lsvError);
    return false;
  };
  if (ScanCancelled()) return Fail(QStringLiteral("stopped"));
  if (!isAuthorize() && !Authorize()) return Fail(QStringLiteral("not signed in"));
  fRequest.Reset();
  fRequest.SetBaseUrl(fEndpoints.ApiBase);
  fRequest.SetMethod("POST");
  fRequest.SetResource(aRoute.split(QLatin1Char('/')));
  fRequest.SetJsonBody(aArg);
  // The session sends again after 429 and 5xx as the service asks (Retry-After, else backoff), to a cap.
  const bool Answered = fRequest.Execute();
  const TRestResponse& R = fRequest.Response();
  if (R.Cancelled || ScanCancelled()) return Fail(QStringLiteral("stopped"));
  if (!Answered || !R.IsSuccess()) {
    QString Why = R.FailureText();
    // The service names an endpoint's refusal in error_summary ("path/not_found/...").
    const QString Summary = R.Json().toObject().value(QStringLiteral("error_summary")).toString();
    if (!Summary.isEmpty()) Why += QStringLiteral(" (") + Summary.left(200) + QLatin1Char(')');
    return Fail(Why.isEmpty() ? QStringLiteral("no answer") : Why);
  }
  // A route without a result answers null.
  if (R.Body.trimmed() == "null") return true;
  const QJsonValue J = R.Json();
  if (!J.isObject()) {
    const QString Why = R.FailureText();
    return Fail(Why.isEmpty() ? QStringLiteral("the answer is not a JSON object") : Why);
  }
  aResult = J.toObject();
  return true;
}

bool TDBNetworking::ListFolder(const QString& aListingPath, QJsonArray& aEntries, QString& aError) {
  aEntries = {};
  // The service may invalidate a cursor in the middle of a listing (409 "reset"): the pages read with it are
  // thrown away and the folder is listed again from its start, once; a second reset in a row fails the folder.
  for (int Resets = 0;; ++Resets) {
    QJsonObject Page;
    if (!Rpc("ListFolder", QStringLiteral("files/list_folder"),
             QJsonObject{{QStringLiteral("path"), aListingPath},
                         {QStringLiteral("recursive"), false},
                         {QStringLiteral("include_deleted"), false},
                         {QStringLiteral("limit"), PageLimit}},
             Page, aError))
      return false;
    QJsonArray All;
    TPageTokenGuard Guard(MaxListingPages);
    bool Reset = false;
    for (;;) {
      for (const QJsonValue& V : Page.value(QStringLiteral("entries")).toArray()) All.append(V);
      if (!Page.value(QStringLiteral("has_more")).toBool()) break;
      const QString Cursor = Page.value(QStringLiteral("cursor")).toString();
      // A cursor met before would list the same pages again, for ever; so would pages without end.
      const QString Why = Cursor.isEmpty() ? QStringLiteral("a page says there is more but gives no cursor")
                          : !Guard.Accept(Cursor) ? Guard.Failure()
                                                  : QString();
      if (!Why.isEmpty()) {
        aError = Why;
        GetLogger().WriteLog(QStringLiteral("ListFolder: ") + Why, lsvError);
        return false;
      }
      if (Rpc("ListFolder", QStringLiteral("files/list_folder/continue"), QJsonObject{{QStringLiteral("cursor"), Cursor}},
              Page, aError))
        continue;
      const TRestResponse& R = fRequest.Response();
      Reset = R.Status == 409 &&
              R.Json().toObject().value(QStringLiteral("error_summary")).toString().startsWith(QLatin1String("reset"));
      if (!Reset) return false;
      break;
    }
    if (!Reset) {
      aEntries = All;
      return true;
    }
    if (Resets >= 1) {
      aError = fLastErrorMsg = QStringLiteral("the service reset the folder's listing twice in a row");
      GetLogger().WriteLog(QStringLiteral("ListFolder: ") + aError, lsvError);
      return false;
    }
    GetLogger().WriteLog(QStringLiteral("ListFolder: the service reset the listing's cursor after %1 entries; they are "
                                        "dropped and the folder is listed again")
                             .arg(All.size()),
                         lsvWarning);
  }
}

bool TDBNetworking::GetMetadata(const QString& aRef, TDBItemStructure& aInfo, QString& aError) {
  aInfo.Init();
  QJsonObject O;
  if (!Rpc("GetMetadata", QStringLiteral("files/get_metadata"), QJsonObject{{QStringLiteral("path"), aRef}}, O, aError))
    return false;
  aInfo.FillFromJSON(O);
  return true;
}

bool TDBNetworking::VerifyUnchanged(const IVirtualFilePtr& aFile, QString& aError) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  if (!F) {
    aError = QStringLiteral("not a Dropbox file");
    return false;
  }
  return Unchanged(*F, aError);
}

bool TDBNetworking::Unchanged(const TDBFile& aFile, QString& aError) {
  TDBItemStructure Now;
  if (!GetMetadata(aFile.ServiceRef(), Now, aError)) {
    // The service's own words for a file that is gone.
    if (aError.contains(QLatin1String("not_found"))) aError = MarkGone();
    return false;
  }
  // The revision decides too: a file listed without any hash may change without a new size or time.
  const bool SameContent = !Now.is_dir && !Now.isDelete && Now.size == aFile.fFileSize &&
                           SameContentHash(Now, aFile.fContentHash) && Now.modified == aFile.fModifiedDate &&
                           (aFile.fRev.isEmpty() || Now.rev.isEmpty() || Now.rev == aFile.fRev);
  const bool SamePlace = Now.path.compare(aFile.NativePath(), Qt::CaseInsensitive) == 0;
  if (SameContent && SamePlace) return true;
  aError = !SameContent ? QStringLiteral("changed at the service since the scan")
           : Now.GetParentPath().compare(aFile.fNativeParentPath, Qt::CaseInsensitive) != 0
               ? QStringLiteral("moved to another folder")
               : QStringLiteral("renamed at the service since the scan");
  fLastErrorMsg = aError;
  GetLogger().WriteLog(QStringLiteral("\"%1\": %2; nothing was done").arg(aFile.ShownPath(), aError), lsvError);
  return false;
}

bool TDBNetworking::DoneAfterAll(const TDBFile& aFile, const QString& aError, const QString& aDestination,
                                 TDBItemStructure& aNow) {
  aNow.Init();
  fNothingDone = false;
  const TRestResponse& R = fRequest.Response();
  if (R.Cancelled || ScanCancelled()) return false;
  // Kept before the reads below replace the response.
  const bool NoAnswer = R.Status == 0;
  // The file where the scan saw it, as the scan saw it: the request did nothing.
  const auto StandsAsScanned = [&](const TDBItemStructure& aInfo) {
    return !aInfo.is_dir && !aInfo.isDelete && aInfo.path.compare(aFile.NativePath(), Qt::CaseInsensitive) == 0 &&
           (aFile.fRev.isEmpty() || aInfo.rev == aFile.fRev);
  };
  // The service's words for a request that found nothing to act on: "path_lookup/not_found" (delete),
  // "from_lookup/not_found" (move by path); a move by id sent again finds the file at its destination already.
  const bool NotFound = R.Status == 409 && (aError.contains(QLatin1String("lookup/not_found")) ||
                                            (!aDestination.isEmpty() && aError.contains(QLatin1String("to/conflict/file"))));
  // A success whose body is not the route's answer (cut off, or a portal's or proxy's own page) may or may not
  // have reached the service: its own record tells.
  if (R.Status != 0 && !NotFound && !R.IsSuccess()) return false;
  QString Why;
  if (aDestination.isEmpty()) {
    if (GetMetadata(aFile.ServiceRef(), aNow, Why)) {
      if (!NotFound && StandsAsScanned(aNow)) OutcomeNothingDone(aFile.ShownPath(), NoAnswer);
      return false;
    }
    if (Why.contains(QLatin1String("not_found"))) return true;
    if (!R.Cancelled && !ScanCancelled()) OutcomeUnknown(aFile.ShownPath(), "deleted", Why);
    return false;
  }
  if (!GetMetadata(aDestination, aNow, Why)) {
    // Nothing at the destination: the move was not carried out. Any other failure leaves it unknown.
    if (!Why.contains(QLatin1String("not_found")) && !ScanCancelled()) {
      OutcomeUnknown(aFile.ShownPath(), "moved", Why);
    } else if (!ScanCancelled()) {
      // Nor where it was: another client deleted it.
      TDBItemStructure Here;
      QString Unread;
      if (GetMetadata(aFile.ServiceRef(), Here, Unread)) {
        if (!NotFound && StandsAsScanned(Here)) OutcomeNothingDone(aFile.ShownPath(), NoAnswer);
      } else if (Unread.contains(QLatin1String("not_found"))) {
        MarkGone();
      } else if (!ScanCancelled()) {
        // The service said "not found" (or nothing it could be taken at), and the file's own record cannot be read:
        // where it is, if anywhere, is not known.
        OutcomeUnknown(aFile.ShownPath(), "moved", Unread);
      }
    }
    return false;
  }
  if (aNow.is_dir) return false;
  // This very file: the same id, or (listed without one) the same revision and content.
  return !aFile.fId.isEmpty() ? aNow.id == aFile.fId
                              : !aFile.fRev.isEmpty() && aNow.rev == aFile.fRev && aNow.size == aFile.fFileSize;
}

bool TDBNetworking::MoveToTrashByPath(TDBFile& aFile, QString& aError) {
  if (!Unchanged(aFile, aError)) return false;
  // The copy that stays is looked at last: nothing stands between that look and the delete.
  if (!KeptCopyStillThere(aFile.ShownPath())) {
    aError = fLastErrorMsg;
    return false;
  }
  QJsonObject Arg{{QStringLiteral("path"), aFile.ServiceRef()}};
  // The service deletes only while the file is still the revision checked above.
  if (!aFile.fRev.isEmpty()) Arg.insert(QStringLiteral("parent_rev"), aFile.fRev);
  QJsonObject O;
  if (!Rpc("MoveToTrashByPath", QStringLiteral("files/delete_v2"), Arg, O, aError)) {
    // The file was there as scanned a moment ago; gone now, the delete was carried out.
    TDBItemStructure Now;
    const QString Why = aError;
    if (!DoneAfterAll(aFile, aError, {}, Now)) {
      aError = fLastErrorMsg = AnswerLost() || fNothingDone || fGone ? fLastErrorMsg : Why;
      return false;
    }
    GetLogger().WriteLog(QStringLiteral("MoveToTrashByPath: \"%1\" is gone at the service; the delete is counted as done")
                             .arg(aFile.ShownPath()),
                         lsvWarning);
    aError.clear();
    aFile.fDeletedRev = aFile.fRev;
    return true;
  }
  TDBItemStructure S;
  S.FillFromJSON(O.value(QStringLiteral("metadata")));
  if (S.path_lower.isEmpty()) return false;
  aFile.fDeletedRev = S.rev.isEmpty() ? aFile.fRev : S.rev;
  return true;
}

bool TDBNetworking::PutBack(TDBFile& aFile, QString& aError) {
  aError.clear();
  if (!aFile.fInTrash) return true;
  const QString Rev = aFile.fDeletedRev.isEmpty() ? aFile.fRev : aFile.fDeletedRev;
  const QString Path = aFile.NativePath();
  if (Rev.isEmpty() || Path.isEmpty()) {
    aError = fLastErrorMsg = QStringLiteral("the service named no revision to restore");
    return false;
  }
  // Another client may have put a file at its place meanwhile: that one is never replaced.
  TDBItemStructure There;
  QString Why;
  if (GetMetadata(Path, There, Why)) {
    aError = fLastErrorMsg = QStringLiteral("another item is at its place now");
    GetLogger().WriteLog(QStringLiteral("Restore: \"%1\" %2").arg(aFile.ShownPath(), aError), lsvError);
    return false;
  }
  if (!Why.contains(QLatin1String("not_found"))) {
    aError = fLastErrorMsg = Why;
    return false;
  }
  QJsonObject O;
  TDBItemStructure S;
  if (Rpc("Restore", QStringLiteral("files/restore"),
          QJsonObject{{QStringLiteral("path"), Path}, {QStringLiteral("rev"), Rev}}, O, aError)) {
    S.FillFromJSON(O);
  } else {
    // The answer may be lost after the service restored it: its place tells.
    TDBItemStructure Now;
    QString Unread;
    const QString Refused = aError;
    const bool NoAnswer = fRequest.Response().Status == 0;
    if (ScanCancelled()) return false;
    if (!GetMetadata(Path, Now, Unread)) {
      // Nothing there: it is still among the deleted files. Unread, and the restore got no answer: not known.
      if (NoAnswer && !Unread.contains(QLatin1String("not_found")) && !ScanCancelled())
        aError = OutcomeUnknown(aFile.ShownPath(), "put back from the deleted files", Unread);
      else
        aError = fLastErrorMsg = Refused;
      return false;
    }
    if (Now.is_dir || Now.isDelete || (!aFile.fId.isEmpty() && Now.id != aFile.fId)) {
      aError = fLastErrorMsg = Refused;
      return false;
    }
    S = Now;
    aError.clear();
  }
  if (S.is_dir || S.path.compare(Path, Qt::CaseInsensitive) != 0) {
    aError = fLastErrorMsg = QStringLiteral("the service's answer names another place");
    GetLogger().WriteLog(QStringLiteral("Restore: \"%1\" %2").arg(aFile.ShownPath(), aError), lsvError);
    return false;
  }
  aFile.fInTrash = false;
  aFile.fDeletedRev.clear();
  // The restored revision is the file's latest now: a later action compares the service's record with it.
  if (!S.rev.isEmpty()) aFile.fRev = S.rev;
  if (S.modified != 0.0) aFile.fModifiedDate = S.modified;
  if (!S.id.isEmpty()) aFile.fId = S.id;
  return true;
}

bool TDBNetworking::MoveToTrash(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  if (!F) return false;
  if (F->fInTrash) return true;
  QString Error;
  F->fInTrash = MoveToTrashByPath(*F, Error);
  return F->fInTrash;
}

bool TDBNetworking::MoveToTrash(const IVirtualFolderPtr& aFolder) {
  auto F = std::dynamic_pointer_cast<TDBFolder>(aFolder);
  if (!F) return false;
  if (F->fInTrash) return true;
  if (F->IsRoot()) return false;
  QJsonObject O;
  QString Error;
  F->fInTrash = Rpc("MoveToTrashByPath", QStringLiteral("files/delete_v2"),
                    QJsonObject{{QStringLiteral("path"), F->ListingPath()}}, O, Error);
  return F->fInTrash;
}

// The service keeps deleted files restorable on its side; there is no restore request here.
bool TDBNetworking::RestoreFromTrash(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  return F && !F->fInTrash;
}

bool TDBNetworking::RestoreFromTrash(const IVirtualFolderPtr& aFolder) {
  auto F = std::dynamic_pointer_cast<TDBFolder>(aFolder);
  return F && !F->fInTrash;
}

bool TDBNetworking::Delete(const IVirtualFilePtr& aSource, QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TDBFile>(aSource);
  if (!F) {
    GetLogger().WriteLog(
        QStringLiteral("Delete: \"%1\" %2").arg(aSource ? aSource->DisplayName() : QString(), aError), lsvError);
    return false;
  }
  if (!Unchanged(*F, aError)) return false;
  if (!KeptCopyStillThere(F->ShownPath())) {
    aError = fLastErrorMsg;
    return false;
  }
  QJsonObject Arg{{QStringLiteral("path"), F->ServiceRef()}};
  if (!F->fRev.isEmpty()) Arg.insert(QStringLiteral("parent_rev"), F->fRev);
  QJsonObject O;
  if (Rpc("DeleteById", QStringLiteral("files/permanently_delete"), Arg, O, aError)) return true;
  TDBItemStructure Now;
  const QString Why = aError;
  if (!DoneAfterAll(*F, aError, {}, Now)) {
    aError = fLastErrorMsg = AnswerLost() || fNothingDone || fGone ? fLastErrorMsg : Why;
    return false;
  }
  GetLogger().WriteLog(QStringLiteral("DeleteById: \"%1\" is gone at the service; the delete is counted as done")
                           .arg(F->ShownPath()),
                       lsvWarning);
  aError.clear();
  return true;
}

bool TDBNetworking::MoveById(TDBFile& aFile, const QString& aToPath, TDBItemStructure& aResult, QString& aError) {
  aResult.Init();
  if (!Unchanged(aFile, aError)) return false;
  QJsonObject O;
  if (!Rpc("MoveById", QStringLiteral("files/move_v2"),
           QJsonObject{{QStringLiteral("from_path"), aFile.ServiceRef()},
                       {QStringLiteral("to_path"), aToPath},
                       {QStringLiteral("autorename"), false},
                       {QStringLiteral("allow_ownership_transfer"), false}},
           O, aError)) {
    // The file was where the scan saw it a moment ago; at its destination now, the move was carried out.
    const QString Why = aError;
    if (!DoneAfterAll(aFile, aError, aToPath, aResult)) {
      aError = fLastErrorMsg = AnswerLost() || fNothingDone || fGone ? fLastErrorMsg : Why;
      return false;
    }
    GetLogger().WriteLog(QStringLiteral("MoveById: \"%1\" is at \"%2\" at the service; the move is counted as done")
                             .arg(aFile.ShownPath(), ShownPathOf(aResult.path)),
                         lsvWarning);
    aError.clear();
  } else {
    aResult.FillFromJSON(O.value(QStringLiteral("metadata")));
  }
  // The facts after this program's own move are the ones a later action compares with.
  if (!aResult.rev.isEmpty()) aFile.fRev = aResult.rev;
  if (aResult.modified != 0.0) aFile.fModifiedDate = aResult.modified;
  return true;
}

bool TDBNetworking::Rename(const IVirtualFilePtr& aSource, const QString& aNewName, QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TDBFile>(aSource);
  if (!F) return false;
  // A name is one path part: ".", ".." or a "/" would address another place.
  if (!NameAllowed(aNewName)) {
    aError = QStringLiteral("not a file name");
    return false;
  }
  const QString NewPath = (F->fNativeParentPath.isEmpty() ? QStringLiteral("/") : AddSlash(F->fNativeParentPath)) + aNewName;
  TDBItemStructure S;
  if (!MoveById(*F, NewPath, S, aError)) return false;
  if (S.path.compare(NewPath, Qt::CaseInsensitive) != 0) {
    aError = QStringLiteral("the service put the file elsewhere");
    return false;
  }
  F->fTitle = S.GetName();
  F->SetNativePath(S.path);
  F->fNameIcon = S.icon;
  F->fThumb_exists = S.thumb_exists;
  return true;
}

bool TDBNetworking::Move(const IVirtualFilePtr& aSource, const IVirtualFolderPtr& aDestination, const QString&,
                         QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TDBFile>(aSource);
  auto D = std::dynamic_pointer_cast<TDBFolder>(aDestination);
  if (!F || !D) {
    if (F) aError = QStringLiteral("no such folder");
    return false;
  }
  const QString To = (D->IsRoot() ? QStringLiteral("/") : AddSlash(D->fNativePath)) + F->fTitle;
  TDBItemStructure S;
  bool Ok = MoveById(*F, To, S, aError);
  if (Ok && !S.IsParentFolderPath(D->IsRoot() ? QStringLiteral("/") : D->fNativePath)) {
    aError = QStringLiteral("the service put the file elsewhere");
    Ok = false;
  }
  if (!Ok) {
    GetLogger().WriteLog(QStringLiteral("Move: \"%1\" %2").arg(F->ShownPath(), aError), lsvError);
    return false;
  }
  F->fNativeParentPath = D->IsRoot() ? QStringLiteral("/") : D->fNativePath;
  F->SetNativePath(S.path);
  // The file leaves its folder's listing and joins the destination's (when that one is listed).
  if (auto Old = std::dynamic_pointer_cast<TDBFolder>(F->ParentCloudFolder()))
    std::erase(Old->fFiles, F);
  if (D->fIsScaned) D->fFiles.push_back(F);
  F->SetParentCloudFolder(D);
  return true;
}

QByteArray TDBNetworking::DownloadRange(const QString& aRef, std::int64_t aStart, std::int64_t aLength) {
  QUrl Url = fEndpoints.ContentBase;
  Url = AppendPathSegments(Url, {QStringLiteral("files"), QStringLiteral("download")});
  TDownloadOptions O;
  O.Limit = aLength;
  O.StopAtLimit = true;
  O.RangeRequest = true;
  O.RangeStart = aStart;
  O.Token = CurrentToken();
  O.CancelCheck = &TNetworking::ScanCancelled;
  O.Headers = {{"Dropbox-API-Arg", HeaderSafeJson(QJsonObject{{QStringLiteral("path"), aRef}})}};
  return HttpDownload(Url, O, QStringLiteral("Download Url: "));
}

QString TDBNetworking::ReadsStopped() const {
  std::lock_guard<std::mutex> G(fReadLock);
  return !fSignInLost.isEmpty() ? fSignInLost : fOutage;
}

void TDBNetworking::ResetReadState() {
  fRangesIgnored = false;
  std::lock_guard<std::mutex> G(fReadLock);
  fSignInLost.clear();
  fOutage.clear();
  fServerRefusals = 0;
}

QString TDBNetworking::RenewAfterRefusal(const QString& aRefused) {
  std::lock_guard<std::mutex> G(fRenewLock);
  if (!ReadsStopped().isEmpty() || ScanCancelled()) return {};
  // Another read met the expired token first and renewed it meanwhile.
  const QString Current = fSignIn.AccessToken();
  if (!Current.isEmpty() && Current != aRefused) return Current;
  GetLogger().WriteLog(QStringLiteral("Download: the service refused the access token; it is renewed"), lsvWarning);
  if (fSignIn.Refresh(&TNetworking::ScanCancelled)) return fSignIn.AccessToken();
  if (ScanCancelled()) return {};
  const QString Why = fSignIn.LastError().isEmpty() ? QStringLiteral("the service refused the access token")
                                                    : fSignIn.LastError();
  {
    std::lock_guard<std::mutex> R(fReadLock);
    fSignInLost = ZuqTranslate(QStringLiteral("sign in again: %1")).arg(Why);
  }
  GetLogger().WriteLog(QStringLiteral("Dropbox: sign in again: %1; no further file is read").arg(Why), lsvError);
  return {};
}

QByteArray TDBNetworking::DownloadRange(const TDBFile& aFile, std::int64_t aStart, std::int64_t aLength, QString& aWhy) {
  return ReadContent(aFile, aStart, aLength, {}, nullptr, aWhy);
}

QByteArray TDBNetworking::DownloadFirstRange(const TDBFile& aFile, std::int64_t aLength,
                                             const std::function<void(const QByteArray&)>& aBlocks, bool& aWhole,
                                             QString& aWhy) {
  return ReadContent(aFile, 0, aLength, aBlocks, &aWhole, aWhy);
}

QByteArray TDBNetworking::ReadContent(const TDBFile& aFile, std::int64_t aStart, std::int64_t aLength,
                                      const std::function<void(const QByteArray&)>& aBlocks, bool* aWhole,
                                      QString& aWhy) {
  if (aWhole) *aWhole = false;
  aWhy = ReadsStopped();
  if (!aWhy.isEmpty()) return {};
  TDownloadOptions O;
  {
    // Reads that start together take the token one at a time: an expired one is refreshed once, not by each.
    std::lock_guard<std::mutex> G(fRenewLock);
    O.Token = CurrentToken();
  }
  if (O.Token.isEmpty()) {
    if (ScanCancelled()) {
      aWhy = QStringLiteral("stopped");
      return {};
    }
    const QString Why = fSignIn.LastError().isEmpty() ? QStringLiteral("not signed in") : fSignIn.LastError();
    {
      std::lock_guard<std::mutex> R(fReadLock);
      if (fSignInLost.isEmpty()) {
        fSignInLost = ZuqTranslate(QStringLiteral("sign in again: %1")).arg(Why);
        GetLogger().WriteLog(QStringLiteral("Dropbox: sign in again: %1; no further file is read").arg(Why), lsvError);
      }
      aWhy = fSignInLost;
    }
    return {};
  }
  const QUrl Url = AppendPathSegments(fEndpoints.ContentBase, {QStringLiteral("files"), QStringLiteral("download")});
  O.Limit = aLength;
  O.StopAtLimit = true;
  O.RangeStart = aStart;
  O.ExpectedSize = aFile.fFileSize;
  O.WholeFileBlocks = aWhole ? aBlocks : std::function<void(const QByteArray&)>();
  // A service that answered a range with the whole file is asked for whole files only (read block by block all
  // the same), not for every block of every file again.
  O.RangeRequest = !(O.WholeFileBlocks && fRangesIgnored.load());
  O.CancelCheck = &TNetworking::ScanCancelled;
  O.RenewToken = [this](const QString& aRefused) { return RenewAfterRefusal(aRefused); };
  {
    // Once the service refused a file after all its retries, the next files are asked once each: an outage
    // is told after a few files, not after a quarter of a minute per file.
    std::lock_guard<std::mutex> G(fReadLock);
    if (fServerRefusals > 0) O.MaxAttempts = 1;
  }
  O.Headers = {{"Dropbox-API-Arg", HeaderSafeJson(QJsonObject{{QStringLiteral("path"), aFile.ServiceRef()}})}};
  const QString LogPrefix = QStringLiteral("Download Url: ");
  const TDownloadAnswer A = HttpDownloadAnswer(Url, O, LogPrefix);
  if (!A.Ok) {
    const QString Stopped = ReadsStopped();
    // In words for the user (the log has the details already).
    aWhy = A.Cancelled            ? QStringLiteral("stopped")
           : !Stopped.isEmpty()   ? Stopped
           : A.Status == 0        ? ZuqTranslate(QStringLiteral("no answer from the service (%1)")).arg(A.Failure)
           : A.Status >= 200 && A.Status < 300
               ? ZuqTranslate(QStringLiteral("the answer was not the file's content (%1)")).arg(A.Failure)
               : ZuqTranslate(QStringLiteral("the service refused the download (%1)")).arg(A.Failure);
    if (A.ServerRefused()) {
      std::lock_guard<std::mutex> G(fReadLock);
      if (++fServerRefusals >= OutageFiles && fOutage.isEmpty()) {
        fOutage = ZuqTranslate(QStringLiteral("the service is not answering (%1)")).arg(A.Failure);
        GetLogger().WriteLog(QStringLiteral("Dropbox: the service is not answering (%1) for %2 files in a row; no "
                                            "further file is read")
                                 .arg(A.Failure)
                                 .arg(fServerRefusals),
                             lsvError);
      }
    }
    return {};
  }
  // The content routes carry the call's result in the Dropbox-API-Result header: an answer without it (a proxy's
  // page, a portal) or naming another file, size or revision is not this file's content.
  const QJsonObject Result = QJsonDocument::fromJson(A.ApiResult).object();
  const QString Id = Result.value(QStringLiteral("id")).toString();
  const QString Rev = Result.value(QStringLiteral("rev")).toString();
  QString Wrong;
  bool Changed = false;
  if (A.ApiResult.isEmpty())
    Wrong = QStringLiteral("no Dropbox-API-Result, %1")
                .arg(A.ContentType.isEmpty() ? QStringLiteral("no content type") : QString::fromLatin1(A.ContentType));
  else if (Result.isEmpty())
    Wrong = QStringLiteral("its Dropbox-API-Result is no JSON object");
  else if (!aFile.fId.isEmpty() ? Id != aFile.fId
                                : Result.value(QStringLiteral("path_lower")).toString() != aFile.NativePath().toLower())
    Wrong = QStringLiteral("another file's content");
  else if (JsonInt64(Result, QStringLiteral("size")) != aFile.fFileSize)
    Wrong = QStringLiteral("it names a size of %1 bytes instead of %2")
                .arg(JsonInt64(Result, QStringLiteral("size")))
                .arg(aFile.fFileSize);
  else if (!aFile.fRev.isEmpty() && !Rev.isEmpty() && Rev != aFile.fRev)
    Changed = true;
  if (Changed) {
    aWhy = ZuqTranslate(QStringLiteral("changed at the service since the scan"));
    GetLogger().WriteLog(QStringLiteral("%1\"%2\" changed at the service since the scan (rev %3)")
                             .arg(LogPrefix, LoggableAddress(Url), Rev),
                         lsvError);
    return {};
  }
  if (!Wrong.isEmpty()) {
    aWhy = ZuqTranslate(QStringLiteral("the answer was not the file's content (%1)")).arg(Wrong);
    GetLogger().WriteLog(QStringLiteral("%1\"%2\" the answer is not the file's content (%3)")
                             .arg(LogPrefix, LoggableAddress(Url), Wrong),
                         lsvError);
    return {};
  }
  {
    std::lock_guard<std::mutex> G(fReadLock);
    fServerRefusals = 0;
  }
  if (A.WholeFile && aWhole) {
    *aWhole = true;
    if (O.RangeRequest && aLength < aFile.fFileSize && !fRangesIgnored.exchange(true))
      GetLogger().WriteLog(QStringLiteral("%1\"%2\" the service answers a range with the whole file (HTTP 200); whole files "
                                          "are read from now on in this scan")
                               .arg(LogPrefix, LoggableAddress(Url)),
                           lsvWarning);
  } else if (!O.RangeRequest && !A.WholeFile) {
    // Asked for the whole file: anything else (a part) is not the file.
    aWhy = ZuqTranslate(QStringLiteral("the answer was not the file's content (%1)"))
               .arg(QStringLiteral("HTTP %1 instead of the whole file").arg(A.Status));
    return {};
  }
  return A.Body;
}

QByteArray TDBNetworking::ContentHashByDownload(const TDBFile& aFile, QString& aWhy) {
  aWhy.clear();
  QByteArray Concatenated;
  for (std::int64_t At = 0; At < aFile.fFileSize; At += ContentHashBlock) {
    if (ScanCancelled()) {
      aWhy = QStringLiteral("stopped");
      return {};
    }
    const std::int64_t Want = std::min<std::int64_t>(ContentHashBlock, aFile.fFileSize - At);
    if (At == 0) {
      // The first read may bring the whole file instead, block by block.
      bool Whole = false;
      QByteArray Hashes;
      const QByteArray First = DownloadFirstRange(
          aFile, Want, [&Hashes](const QByteArray& B) { Hashes += QCryptographicHash::hash(B, QCryptographicHash::Sha256); },
          Whole, aWhy);
      if (Whole) return QCryptographicHash::hash(Hashes, QCryptographicHash::Sha256);
      if (First.size() != Want) {
        if (aWhy.isEmpty())
          aWhy = ZuqTranslate(QStringLiteral("the answer was not the file's content (%1)"))
                     .arg(QStringLiteral("%1 bytes instead of %2").arg(First.size()).arg(Want));
        return {};
      }
      Concatenated += QCryptographicHash::hash(First, QCryptographicHash::Sha256);
      continue;
    }
    const QByteArray Block = DownloadRange(aFile, At, Want, aWhy);
    // A short block means the file changed or the read broke off: no hash rather than a wrong one.
    if (Block.size() != Want) {
      if (aWhy.isEmpty())
        aWhy = ZuqTranslate(QStringLiteral("the answer was not the file's content (%1)"))
                   .arg(QStringLiteral("%1 bytes instead of %2").arg(Block.size()).arg(Want));
      return {};
    }
    Concatenated += QCryptographicHash::hash(Block, QCryptographicHash::Sha256);
  }
  return QCryptographicHash::hash(Concatenated, QCryptographicHash::Sha256);
}

bool TDBNetworking::KeptCopyHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) {
  aWhy.clear();
  fKeptCopyUnread = false;
  auto K = std::dynamic_pointer_cast<TDBFile>(aKept);
  if (!K) {
    aWhy = QStringLiteral("not a Dropbox file");
    return false;
  }
  auto A = std::dynamic_pointer_cast<TDBFile>(aActedOn);
  TDBItemStructure Now;
  QString Error;
  if (A && (A == K || (!K->fId.isEmpty() && K->fId == A->fId))) {
    aWhy = QStringLiteral("the original is this very file, listed twice");
  } else if (!GetMetadata(K->ServiceRef(), Now, Error)) {
    fKeptCopyUnread = !Error.contains(QLatin1String("not_found"));
    aWhy = !fKeptCopyUnread
               ? QStringLiteral("the original is no longer at the service")
               : QStringLiteral("the original could not be read again at the service (%1)").arg(Error);
  } else if (Now.isDelete || Now.is_dir) {
    aWhy = QStringLiteral("the original is no longer at the service");
  } else if (Now.size != K->fFileSize ||
             !SameContentHash(Now, K->fContentHash) ||
             (!K->fRev.isEmpty() && Now.rev != K->fRev)) {
    aWhy = QStringLiteral("the original was changed at the service since the scan");
  }
  if (!aWhy.isEmpty()) {
    GetLogger().WriteLog(QStringLiteral("\"%1\": %2; its duplicate was left alone").arg(K->ShownPath(), aWhy), lsvError);
    return false;
  }
  // Renamed or moved at the service with the same content and revision: the copy is still there to keep.
  if (Now.path.compare(K->NativePath(), Qt::CaseInsensitive) != 0)
    GetLogger().WriteLog(QStringLiteral("\"%1\": the original is now \"%2\" at the service, its content unchanged")
                             .arg(K->ShownPath(), ShownPathOf(Now.path)),
                         lsvInfo);
  return true;
}

QByteArray TDBNetworking::GetThumbnails(const QString& aRef, const QString& aSize) {
  // The sizes of the former size names.
  static const QHash<QString, QString> Sizes{{QStringLiteral("xs"), QStringLiteral("w32h32")},
                                             {QStringLiteral("s"), QStringLiteral("w64h64")},
                                             {QStringLiteral("m"), QStringLiteral("w128h128")},
                                             {QStringLiteral("l"), QStringLiteral("w640h480")},
                                             {QStringLiteral("xl"), QStringLiteral("w1024h768")}};
  const QUrl Url = AppendPathSegments(fEndpoints.ContentBase, {QStringLiteral("files"), QStringLiteral("get_thumbnail_v2")});
  TDownloadOptions O;
  O.Limit = ImageDownloadLimit;
  O.Token = CurrentToken();
  O.Headers = {{"Dropbox-API-Arg",
                HeaderSafeJson(QJsonObject{
                    {QStringLiteral("resource"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("path")}, {QStringLiteral("path"), aRef}}},
                    {QStringLiteral("format"), QStringLiteral("jpeg")},
                    {QStringLiteral("size"), Sizes.value(aSize, aSize)},
                    {QStringLiteral("mode"), QStringLiteral("strict")}})}};
  const QByteArray Got = PictureOrNone(HttpDownload(Url, O, QStringLiteral("DownloadImg Url: ")));
  if (Got.isEmpty()) GetLogger().WriteLog(QStringLiteral("GetThumbnails. FAILURE: ") + aRef, lsvError);
  return Got;
}

void TDBNetworking::initIconLib(TImageCache& aCache) {
  if (fIconsLoaded) return;
  QUrl Url = fEndpoints.WebBase;
  Url.setPath(QStringLiteral("/static/images/dropbox-api-icons.zip"));
  const QByteArray Zip = DownloadZip(Url);
  if (Zip.isEmpty()) return;
  zip_error_t Error;
  zip_error_init(&Error);
  zip_source_t* Source = zip_source_buffer_create(Zip.constData(), static_cast<zip_uint64_t>(Zip.size()), 0, &Error);
  zip_t* Archive = Source ? zip_open_from_source(Source, ZIP_RDONLY, &Error) : nullptr;
  if (!Archive) {
    if (Source) zip_source_free(Source);
    GetLogger().WriteLog(QStringLiteral("DownloadZip Url: \"%1\" not a zip archive").arg(LoggableAddress(Url)), lsvError);
  } else {
    const zip_int64_t Count = zip_get_num_entries(Archive, 0);
    for (zip_int64_t K = 0; K < Count; ++K) {
      zip_stat_t St;
      if (zip_stat_index(Archive, static_cast<zip_uint64_t>(K), 0, &St) != 0 || !(St.valid & ZIP_STAT_SIZE) ||
          !(St.valid & ZIP_STAT_NAME) || St.size > static_cast<zip_uint64_t>(ZipEntryLimit))
        continue;
      zip_file_t* File = zip_fopen_index(Archive, static_cast<zip_uint64_t>(K), 0);
      if (!File) continue;
      QByteArray Data(static_cast<qsizetype>(St.size), Qt::Uninitialized);
      const zip_int64_t Read = zip_fread(File, Data.data(), St.size);
      zip_fclose(File);
      if (Read != static_cast<zip_int64_t>(St.size)) continue;
      const QByteArray Picture = PictureOrNone(Data);
      if (!Picture.isEmpty()) aCache.insert(IconKeyFromEntryName(QString::fromUtf8(St.name)), Picture);
    }
    zip_discard(Archive);
  }
  fIconsLoaded = true;
}

// ---------------------------------------------------------------------------------------------------------------
// Plug-in

TDrobBoxCloudsPlg::TDrobBoxCloudsPlg(TCloudEndpoints aEndpoints, TSignInConfig aSignIn)
    : fNetworking(std::make_unique<TDBNetworking>(std::move(aEndpoints), std::move(aSignIn))) {}

bool TDrobBoxCloudsPlg::EnsureAuthorized() { return fNetworking->isAuthorize() || fNetworking->Authorize(); }

std::shared_ptr<TDBFolder> TDrobBoxCloudsPlg::Root() {
  if (auto R = fFolderIndex.value(QString())) return R;
  // The account's root is no entry of any listing: it is made here, shown by the name the account's root had.
  TDBItemStructure Info;
  Info.root = RootShownName;
  Info.path = QStringLiteral("/");
  Info.is_dir = true;
  Info.icon = QStringLiteral("folder");
  auto R = std::make_shared<TDBFolder>();
  R->SetInfo(Info);
  R->fPathLower.clear();
  fFolderIndex.insert(QString(), R);
  fListFolders.push_back(R);
  return R;
}

bool TDrobBoxCloudsPlg::GetFolderData(const std::shared_ptr<TDBFolder>& aSourceFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!EnsureAuthorized()) {
    fListingError = QStringLiteral("not signed in");
    return false;
  }
  const std::shared_ptr<TDBFolder> F = aSourceFolder ? aSourceFolder : Root();
  QJsonArray Entries;
  QString Error;
  if (!fNetworking->ListFolder(F->ListingPath(), Entries, Error)) {
    // Nothing of a broken listing is kept: the folder stays unlisted and the next look lists it again.
    fListingError = Error;
    GetLogger().WriteLog(QStringLiteral("ListFolder: \"%1\" was not listed: %2").arg(F->DisplayPath(), Error), lsvError);
    return false;
  }
  TVirtualFolderList NewFolders;
  TVirtualFileList NewFiles;
  fParser.FillAll(Entries, NewFolders, NewFiles);
  F->fSubFolders.clear();
  F->fFiles.clear();
  for (const IVirtualFolderPtr& V : NewFolders) {
    auto Sub = std::static_pointer_cast<TDBFolder>(V);
    Sub->SetParentFolder(F);
    F->fSubFolders.push_back(Sub);
    fFolderIndex.insert(Sub->fPathLower, Sub);
    fListFolders.push_back(V);
  }
  for (const IVirtualFilePtr& V : NewFiles) {
    auto File = std::static_pointer_cast<TDBFile>(V);
    File->SetParentCloudFolder(F);
    // The folder's own path text, shared rather than held once more by each of its files.
    if (AddSlash(File->fNativeParentPath) == AddSlash(F->fNativePath)) File->fNativeParentPath = F->fNativePath;
    F->fFiles.push_back(File);
    fListFiles.push_back(V);
  }
  F->fIsScaned = true;
  fListingError.clear();
  return true;
}

bool TDrobBoxCloudsPlg::EnsureListed(const std::shared_ptr<TDBFolder>& aFolder) {
  return aFolder && (aFolder->fIsScaned || GetFolderData(aFolder));
}

bool TDrobBoxCloudsPlg::InitFoldersList() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (fInitFolders) return true;
  if (!EnsureAuthorized()) return false;
  // A new listing is a new try at reading the files too.
  fNetworking->ResetReadState();
  fInitFolders = EnsureListed(Root());
  return fInitFolders;
}

bool TDrobBoxCloudsPlg::InitFilesList() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (fInitFiles) return true;
  if (!EnsureAuthorized()) return false;
  fInitFiles = InitFoldersList();
  return fInitFiles;
}

void TDrobBoxCloudsPlg::Cleanup() {
  {
    std::lock_guard<std::recursive_mutex> G(fLock);
    // Folders hold their children: drop those links, so nothing outlives the lists.
    for (const auto& F : fFolderIndex) {
      F->fSubFolders.clear();
      F->fFiles.clear();
    }
    fFolderIndex.clear();
    fHashIds.clear();
    fListingError.clear();
  }
  fNetworking->ResetReadState();
  TCloudsPlg::Cleanup();
}

std::shared_ptr<TDBFolder> TDrobBoxCloudsPlg::Resolve(const QString& aPath, bool aList) {
  QString Rest = aPath;
  if (!Rest.endsWith(QLatin1Char('\\'))) Rest += QLatin1Char('\\');
  std::shared_ptr<TDBFolder> Cur = Root();
  const QString Top = QLatin1Char('\\') + Cur->DisplayName() + QLatin1Char('\\');
  if (!Rest.startsWith(Top)) return nullptr;
  Rest = Rest.mid(Top.size());
  // Down from the root: at each level the child whose name (which may hold "\\") starts the rest, the longest
  // such name when several do.
  while (!Rest.isEmpty()) {
    if (TNetworking::ScanCancelled() || (aList ? !EnsureListed(Cur) : !Cur->fIsScaned)) return nullptr;
    std::shared_ptr<TDBFolder> Next;
    qsizetype Taken = 0;
    for (const auto& S : Cur->fSubFolders) {
      if (S->fInTrash) continue;
      const QString Part = S->DisplayName() + QLatin1Char('\\');
      if (Part.size() > Taken && Rest.startsWith(Part)) {
        Next = S;
        Taken = Part.size();
      }
    }
    if (!Next) return nullptr;
    Cur = Next;
    Rest = Rest.mid(Taken);
  }
  return Cur;
}

bool TDrobBoxCloudsPlg::VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) {
  if (!aVirtualFolder) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersList()) return false;
  if (auto F = std::dynamic_pointer_cast<TDBFolder>(aVirtualFolder))
    return fFolderIndex.value(F->fPathLower) == F;
  // Another object with a display path: look it up among the folders listed so far.
  return Resolve(aVirtualFolder->DisplayPath(), false) != nullptr;
}

bool TDrobBoxCloudsPlg::VirtualFileExists(const IVirtualFilePtr& aVirtualFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aVirtualFile);
  if (!F) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersAndFiles()) return false;
  // A file is one of this listing's while its folder is (a file of a cleared listing is not).
  auto P = std::dynamic_pointer_cast<TDBFolder>(F->ParentCloudFolder());
  return P && fFolderIndex.value(P->fPathLower) == P;
}

TVirtualFolderList TDrobBoxCloudsPlg::GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  TVirtualFolderList Result;
  if (!InitFoldersList()) return Result;
  if (!aVirtualFolder || aVirtualFolder->DisplayPath() == QLatin1String("\\")) {
    Result.push_back(Root());
    return Result;
  }
  auto F = std::dynamic_pointer_cast<TDBFolder>(aVirtualFolder);
  if (!F || !EnsureListed(F)) return Result;
  for (const auto& S : F->fSubFolders) {
    if (TNetworking::ScanCancelled()) break;
    if (!S->fInTrash) Result.push_back(S);
  }
  return Result;
}

TVirtualFileList TDrobBoxCloudsPlg::GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  TVirtualFileList Result;
  auto F = std::dynamic_pointer_cast<TDBFolder>(aVirtualFolder);
  if (!F || !InitFoldersList() || !EnsureListed(F)) return Result;
  for (const auto& File : F->fFiles) {
    if (TNetworking::ScanCancelled()) break;
    if (!File->fInTrash) Result.push_back(File);
  }
  return Result;
}

TVirtualFolderList TDrobBoxCloudsPlg::GetSubFolders(const IVirtualFolderPtr& aFolder) {
  TVirtualFolderList Result = GetVirtualSubFolders(aFolder);
  ThrowWhenNotListed(aFolder);
  return Result;
}

TVirtualFileList TDrobBoxCloudsPlg::GetFiles(const IVirtualFolderPtr& aFolder) {
  TVirtualFileList Result = GetVirtualFiles(aFolder);
  ThrowWhenNotListed(aFolder);
  return HandOnce(Result);
}

QString TDrobBoxCloudsPlg::FileKey(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  // Paths are keys without regard to case at the service.
  return !F ? QString() : !F->fId.isEmpty() ? F->fId : F->NativePath().toLower();
}

void TDrobBoxCloudsPlg::ThrowWhenNotListed(const IVirtualFolderPtr& aFolder) {
  auto F = std::dynamic_pointer_cast<TDBFolder>(aFolder);
  std::lock_guard<std::recursive_mutex> G(fLock);
  // The scan tells a folder it could not list (a stop is no failure of the folder).
  if (F && !F->fIsScaned && !TNetworking::ScanCancelled())
    throw EScannerPluginError(QStringLiteral("not listed: ") +
                              (fListingError.isEmpty() ? QStringLiteral("the account could not be read") : fListingError));
}

IVirtualFolderPtr TDrobBoxCloudsPlg::VirtualFolderFromPath(const QString& aPath) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersList()) return nullptr;
  // Each folder on the way that is not listed yet is listed (each at most once).
  return Resolve(aPath, true);
}

std::uint32_t TDrobBoxCloudsPlg::GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aVirtualFile);
  if (!F) return 0;
  QByteArray Hash;
  {
    std::lock_guard<std::recursive_mutex> G(fLock);
    if (F->firstCalcCRC32) return F->fCRC32;
    // A file the service lets no one download (a document that can only be exported) is not read: it is compared
    // with nothing and counted as unread, with the reason.
    if (!F->fDownloadable) {
      F->fUnreadReason = ZuqTranslate(QStringLiteral("the service does not let this file be downloaded"));
      GetLogger().WriteLog(QStringLiteral("Fingerprint: \"%1\" is listed as not downloadable; not compared")
                               .arg(F->ShownPath()),
                           lsvError);
      return 0;
    }
    Hash = F->fContentHash;
  }
  // The listing's content hash; for a file listed without one, the same hash made from its content. The read
  // runs without the lock, so several files are read at once.
  QString Why;
  if (Hash.isEmpty()) Hash = fNetworking->ContentHashByDownload(*F, Why);
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (Hash.isEmpty()) {
    // A stop is no failure of the file: it is neither told nor counted.
    if (TNetworking::ScanCancelled()) {
      F->fUnreadReason.clear();
      return 0;
    }
    F->fUnreadReason = Why.isEmpty() ? ZuqTranslate(QStringLiteral("the service sent no content")) : Why;
    // Without the content's own bytes the file has no fingerprint and is compared with nothing.
    GetLogger().WriteLog(QStringLiteral("Fingerprint: \"%1\" could not be read, not compared (%2)")
                             .arg(F->ShownPath(), F->fUnreadReason),
                         lsvError);
    return 0;
  }
  F->fUnreadReason.clear();
  // The hash made from the bytes read is the one a later action compares the service's record with.
  if (F->fContentHash.isEmpty()) F->fContentHash = Hash;
  auto It = fHashIds.constFind(Hash);
  if (It == fHashIds.constEnd()) It = fHashIds.insert(Hash, static_cast<std::uint32_t>(fHashIds.size() + 1));
  F->fCRC32 = *It;
  F->firstCalcCRC32 = true;
  return F->fCRC32;
}

bool TDrobBoxCloudsPlg::PutBackFile(const IVirtualFilePtr& aFile, QString& aWhy) {
  aWhy.clear();
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  if (!F) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  fNetworking->ClearLastErrorMsg();
  const bool Back = fNetworking->PutBack(*F, aWhy);
  KeepActionOutcome(Back, aWhy);
  GetLogger().WriteLog(Back ? QStringLiteral("\"%1\" was restored at the service").arg(F->ShownPath())
                            : QStringLiteral("\"%1\" could not be restored at the service (%2)").arg(F->ShownPath(), aWhy),
                       Back ? lsvWarning : lsvError);
  return Back;
}

QString TDrobBoxCloudsPlg::UnreadReason(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  std::lock_guard<std::recursive_mutex> G(fLock);
  return F ? F->fUnreadReason : QString();
}

}  // namespace twinlark::cloud
