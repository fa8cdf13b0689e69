#include "plugins/cloud/zuqScanCloudsDropBox.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>
#include <QLocale>
#include <QMimeDatabase>

#include <zip.h>

#include "core/zuqScanLog.h"

namespace twinlark::cloud {

namespace {

QString JString(const QJsonObject& O, const char* Name) { return JsonString(O, QLatin1String(Name)); }
bool JBool(const QJsonObject& O, const char* Name) { return JsonBool(O, QLatin1String(Name)); }
std::int64_t JInt64(const QJsonObject& O, const char* Name) { return JsonInt64(O, QLatin1String(Name)); }

// "Sat, 21 Aug 2010 22:31:20 +0000" as local TDateTime; 0 when unreadable.
TDateTime InternetDate(const QString& aText) {
  const QString T = aText.simplified();
  const int Space = T.lastIndexOf(QLatin1Char(' '));
  if (Space <= 0) return 0.0;
  const QString Zone = T.mid(Space + 1);
  int Offset = 0;
  if (Zone.size() == 5 && (Zone[0] == QLatin1Char('+') || Zone[0] == QLatin1Char('-')))
    Offset = (Zone.mid(1, 2).toInt() * 3600 + Zone.mid(3, 2).toInt() * 60) * (Zone[0] == QLatin1Char('-') ? -1 : 1);
  else if (Zone != QLatin1String("GMT") && Zone != QLatin1String("UTC"))
    return 0.0;
  const QDateTime Base = QLocale::c().toDateTime(T.left(Space), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
  if (!Base.isValid()) return 0.0;
  const QDateTime Utc = QDateTime(Base.date(), Base.time(), Qt::UTC).addSecs(-Offset);
  const qint64 Ms = Utc.toMSecsSinceEpoch();
  return DateTimeFromUnix(Ms / 1000, static_cast<std::uint32_t>((Ms % 1000) * 1000000));
}

// The service path's components as URL path segments ("/" for the root gives one empty segment).
QStringList PathSegments(const QString& aPath) {
  QStringList Parts = aPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (Parts.isEmpty()) Parts << QString();
  return Parts;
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

// The parent of a "\"-separated display path: all but its last part; "\" for a top-level path; empty above.
QString ParentDisplayPath(QString aPath) {
  while (aPath.size() > 1 && aPath.endsWith(QLatin1Char('\\'))) aPath.chop(1);
  const QStringList Parts = aPath.split(QLatin1Char('\\'));
  if (Parts.size() >= 3) return Parts.mid(0, Parts.size() - 1).join(QLatin1Char('\\'));
  if (Parts.size() == 2 && aPath != QLatin1String("\\")) return QStringLiteral("\\");
  return {};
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

// ---------------------------------------------------------------------------------------------------------------
// Entries, folders, files

void TDBItemStructure::FillFromJSON(const QJsonValue& aValue) {
  if (!aValue.isObject()) return;
  const QJsonObject O = aValue.toObject();
  root = JString(O, "root");
  isDelete = JBool(O, "is_deleted");
  is_dir = JBool(O, "is_dir");
  path = JString(O, "path");
  thumb_exists = JBool(O, "thumb_exists");
  icon = JString(O, "icon");
  size = JInt64(O, "bytes");
  modified = InternetDate(JString(O, "modified"));
}

QString TDBItemStructure::GetName() const {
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
}

QString TDBFolder::DisplayName() const { return fTitle == QLatin1String("/") ? fRootFolderName : fTitle; }

QString TDBFolder::DisplayPath() const {
  const TCloudFolderPtr P = ParentFolder();
  QString Path = (P ? P->DisplayPath() : QStringLiteral("\\")) + DisplayName();
  if (!Path.endsWith(QLatin1Char('\\'))) Path += QLatin1Char('\\');
  return Path;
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

void TDBFile::SetInfo(const TDBItemStructure& aInfo) {
  fTitle = aInfo.GetName();
  fNativePath = aInfo.path;
  fNativeParentPath = aInfo.GetParentPath();
  fInTrash = aInfo.isDelete;
  fThumb_exists = aInfo.thumb_exists;
  fNameIcon = aInfo.icon;
  fFileSize = aInfo.size;
  fCreatedDate = aInfo.modified;
  fModifiedDate = aInfo.modified;
}

void TDBFile::FindAndSetParent(const TVirtualFolderList& aList) {
  if (ParentFolder()) return;
  if (auto P = FolderAt(aList, fNativeParentPath)) fParentFolder = P;
}

std::uint32_t TDBFile::GetCRC32(TNetworking& aNetworking) {
  if (firstCalcCRC32) return fCRC32;
  auto* N = dynamic_cast<TDBNetworking*>(&aNetworking);
  if (!N) return 0;
  const std::uint32_t Crc = N->GetCRC32ForPartFile(fNativePath);
  fCRC32 = Crc;
  // A failed fetch gives 0 and is tried again at the next comparison.
  firstCalcCRC32 = Crc != 0;
  return Crc;
}

QByteArray TDBFile::GetThumbnail(TImageCache& aCache, bool aGetIcon) {
  auto* N = dynamic_cast<TDBNetworking*>(fNetworking);
  if (N) N->initIconLib(aCache);
  const bool Thumb = !aGetIcon && fThumb_exists;
  const QString Key = Thumb ? fNativePath : fNameIcon;
  QByteArray Got = aCache.value(Key);
  if (!Got.isEmpty()) return Got;
  if (Thumb && N) {
    Got = N->GetThumbnails(Key, QStringLiteral("xl"));
    aCache.insert(Key, Got);
  }
  return Got.isEmpty() ? IconOf(aCache, fNameIcon) : Got;
}

void TDBParserResponce::FillAll(const QJsonValue& aJson, TVirtualFolderList& aFolders, TVirtualFileList& aFiles) {
  if (!aJson.isObject()) return;
  const QJsonObject O = aJson.toObject();
  TDBItemStructure Self;
  Self.FillFromJSON(O);
  if (Self.is_dir) {
    std::shared_ptr<TDBFolder> Found;
    for (const IVirtualFolderPtr& V : aFolders) {
      auto F = std::dynamic_pointer_cast<TDBFolder>(V);
      if (F && AddSlash(F->fNativePath) == AddSlash(Self.path)) {
        Found = F;
        break;
      }
    }
    if (!Found) {
      Found = std::make_shared<TDBFolder>();
      Found->SetInfo(Self);
      aFolders.push_back(Found);
    }
    Found->fIsScaned = true;
  }
  for (const QJsonValue& V : O.value(QStringLiteral("contents")).toArray()) {
    TDBItemStructure E;
    E.FillFromJSON(V);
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
  return {QUrl(QStringLiteral("https://www.dropbox.com")), QUrl(QStringLiteral("https://api.dropbox.com/1")),
          QUrl(QStringLiteral("https://api-content.dropbox.com/1")), QUrl(QStringLiteral("https://www.dropbox.com"))};
}

TDBNetworking::TDBNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn)
    : TNetworking(std::move(aEndpoints), std::move(aSignIn)) {
  fRequest.SetBaseUrl(fEndpoints.ApiBase);
}

void TDBNetworking::AfterExecute(const TRestResponse& aResponse) {
  const int State = fRequest.Tag;
  if (State == 1) {
    const QJsonValue J = aResponse.Json();
    if (J.isUndefined()) return;
    if (fGoodResponseEvent) fGoodResponseEvent(J, true);
    fRequest.Tag = 3;
  } else if (State == 8 || State == 12 || State == 16) {
    fRequest.Tag = State + 1;
  }
}

void TDBNetworking::GetInfoAll(const IVirtualFolderPtr& aSourceFolder, const TGoodResponseEvent& aJSONokResp) {
  if (!isAuthorize() && !Authorize()) return;
  fRequest.Reset();
  fRequest.SetBaseUrl(fEndpoints.ApiBase);
  fGoodResponseEvent = aJSONokResp;
  fRequest.Tag = 1;
  auto F = std::dynamic_pointer_cast<TDBFolder>(aSourceFolder);
  fRequest.SetResource(QStringList{QStringLiteral("metadata"), QStringLiteral("auto")} +
                       PathSegments(F ? F->fNativePath : QString()));
  fRequest.AddParam(QStringLiteral("list"), QStringLiteral("true"));
  fRequest.AddParam(QStringLiteral("include_media_info"), QString());
  fRequest.AddParam(QStringLiteral("file_limit"), QStringLiteral("25000"));
  fRequest.Execute();
  fGoodResponseEvent = nullptr;
}

bool TDBNetworking::MoveToTrashByPath(const QString& aPath) {
  if (!RunOperation("MoveToTrashByPath", 8, "POST", {QStringLiteral("fileops"), QStringLiteral("delete")},
                    {{QStringLiteral("root"), QStringLiteral("auto")}, {QStringLiteral("path"), aPath}}))
    return false;
  TDBItemStructure S;
  S.FillFromJSON(fRequest.Response().Json());
  return S.isDelete;
}

bool TDBNetworking::MoveToTrash(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aFile);
  if (!F) return false;
  if (F->fInTrash) return true;
  F->fInTrash = MoveToTrashByPath(F->fNativePath);
  return F->fInTrash;
}

bool TDBNetworking::MoveToTrash(const IVirtualFolderPtr& aFolder) {
  auto F = std::dynamic_pointer_cast<TDBFolder>(aFolder);
  if (!F) return false;
  if (F->fInTrash) return true;
  F->fInTrash = MoveToTrashByPath(F->fNativePath);
  return F->fInTrash;
}

// The service keeps trashed files restorable on its side; there is no restore request here.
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
  const bool Ok = RunOperation("DeleteById", 12, "POST", {QStringLiteral("fileops"), QStringLiteral("permanently_delete")},
                               {{QStringLiteral("root"), QStringLiteral("auto")}, {QStringLiteral("path"), F->fNativePath}}) &&
                  fRequest.Response().Json().isUndefined();
  if (!Ok) aError = fLastErrorMsg;
  return Ok;
}

bool TDBNetworking::Rename(const IVirtualFilePtr& aSource, const QString& aNewName, QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TDBFile>(aSource);
  if (!F || aNewName.isEmpty() || aNewName.contains(QLatin1Char('/'))) return false;
  const QString NewPath = (F->fNativeParentPath.isEmpty() ? QStringLiteral("/") : AddSlash(F->fNativeParentPath)) + aNewName;
  if (!RunOperation("MoveById", 16, "POST", {QStringLiteral("fileops"), QStringLiteral("move")},
                    {{QStringLiteral("root"), QStringLiteral("auto")},
                     {QStringLiteral("from_path"), F->fNativePath},
                     {QStringLiteral("to_path"), NewPath}}))
    return false;
  TDBItemStructure S;
  S.FillFromJSON(fRequest.Response().Json());
  if (S.path != NewPath) return false;
  F->fTitle = aNewName;
  F->fNativePath = NewPath;
  return true;
}

bool TDBNetworking::Move(const IVirtualFilePtr& aSource, const IVirtualFolderPtr& aDestination, const QString&,
                         QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TDBFile>(aSource);
  auto D = std::dynamic_pointer_cast<TDBFolder>(aDestination);
  if (!F || !D) return false;
  const QString From = AddSlash(F->fNativeParentPath.isEmpty() ? QStringLiteral("/") : F->fNativeParentPath) + F->fTitle;
  const QString To = AddSlash(D->fNativePath) + F->fTitle;
  bool Ok = RunOperation("MoveById", 16, "POST", {QStringLiteral("fileops"), QStringLiteral("move")},
                         {{QStringLiteral("root"), QStringLiteral("auto")},
                          {QStringLiteral("from_path"), From},
                          {QStringLiteral("to_path"), To}});
  if (Ok) {
    TDBItemStructure S;
    S.FillFromJSON(fRequest.Response().Json());
    Ok = S.IsParentFolderPath(D->fNativePath);
  }
  if (!Ok) {
    aError = fLastErrorMsg;
    GetLogger().WriteLog(QStringLiteral("Move: \"%1\" %2").arg(F->DisplayName(), aError), lsvError);
    return false;
  }
  F->fNativePath = To;
  F->fNativeParentPath = D->fNativePath;
  F->SetParentCloudFolder(D);
  return true;
}

QUrl TDBNetworking::ContentUrl(const QString& aResource, const QString& aPath) const {
  return AppendPathSegments(fEndpoints.ContentBase, QStringList{aResource, QStringLiteral("auto")} + PathSegments(aPath));
}

std::uint32_t TDBNetworking::GetCRC32ForPartFile(const QString& aPath) {
  return GetCRC32(ContentUrl(QStringLiteral("files"), aPath));
}

QByteArray TDBNetworking::GetThumbnails(const QString& aPath, const QString& aSize) {
  const QUrl Url = WithQuery(ContentUrl(QStringLiteral("thumbnails"), aPath),
                             {{QStringLiteral("format"), QStringLiteral("jpeg")}, {QStringLiteral("size"), aSize}});
  const QByteArray Got = DownloadImg(Url);
  if (Got.isEmpty()) GetLogger().WriteLog(QStringLiteral("GetThumbnails. FAILURE: ") + aPath, lsvError);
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

bool TDrobBoxCloudsPlg::GetFolderData(const std::shared_ptr<TDBFolder>& aSourceFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!EnsureAuthorized()) return false;
  fNetworking->GetInfoAll(aSourceFolder, [this](const QJsonValue& J, bool) { OnAllList(J); });
  return fNetworking->StatusOperation() == 3;
}

void TDrobBoxCloudsPlg::LinkParents() {
  for (const IVirtualFolderPtr& F : fListFolders)
    if (auto D = std::dynamic_pointer_cast<TDBFolder>(F)) D->FindAndSetParent(fListFolders);
  for (const IVirtualFilePtr& F : fListFiles)
    if (auto D = std::dynamic_pointer_cast<TDBFile>(F)) D->FindAndSetParent(fListFolders);
}

bool TDrobBoxCloudsPlg::InitFoldersList() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (fInitFolders) return true;
  if (!EnsureAuthorized()) return false;
  fInitFolders = GetFolderData(nullptr);
  if (fInitFolders) LinkParents();
  return fInitFolders;
}

bool TDrobBoxCloudsPlg::InitFilesList() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (fInitFiles) return true;
  if (!EnsureAuthorized()) return false;
  fInitFiles = InitFoldersList();
  return fInitFiles;
}

TVirtualFolderList TDrobBoxCloudsPlg::GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  TVirtualFolderList Result = BaseSubFolders(aVirtualFolder);
  auto F = std::dynamic_pointer_cast<TDBFolder>(aVirtualFolder);
  if (!Result.empty() || !F || F->fIsScaned) return Result;
  if (GetFolderData(F)) LinkParents();
  return BaseSubFolders(aVirtualFolder);
}

TVirtualFileList TDrobBoxCloudsPlg::GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  // A folder's files come with its own listing; a walk that does not descend has not listed it yet.
  auto F = std::dynamic_pointer_cast<TDBFolder>(aVirtualFolder);
  if (F && !F->fIsScaned && InitFoldersList() && !F->fIsScaned && GetFolderData(F)) LinkParents();
  return TCloudsPlg::GetVirtualFiles(aVirtualFolder);
}

IVirtualFolderPtr TDrobBoxCloudsPlg::VirtualFolderFromPath(const QString& aPath) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  QSet<TDBFolder*> Listed;
  for (;;) {
    if (IVirtualFolderPtr Found = BaseFolderFromPath(aPath)) return Found;
    if (!fInitFolders || TNetworking::ScanCancelled()) return nullptr;
    std::shared_ptr<TDBFolder> Ancestor;
    QString P = aPath;
    for (;;) {
      const QString Up = ParentDisplayPath(P);
      if (Up.isEmpty() || Up == P) break;
      P = Up;
      if ((Ancestor = std::dynamic_pointer_cast<TDBFolder>(BaseFolderFromPath(P)))) break;
    }
    // Each ancestor is listed at most once per call: a path that its listing did not bring is not there.
    if (!Ancestor || Ancestor->fIsScaned || Listed.contains(Ancestor.get())) return nullptr;
    Listed.insert(Ancestor.get());
    if (!GetFolderData(Ancestor)) return nullptr;
    LinkParents();
  }
}

std::uint32_t TDrobBoxCloudsPlg::GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) {
  auto F = std::dynamic_pointer_cast<TDBFile>(aVirtualFile);
  if (!F) return 0;
  std::lock_guard<std::recursive_mutex> G(fLock);
  return F->GetCRC32(*fNetworking);
}

}  // namespace twinlark::cloud
