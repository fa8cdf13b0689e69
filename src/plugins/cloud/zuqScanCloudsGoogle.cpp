/*
 * Lists a Google Drive account (Drive API v2) for the scanner and acts on its files there. GetInfo
 * runs a chain of paged requests whose state number lives in fRequest.Tag: AfterExecute reads each
 * answer, hands listing pages to a callback and moves the state on, and GetInfo's loop builds the
 * next request from that state. The parser turns pages into folder and file objects, links folders
 * by parent id, gives each folder a unique display path and hangs files on folders through an id
 * index. Every action on a file first reads the file's record again, and when an answer is lost or
 * unreadable it reads the record once more to judge what the service did. The plug-in keeps a
 * lazily rebuilt path, folder and file index under fLock and gives each distinct md5 checksum its
 * own number.
 */
#include "plugins/cloud/zuqScanCloudsGoogle.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsFormat.h"

namespace twinlark::cloud {

// Fields of the root folder's one record, the second request of the folder chain; unlike the page
// field lists they are not wrapped in items(...), because that answer is a single object.
const QString GDRootFields = QStringLiteral("id,ownedByMe,labels/trashed,title,thumbnailLink,iconLink");
// The folder pages are asked for with this query, so only folders reach FillFolders.
const QString GDFolderFilter = QStringLiteral("mimeType = 'application/vnd.google-apps.folder'");
const QString GDFolderFields =
    QStringLiteral("items(title,thumbnailLink,parents/id,ownedByMe,labels/trashed,id,iconLink),nextPageToken");
// Documents and spreadsheets never reach the file list; presentations, drawings, shortcuts and
// other native types do, and NativeKindOf and GetFiles keep them out of the comparison while
// counting them.
const QString GDFileFilter = QStringLiteral(
    "(mimeType != 'application/vnd.google-apps.folder') and (mimeType != 'application/vnd.google-apps.document') "
    "and (mimeType != 'application/vnd.google-apps.spreadsheet')");
// md5Checksum and fileSize are what the comparison rests on, and nextPageToken lets AfterExecute
// chain the pages.
const QString GDFileFields = QStringLiteral(
    "items(videoMediaMetadata,title,thumbnailLink,parents/id,ownedByMe,originalFilename,modifiedDate,mimeType,"
    "md5Checksum,labels/trashed,imageMediaMetadata(date,height,rotation,width),id,iconLink,fileSize,createdDate,"
    "alternateLink),nextPageToken");

namespace {

// Short local names over the shared JSON helpers, used by all the parsing below.
QString JString(const QJsonObject& O, const QString& Name) { return JsonString(O, Name); }
bool JBool(const QJsonObject& O, const QString& Name) { return JsonBool(O, Name); }
std::int64_t JInt64(const QJsonObject& O, const QString& Name) { return JsonInt64(O, Name); }
// A missing or unparsable date gives 0.0. Otherwise the milliseconds are split into whole seconds
// and a nanosecond remainder, so 1500 ms becomes 1 s and 500 * 1000000 ns.
TDateTime JDate(const QJsonObject& O, const QString& Name) {
  const QDateTime D = ParseIsoDateTime(JString(O, Name));
  if (!D.isValid()) return 0.0;
  const qint64 Ms = D.toMSecsSinceEpoch();
  return DateTimeFromUnix(Ms / 1000, static_cast<std::uint32_t>((Ms % 1000) * 1000000));
}
// Parent ids in the order the service lists them; entries that are not objects are skipped, and
// SetInfo later keeps only the first id.
QStringList ParentIds(const QJsonObject& O) {
  QStringList Ids;
  for (const QJsonValue& P : O.value(QStringLiteral("parents")).toArray())
    if (P.isObject()) Ids << JString(P.toObject(), QStringLiteral("id"));
  return Ids;
}
// Ids compare without regard to case, each with one trailing "\" added when missing.
bool SameId(QString A, QString B) {
  // Example: "Ab" and "aB\" both end with a single "\" here and compare equal when case is
  // ignored.
  if (!A.endsWith(QLatin1Char('\\'))) A += QLatin1Char('\\');
  if (!B.endsWith(QLatin1Char('\\'))) B += QLatin1Char('\\');
  return A.compare(B, Qt::CaseInsensitive) == 0;
}

// The thumbnail is used unless the icon is asked for or no thumbnail exists; then the icon link is
// used. The cache is keyed by the link. A failed or absent download stores an empty entry, and
// because an empty value counts as a miss, the next call fetches again.
QByteArray GoogleThumbnail(TNetworking* aNet, TImageCache& aCache, bool aGetIcon, const QString& aThumb,
                           const QString& aIcon) {
  const QString Source = !aGetIcon && !aThumb.isEmpty() ? aThumb : aIcon;
  if (Source.isEmpty()) return {};
  const QByteArray Cached = aCache.value(Source);
  if (!Cached.isEmpty()) return Cached;
  const QByteArray Got = aNet ? aNet->DownloadImg(QUrl(Source)) : QByteArray();
  aCache.insert(Source, Got);
  return Got;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Parsed records

void TGDFolderStructure::FillFromJSON(const QJsonValue& aValue) {
  // A value that is not an object leaves the record as it was.
  if (!aValue.isObject()) return;
  const QJsonObject O = aValue.toObject();
  // "DiscRootFolder" is no field of the service: AfterExecute adds it to the root folder's own
  // answer before passing it on, so only that record carries it.
  isRootFolder = JBool(O, QStringLiteral("DiscRootFolder"));
  id = JString(O, QStringLiteral("id"));
  title = JString(O, QStringLiteral("title"));
  iconLink = JString(O, QStringLiteral("iconLink"));
  thumbnailLink = JString(O, QStringLiteral("thumbnailLink"));
  ownedByMe = JBool(O, QStringLiteral("ownedByMe"));
  // Without a labels object, inTrash keeps the value the record already had.
  if (O.value(QStringLiteral("labels")).isObject())
    inTrash = JBool(O.value(QStringLiteral("labels")).toObject(), QStringLiteral("trashed"));
  // The ids are appended, so filling the same record twice without resetting it lists the parents
  // twice.
  parentsId << ParentIds(O);
}

void TGDFileStructure::FillFromJSON(const QJsonValue& aValue) {
  if (!aValue.isObject()) return;
  const QJsonObject O = aValue.toObject();
  id = JString(O, QStringLiteral("id"));
  title = JString(O, QStringLiteral("title"));
  parentsFolderId << ParentIds(O);
  iconLink = JString(O, QStringLiteral("iconLink"));
  thumbnailLink = JString(O, QStringLiteral("thumbnailLink"));
  alternateLink = JString(O, QStringLiteral("alternateLink"));
  // Either fileSize gets the size or sizeRefused gets the reason there is none; FillFiles drops
  // every file that has a reason.
  JsonFileSize(O, QStringLiteral("fileSize"), fileSize, sizeRefused);
  inTrash = JBool(O.value(QStringLiteral("labels")).toObject(), QStringLiteral("trashed"));
  createdDate = JDate(O, QStringLiteral("createdDate"));
  modifiedDate = JDate(O, QStringLiteral("modifiedDate"));
  md5Checksum = JString(O, QStringLiteral("md5Checksum"));
  mimeType = JString(O, QStringLiteral("mimeType"));
  ownedByMe = JBool(O, QStringLiteral("ownedByMe"));
  // Image and video metadata are read only when the service sent them; otherwise these fields keep
  // the record's defaults.
  if (O.value(QStringLiteral("imageMediaMetadata")).isObject()) {
    const QJsonObject I = O.value(QStringLiteral("imageMediaMetadata")).toObject();
    IMM_width = static_cast<int>(JInt64(I, QStringLiteral("width")));
    IMM_height = static_cast<int>(JInt64(I, QStringLiteral("height")));
    IMM_rotation = static_cast<int>(JInt64(I, QStringLiteral("rotation")));
    IMM_date = JDate(I, QStringLiteral("date"));
  }
  if (O.value(QStringLiteral("videoMediaMetadata")).isObject()) {
    const QJsonObject V = O.value(QStringLiteral("videoMediaMetadata")).toObject();
    VMM_width = static_cast<int>(JInt64(V, QStringLiteral("width")));
    VMM_height = static_cast<int>(JInt64(V, QStringLiteral("height")));
    VMM_durationMillis = JInt64(V, QStringLiteral("durationMillis"));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Folders and files

// https://developers.google.com/drive/api/guides/mime-types: the service's own types, none of which has content to
// download (and so no md5Checksum).
TGDNativeKind NativeKindOf(const QString& aMimeType) {
  // Anything outside the service's own prefix is an ordinary file with content. After the prefix,
  // "presentation", "drawing" and "shortcut" get their own kinds and every other suffix, for
  // example "form", is OtherNative.
  static const QString Own = QStringLiteral("application/vnd.google-apps.");
  if (!aMimeType.startsWith(Own)) return TGDNativeKind::File;
  const QStringView Kind = QStringView(aMimeType).mid(Own.size());
  if (Kind == QLatin1String("presentation")) return TGDNativeKind::Presentation;
  if (Kind == QLatin1String("drawing")) return TGDNativeKind::Drawing;
  if (Kind == QLatin1String("shortcut")) return TGDNativeKind::Shortcut;
  return TGDNativeKind::OtherNative;
}

// Only the first parent id is kept, so a folder with several parents hangs under the first one
// listed.
void TGDFolder::SetInfo(const TGDFolderStructure& aInfo) {
  fId = aInfo.id;
  fTitle = aInfo.title;
  fIconLink = aInfo.iconLink;
  fThumbnailLink = aInfo.thumbnailLink;
  fIsRootFolder = aInfo.isRootFolder;
  fInTrash = aInfo.inTrash;
  fOwnedByMe = aInfo.ownedByMe;
  fParentId = aInfo.parentsId.value(0);
}

// The path settled by SettleDisplayPaths wins. Without one, the path is built from the parent's
// path and the title and always ends in "\": a parent "\Docs\" and the title "a" give "\Docs\a\".
QString TGDFolder::DisplayPath() const {
  if (!fDisplayPath.isEmpty()) return fDisplayPath;
  const TCloudFolderPtr P = ParentFolder();
  QString Path = (P ? P->DisplayPath() : QStringLiteral("\\")) + fTitle;
  if (!Path.endsWith(QLatin1Char('\\'))) Path += QLatin1Char('\\');
  return Path;
}

// The name is cut from the settled path, so a title that SettleDisplayPaths made unique shows with
// its id. Example: parent "\" (size 1) and path "\a (x1)\" (size 8) give mid(1, 6) = "a (x1)". The
// title is used when the path does not start with the parent's path or holds nothing beyond it.
QString TGDFolder::DisplayName() const {
  if (fDisplayPath.isEmpty()) return fTitle;
  const TCloudFolderPtr P = ParentFolder();
  const QString Parent = P ? P->DisplayPath() : QStringLiteral("\\");
  if (!fDisplayPath.startsWith(Parent) || fDisplayPath.size() <= Parent.size() + 1) return fTitle;
  return fDisplayPath.mid(Parent.size(), fDisplayPath.size() - Parent.size() - 1);
}

// The folder given is this folder's parent when its id matches this folder's parent id, compared
// as SameId does.
bool TGDFolder::IsChildOf(const IVirtualFolderPtr& aFolder) const {
  auto F = std::dynamic_pointer_cast<TGDFolder>(aFolder);
  return F && SameId(F->fId, fParentId);
}

bool TGDFolder::IsParentOfFile(const IVirtualFilePtr& aFile) const {
  auto F = std::dynamic_pointer_cast<TGDFile>(aFile);
  return F && SameId(F->fParentFolderId, fId);
}

// The pointer and the id are set together, so IsChildOf and ParentFolder agree. Null or a folder
// of another kind clears both and makes this folder top-level.
void TGDFolder::SetParentFolder(const TCloudFolderPtr& aValue) {
  if (auto F = std::dynamic_pointer_cast<TGDFolder>(aValue)) {
    fParentFolder = F;
    fParentId = F->fId;
  } else {
    fParentFolder.reset();
    fParentId.clear();
  }
}

QByteArray TGDFolder::GetThumbnail(TImageCache& aCache, bool aGetIcon) {
  return GoogleThumbnail(fNetworking, aCache, aGetIcon, fThumbnailLink, fIconLink);
}

// Only the first parent id is kept, and the mime type is reduced to a kind at once, so the type
// text itself is not held.
void TGDFile::SetInfo(const TGDFileStructure& aInfo) {
  fId = aInfo.id;
  fTitle = aInfo.title;
  fIconLink = aInfo.iconLink;
  fThumbnailLink = aInfo.thumbnailLink;
  fAlternateLink = aInfo.alternateLink;
  fFileSize = aInfo.fileSize;
  fInTrash = aInfo.inTrash;
  fCreatedDate = aInfo.createdDate;
  fModifiedDate = aInfo.modifiedDate;
  fMD5Checksum = aInfo.md5Checksum;
  fNativeKind = NativeKindOf(aInfo.mimeType);
  fOwnedByMe = aInfo.ownedByMe;
  fIMM_width = aInfo.IMM_width;
  fIMM_height = aInfo.IMM_height;
  fIMM_rotation = aInfo.IMM_rotation;
  fIMM_date = aInfo.IMM_date;
  fVMM_width = aInfo.VMM_width;
  fVMM_height = aInfo.VMM_height;
  fVMM_durationMillis = aInfo.VMM_durationMillis;
  fParentFolderId = aInfo.parentsFolderId.value(0);
}

// A linear walk where the first folder with the matching id wins; FillFiles uses an id index
// instead.
void TGDFile::LinkParentFolder(const TVirtualFolderList& aFolders) {
  fParentFolder.reset();
  for (const IVirtualFolderPtr& F : aFolders) {
    auto G = std::dynamic_pointer_cast<TGDFolder>(F);
    if (G && SameId(fParentFolderId, G->fId)) {
      fParentFolder = G;
      return;
    }
  }
}

QByteArray TGDFile::GetThumbnail(TImageCache& aCache, bool aGetIcon) {
  return GoogleThumbnail(fNetworking, aCache, aGetIcon, fThumbnailLink, fIconLink);
}

// ---------------------------------------------------------------------------------------------------------------
// Parser

void TGDParserResponce::FillFolders(const QJsonValue& aJson, TVirtualFolderList& aList) {
  // A page holds "items"; the root folder's own answer is a single object and is taken as a list
  // of one.
  if (!aJson.isObject()) return;
  const QJsonObject O = aJson.toObject();
  QJsonArray Items;
  if (O.value(QStringLiteral("items")).isArray())
    Items = O.value(QStringLiteral("items")).toArray();
  else
    Items.append(O);  // the root folder's own answer
  for (const QJsonValue& V : Items) {
    TGDFolderStructure S;
    S.FillFromJSON(V);
    // Folders the account does not own are dropped, so their subfolders find no parent in
    // LinkFolders and become top-level.
    if (!S.ownedByMe) continue;
    auto F = std::make_shared<TGDFolder>();
    F->SetInfo(S);
    aList.push_back(F);
  }
}

namespace {
// Ids as SameId compares them: without regard to case, one trailing "\\" at most.
QString IdKey(const QString& aId) {
  // Example: "ABC\" and "abc" both give "abc", the same pair that SameId calls equal.
  QString K = aId.toLower();
  if (K.endsWith(QLatin1Char('\\'))) K.chop(1);
  return K;
}
// The first listed folder of each id.
QHash<QString, std::shared_ptr<TGDFolder>> FoldersById(const TVirtualFolderList& aList) {
  // Only the first folder of each id is kept; a later folder with the same id is never looked up.
  QHash<QString, std::shared_ptr<TGDFolder>> ById;
  ById.reserve(static_cast<qsizetype>(aList.size()));
  for (const IVirtualFolderPtr& V : aList)
    if (auto G = std::dynamic_pointer_cast<TGDFolder>(V)) {
      const QString K = IdKey(G->fId);
      if (!ById.contains(K)) ById.insert(K, G);
    }
  return ById;
}
}  // namespace

// Every folder gets its parent from the id index. A folder that names itself, or whose parent was
// not listed, gets a null parent, and SetParentFolder then clears its parent id too. This has to
// run before SettleDisplayPaths, which reads ParentFolder().
void TGDParserResponce::LinkFolders(TVirtualFolderList& aList) {
  const auto ById = FoldersById(aList);
  for (const IVirtualFolderPtr& V : aList) {
    auto F = std::dynamic_pointer_cast<TGDFolder>(V);
    if (!F) continue;
    TCloudFolderPtr Parent;
    if (!F->fParentId.isEmpty()) {
      auto G = ById.value(IdKey(F->fParentId));
      if (G && G != F) Parent = G;
    }
    F->SetParentFolder(Parent);
  }
}

// Each folder's parent must already be linked. The paths are rebuilt from nothing, top-level
// folders first, then each level's children under their parents' final paths.
void TGDParserResponce::SettleDisplayPaths(TVirtualFolderList& aList) {
  QHash<const TGDFolder*, std::vector<std::shared_ptr<TGDFolder>>> Children;
  std::vector<std::shared_ptr<TGDFolder>> Top;
  for (const IVirtualFolderPtr& V : aList)
    if (auto F = std::dynamic_pointer_cast<TGDFolder>(V)) {
      // Cleared first, so a path from an earlier run is never carried into this one.
      F->fDisplayPath.clear();
      const auto P = std::dynamic_pointer_cast<TGDFolder>(F->ParentFolder());
      if (P)
        Children[P.get()].push_back(F);
      else
        Top.push_back(F);
    }
  // Parents first, breadth by breadth; a parent loop (never sent by the service) is cut where it is met.
  std::vector<std::pair<QString, std::vector<std::shared_ptr<TGDFolder>>*>> Level{{QStringLiteral("\\"), &Top}};
  // A folder already given a path is skipped when it is met again, which is where a parent loop is
  // cut.
  QSet<const TGDFolder*> Done;
  // A title may hold "\\" too ("a\\b" beside a folder "a" holding "b"): such a title always shows its id, and a
  // path already given goes to no second folder.
  QSet<QString> Given;
  while (!Level.empty()) {
    std::vector<std::pair<QString, std::vector<std::shared_ptr<TGDFolder>>*>> Next;
    for (auto& [Base, Group] : Level) {
      // Sorting by id makes the choice stable: the sibling with the smaller id keeps the plain
      // title. Two folders "Photos" with ids "a1" and "b2" get "\Photos\" and "\Photos (b2)\".
      std::sort(Group->begin(), Group->end(), [](const auto& A, const auto& B) { return A->fId < B->fId; });
      QSet<QString> Taken;
      for (const auto& F : *Group) {
        if (Done.contains(F.get())) continue;
        Done.insert(F.get());
        const QString& Parent = Base;
        const auto PathOf = [&Parent](const QString& Name) {
          QString P = Parent + Name;
          if (!P.endsWith(QLatin1Char('\\'))) P += QLatin1Char('\\');
          return P;
        };
        // The id is appended when a sibling already took the title, when the title holds a "\", or
        // when another folder anywhere already has the path.
        QString Path = PathOf(F->fTitle);
        if (Taken.contains(F->fTitle) || F->fTitle.contains(QLatin1Char('\\')) || Given.contains(Path))
          Path = PathOf(F->fTitle + QStringLiteral(" (") + F->fId + QLatin1Char(')'));
        // Taken covers the siblings of one parent only; Given covers every folder, so no two
        // folders ever share a display path.
        Taken.insert(F->fTitle);
        Given.insert(Path);
        F->fDisplayPath = Path;
        auto It = Children.find(F.get());
        // This folder's children are visited in the next round under the path it was just given,
        // including an added id.
        if (It != Children.end()) Next.push_back({Path, &It.value()});
      }
    }
    // The loop ends when a level has no children left to visit.
    Level = std::move(Next);
  }
}

// Files are made from one page, and each is hung on its folder through the id index.
void TGDParserResponce::FillFiles(const QJsonValue& aJson, TVirtualFileList& aList,
                                  const TVirtualFolderList& aFolders) {
  if (!aJson.isObject()) return;
  const QJsonArray Items = aJson.toObject().value(QStringLiteral("items")).toArray();
  // An empty page adds nothing, and no index is built for it.
  if (Items.isEmpty()) return;
  // One look-up per file instead of a walk over every folder.
  const auto ById = FoldersById(aFolders);
  for (const QJsonValue& V : Items) {
    TGDFileStructure S;
    S.FillFromJSON(V);
    // Files the account does not own are left out, the same rule as for folders.
    if (!S.ownedByMe) continue;
    // A file whose size could not be taken is noted as unread and never becomes a file object, so
    // it is never compared.
    if (!S.sizeRefused.isEmpty()) {
      NoteUnread(QStringLiteral("\"%1\": %2").arg(S.title, S.sizeRefused));
      continue;
    }
    auto F = std::make_shared<TGDFile>();
    F->SetInfo(S);
    // The parent is looked up by the first parent id. When no listed folder has that id, the
    // parent is null and the file appears in no folder's list.
    const auto Parent = ById.value(IdKey(F->fParentFolderId));
    F->SetParentCloudFolder(Parent);
    // Texts that many files share are held once: the parent's id and the type icon's address.
    if (Parent && Parent->fId == F->fParentFolderId) F->fParentFolderId = Parent->fId;
    // fSharedTexts keeps the first copy of each icon link, and later files take that copy, so one
    // text serves them all.
    if (!F->fIconLink.isEmpty()) {
      const auto It = fSharedTexts.constFind(F->fIconLink);
      if (It != fSharedTexts.constEnd())
        F->fIconLink = *It;
      else
        fSharedTexts.insert(F->fIconLink);
    }
    aList.push_back(F);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Networking

TCloudEndpoints TGDNetworking::DefaultEndpoints() {
  return {QUrl(QStringLiteral("https://accounts.google.com")), QUrl(QStringLiteral("https://www.googleapis.com/drive/v2")),
          QUrl(QStringLiteral("https://www.googleapis.com")), QUrl(QStringLiteral("https://drive.google.com"))};
}

TGDNetworking::TGDNetworking(TCloudEndpoints aEndpoints, TSignInConfig aSignIn)
    : TNetworking(std::move(aEndpoints), std::move(aSignIn)) {
  // Every request this object sends starts from the API base address.
  fRequest.SetBaseUrl(fEndpoints.ApiBase);
}

// State -1 matches no case in AfterExecute and ends GetInfo's loop. The token is cleared so no
// further page is asked for, and the reason stays for FailListing.
void TGDNetworking::ChainFailed(const QString& aWhy) {
  fRequest.Tag = -1;
  fNextPageToken.clear();
  fLastErrorMsg = aWhy;
}

// Runs after each request of the chain or of a single operation. The page token is read before the
// state checks, so GetInfo's loop sees the token of the answer just received.
void TGDNetworking::AfterExecute(const TRestResponse& aResponse) {
  const QJsonValue Json = aResponse.Json();
  const QJsonObject O = Json.toObject();
  const bool IsJson = Json.isObject();
  if (IsJson) fNextPageToken = O.value(QStringLiteral("nextPageToken")).toString();
  const int State = fRequest.Tag;
  // A listing answer that is no JSON object (a proxy's page, a body cut short) ends the chain as failed: taking
  // it for the last page would make a partial account look whole.
  if ((State >= 1 && State <= 3) || State == 5 || State == 17) {
    if (!IsJson) {
      const QString Why = aResponse.FailureText();
      ChainFailed(Why.isEmpty() ? QStringLiteral("answer is not a JSON object") : Why);
      return;
    }
    // A page that is an object but has no items array, such as an error object, is no page either.
    if ((State == 3 || State == 5) && !O.value(QStringLiteral("items")).isArray()) {
      ChainFailed(QStringLiteral("answer without an item list"));
      return;
    }
  }
  switch (State) {
    // The about answer gives the root folder's id. State 2 makes GetInfo ask for that folder's own
    // record next.
    case 1:
      if (IsJson) {
        fRootFolderId = O.value(QStringLiteral("rootFolderId")).toString();
        if (fRootFolderId.isEmpty()) {
          ChainFailed(QStringLiteral("answer without the root folder's id"));
          break;
        }
        fRequest.Tag = 2;
      }
      break;
    // The root record is handed on marked as the root, and state 3 starts the folder pages. The
    // token is cleared so the first folder page has no page token.
    case 2:
      if (IsJson) {
        QJsonObject Root = O;
        Root.insert(QStringLiteral("DiscRootFolder"), QStringLiteral("true"));
        if (fGoodResponseEvent) fGoodResponseEvent(Root, true);
        fRequest.Tag = 3;
        fNextPageToken.clear();
      }
      break;
    case 3:
    // Each page goes to the callback. Without a next token the state moves one step, to 4 after
    // folders or 6 after files, and GetInfo's loop ends on either.
    case 5:
      if (fGoodResponseEvent && IsJson) fGoodResponseEvent(Json, true);
      if (!IsJson) fNextPageToken.clear();
      if (fNextPageToken.isEmpty()) fRequest.Tag = State + 1;
      break;
    // Single operations move one step on any answer; whether the operation worked is judged by the
    // caller from the response.
    case 7:
    case 9:
    case 11:
    case 13:
    case 15:
    case 17:
      fRequest.Tag = State + 1;
      break;
    default:
      break;
  }
}

// Signs in first. When sign-in fails, only the error text is set and no request is sent.
void TGDNetworking::GetInfo(TReqInfoType aReqInfoType, const TGoodResponseEvent& aJSONokResp) {
  if (!isAuthorize() && !Authorize()) {
    fLastErrorMsg = fSignIn.LastError().isEmpty() ? QStringLiteral("sign-in failed") : fSignIn.LastError();
    return;
  }
  fRequest.Reset();
  fRequest.SetBaseUrl(fEndpoints.ApiBase);
  fGoodResponseEvent = aJSONokResp;
  fNextPageToken.clear();
  fLastErrorMsg.clear();
  // Builds one files request with the filter, the fields, the page size and, when AfterExecute
  // kept one, the next page's token.
  const auto Page = [this](const QString& Filter, const QString& Fields) {
    fRequest.ClearBodyAndParams();
    fRequest.SetResource({QStringLiteral("files")});
    fRequest.AddParam(QStringLiteral("q"), Filter);
    fRequest.AddParam(QStringLiteral("fields"), Fields);
    fRequest.AddParam(QStringLiteral("maxResults"), QString::number(MaxResults));
    if (!fNextPageToken.isEmpty()) fRequest.AddParam(QStringLiteral("pageToken"), fNextPageToken);
  };
  fRequest.ClearBodyAndParams();
  // The folder chain starts at state 1 with the about request; the file chain starts directly with
  // its first page at state 5.
  if (aReqInfoType == itFolders) {
    fRequest.Tag = 1;
    fRequest.SetResource({QStringLiteral("about")});
    fRequest.AddParam(QStringLiteral("fields"), QStringLiteral("rootFolderId"));
  } else {
    fRequest.Tag = 5;
    Page(GDFileFilter, GDFileFields);
  }
  // Tokens judges each new page token of the same listing; when it refuses one, the failure is
  // logged and the chain ends.
  TPageTokenGuard Tokens;
  for (;;) {
    // Stop is looked at between pages too, not only inside the transfers.
    if (ScanCancelled()) {
      ChainFailed(QStringLiteral("cancelled"));
      break;
    }
    // Before and After tell what the answer did. From 1 to 2 the root record is asked for next. At
    // 3 or 5 the next page is built, and Before == After means another page of the same listing,
    // so its token is checked. Any other state (4, 6, -1) ends the loop. Example: from 2 to 3 no
    // token check is done and the first folder page is built.
    const int Before = fRequest.Tag;
    if (!fRequest.Execute()) {
      const QString Why = fRequest.Response().FailureText();
      ChainFailed(Why.isEmpty() ? QStringLiteral("no answer") : Why);
      break;
    }
    const int After = fRequest.Tag;
    if (After == 2 && Before == 1) {
      fRequest.ClearBodyAndParams();
      fRequest.SetResource({QStringLiteral("files"), fRootFolderId});
      fRequest.AddParam(QStringLiteral("fields"), GDRootFields);
    } else if (After == 3 || After == 5) {
      if (Before == After && !Tokens.Accept(fNextPageToken)) {
        GetLogger().WriteLog(QStringLiteral("Google Drive: ") + Tokens.Failure(), lsvError);
        ChainFailed(Tokens.Failure());
        break;
      }
      Page(After == 3 ? GDFolderFilter : GDFileFilter, After == 3 ? GDFolderFields : GDFileFields);
    } else {
      break;
    }
  }
  // Cleared so that answers to later single operations reach no listing callback.
  fGoodResponseEvent = nullptr;
}

namespace {
// The request was not answered (no status at all) or the file it named was not found, and not because the user
// stopped: the request may have been carried out all the same.
bool MayHaveHappened(const TRestResponse& aResponse) {
  // A status of 0 or 404 counts only when neither the request nor the scan was cancelled; a
  // stopped scan is never judged as "may have happened".
  return !aResponse.Cancelled && !TNetworking::ScanCancelled() && (aResponse.Status == 0 || aResponse.Status == 404);
}
// A success status whose body is not what the request answers (a page cut off, or a portal's or proxy's own
// page): the request may or may not have reached the service.
bool AnswerUnreadable(const TRestResponse& aResponse, bool aEmptyExpected) {
  if (!aResponse.IsSuccess() || aResponse.Cancelled || TNetworking::ScanCancelled()) return false;
  // A delete expects an empty body, so any non-blank body is unreadable. Other requests expect
  // JSON, so a 200 carrying an HTML page is unreadable. A failure status or a cancelled scan is
  // never "unreadable".
  return aEmptyExpected ? !aResponse.Body.trimmed().isEmpty() : aResponse.Json().isUndefined();
}
}  // namespace

// MD5 of the file's bytes, read as ranges of aBlock bytes. With a block of 4 and a size of 10 the
// ranges start at 0, 4 and 8 with lengths 4, 4 and 2. A file of size 0 sends no request and gets
// the MD5 of no bytes. The result is lower-case hex; any failure returns an empty string with aWhy
// set.
QString TGDNetworking::ContentMd5(const TGDFile& aFile, QString& aWhy, std::int64_t aBlock) {
  aWhy.clear();
  QCryptographicHash Md5(QCryptographicHash::Md5);
  // files/{id}?alt=media answers the file's content and honours ranges; a whole-file answer to the first range is
  // taken block by block, never held whole.
  const QUrl Url = WithQuery(AppendPathSegments(fEndpoints.ApiBase, {QStringLiteral("files"), aFile.fId}),
                             {{QStringLiteral("alt"), QStringLiteral("media")}});
  for (std::int64_t At = 0; At < aFile.fFileSize; At += aBlock) {
    if (ScanCancelled()) {
      aWhy = QStringLiteral("stopped");
      return {};
    }
    const std::int64_t Want = std::min<std::int64_t>(aBlock, aFile.fFileSize - At);
    TDownloadOptions O;
    O.Limit = Want;
    O.StopAtLimit = true;
    O.RangeRequest = true;
    O.RangeStart = At;
    O.ExpectedSize = aFile.fFileSize;
    O.Token = CurrentToken();
    O.CancelCheck = &TNetworking::ScanCancelled;
    // Only the first request accepts a whole-file answer. Its blocks go straight into the hash,
    // and A.WholeFile then means the hash is complete.
    if (At == 0) O.WholeFileBlocks = [&Md5](const QByteArray& aBlockData) { Md5.addData(aBlockData); };
    const TDownloadAnswer A = HttpDownloadAnswer(Url, O, QStringLiteral("Download Url: "));
    if (!A.Ok) {
      // The reason tells apart a stop, no status at all, a success status with the wrong body, and
      // a refusal status.
      aWhy = A.Cancelled ? QStringLiteral("stopped")
             : A.Status == 0 ? ZuqTranslate(QStringLiteral("no answer from the service (%1)")).arg(A.Failure)
             : A.Status >= 200 && A.Status < 300
                 ? ZuqTranslate(QStringLiteral("the answer was not the file's content (%1)")).arg(A.Failure)
                 : ZuqTranslate(QStringLiteral("the service refused the download (%1)")).arg(A.Failure);
      return {};
    }
    if (A.WholeFile) return QString::fromLatin1(Md5.result().toHex());
    Md5.addData(A.Body);
  }
  return QString::fromLatin1(Md5.result().toHex());
}

// The checks run in this order. A listed checksum is compared exactly. With no listed checksum and
// none made from the bytes, the file matches only if the service still names none. When the
// service names a checksum now, it is compared with the one made from the bytes, ignoring case.
// Only otherwise are the bytes read again. aUnread tells a failed read from changed content, and
// fLastErrorMsg then holds why.
bool TGDNetworking::SameContentAsScanned(const TGDFile& aFile, const TGDFileStructure& aNow, bool& aUnread) {
  aUnread = false;
  if (!aFile.fMD5Checksum.isEmpty()) return aNow.md5Checksum == aFile.fMD5Checksum;
  if (aFile.fContentMd5.isEmpty()) return aNow.md5Checksum.isEmpty();
  // The service may name the checksum by now.
  if (!aNow.md5Checksum.isEmpty()) return aNow.md5Checksum.compare(aFile.fContentMd5, Qt::CaseInsensitive) == 0;
  QString Why;
  const QString Now = ContentMd5(aFile, Why);
  if (Now.isEmpty()) {
    aUnread = true;
    fLastErrorMsg = Why.isEmpty() ? QStringLiteral("the service sent no content") : Why;
    return false;
  }
  return Now.compare(aFile.fContentMd5, Qt::CaseInsensitive) == 0;
}

// tsThere needs a record carrying the very id asked for; a 404 means tsGone; any other failure, or
// a record with another id, is tsUnknown. State 17 makes AfterExecute fail any answer that is not
// JSON.
TGDNetworking::TLookAgain TGDNetworking::LookAgain(const QString& aId, TGDFileStructure& aNow) {
  aNow.init();
  if (RunOperation("GetFileById", 17, "GET", {QStringLiteral("files"), aId},
                   {{QStringLiteral("fields"), QStringLiteral("id,title,labels/trashed,parents/id")}})) {
    aNow.FillFromJSON(fRequest.Response().Json());
    return aNow.id == aId ? tsThere : tsUnknown;
  }
  return fRequest.Response().Status == 404 ? tsGone : tsUnknown;
}

// Trashes or restores one item by id and judges lost or unreadable answers by reading the item's
// record again.
bool TGDNetworking::TrashById(const QString& aId, bool aTrash, const QString& aName) {
  const char* Name = aTrash ? "MoveToTrashById" : "RestoreFromTrashById";
  const char* Done = aTrash ? "moved to the trash" : "put back from the trash";
  // The answer was lost or was not the service's: the file's own record tells whether it is in the trash now.
  const auto Judge = [&](const char* aHow, bool aNoAnswer) {
    const QString Why = fLastErrorMsg;
    TGDFileStructure Now;
    const TLookAgain Seen = LookAgain(aId, Now);
    if (Seen == tsThere && Now.inTrash == aTrash) {
      GetLogger().WriteLog(QStringLiteral("%1: %2, the service shows it done").arg(QLatin1String(Name), QLatin1String(aHow)),
                           lsvWarning);
      return true;
    }
    // A way back from the trash that did nothing leaves the file in the trash, not "in place".
    if (Seen == tsThere && aTrash) OutcomeNothingDone(aName, aNoAnswer);
    else if (Seen == tsThere)
      fLastErrorMsg =
          aNoAnswer ? QStringLiteral("the service did not answer") : QStringLiteral("the service's answer could not be read");
    else if (Seen == tsUnknown) OutcomeUnknown(aName, Done, fLastErrorMsg);
    else if (Seen == tsGone) MarkGone();
    else fLastErrorMsg = Why;
    return false;
  };
  if (!RunOperation(Name, aTrash ? 7 : 9, "POST",
                    {QStringLiteral("files"), aId, aTrash ? QStringLiteral("trash") : QStringLiteral("untrash")})) {
    // No status at all: the request may still have been carried out, so the record decides.
    if (fRequest.Response().Status == 0 && MayHaveHappened(fRequest.Response())) return Judge("the answer was lost", true);
    // A 404 that finds the item already in the wanted state succeeds quietly, since it is where
    // the action would have put it.
    if (fRequest.Response().Status == 404 && !ScanCancelled()) {
      // "Not found": the file's own record tells whether another client deleted it for good since it was read.
      const QString Why = fLastErrorMsg;
      TGDFileStructure Now;
      const TLookAgain Seen = LookAgain(aId, Now);
      if (Seen == tsThere && Now.inTrash == aTrash) return true;
      if (Seen == tsGone) MarkGone();
      // "Not found", and the file's record cannot be read: whether it is there, and where, is not known.
      else if (Seen == tsUnknown && !ScanCancelled()) OutcomeUnknown(aName, Done, fLastErrorMsg);
      else fLastErrorMsg = Why;
    }
    return false;
  }
  const QJsonValue J = fRequest.Response().Json();
  // A success whose body is not JSON is judged through the record only when AnswerUnreadable
  // agrees, which it never does once the scan has stopped.
  if (J.isUndefined()) {
    if (AnswerUnreadable(fRequest.Response(), false)) return Judge("the answer was not the service's", false);
    return false;
  }
  TGDFileStructure S;
  S.FillFromJSON(J);
  // Even a readable answer must show the wanted trash state.
  return S.inTrash == aTrash;
}

// The checks run from cheap to costly: size and modified time, trash state, folder, and last the
// content, which may have to be downloaded.
bool TGDNetworking::VerifyUnchanged(const IVirtualFilePtr& aFile, QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TGDFile>(aFile);
  if (!F) return false;
  const bool Answered = RunOperation("GetFileById", 17, "GET", {QStringLiteral("files"), F->fId},
                                     {{QStringLiteral("fields"), QStringLiteral("id,md5Checksum,fileSize,modifiedDate,labels/trashed,parents/id")}});
  QString Why;
  if (!Answered) {
    Why = fRequest.Response().Status == 404 ? MarkGone()
                                            : QStringLiteral("could not be read again at the service (%1)").arg(fLastErrorMsg);
  } else {
    TGDFileStructure S;
    S.FillFromJSON(fRequest.Response().Json());
    bool Unread = false;
    // The tolerance 1.0 / 86400000.0 is one millisecond when the value counts days, matching
    // JDate's millisecond precision.
    if (S.fileSize != F->fFileSize || std::abs(S.modifiedDate - F->fModifiedDate) > 1.0 / 86400000.0)
      Why = QStringLiteral("changed at the service since the scan");
    else if (S.inTrash != F->fInTrash)
      Why = QStringLiteral("moved to or from the trash at the service since the scan");
    else if (!S.parentsFolderId.contains(F->fParentFolderId))
      Why = QStringLiteral("moved to another folder");
    else if (!SameContentAsScanned(*F, S, Unread))
      Why = Unread ? QStringLiteral("could not be read again at the service (%1)").arg(fLastErrorMsg)
                   : QStringLiteral("changed at the service since the scan");
  }
  if (Why.isEmpty()) return true;
  aError = Why;
  fLastErrorMsg = Why;
  // Every refusal is logged with the file's name, and aError and fLastErrorMsg carry the same
  // text.
  GetLogger().WriteLog(QStringLiteral("Google Drive: \"%1\" left alone: %2").arg(F->DisplayName(), Why), lsvError);
  return false;
}

// The copy that stays must be there, out of the trash, the same size and time, and the same
// content. fKeptCopyUnread is set only when its record or bytes could not be read, so a copy that
// is gone or changed is told apart from one that could not be checked.
bool TGDNetworking::KeptCopyHolds(const IVirtualFilePtr& aKept, const IVirtualFilePtr& aActedOn, QString& aWhy) {
  aWhy.clear();
  fKeptCopyUnread = false;
  auto K = std::dynamic_pointer_cast<TGDFile>(aKept);
  if (!K) {
    aWhy = QStringLiteral("not a Google Drive file");
    return false;
  }
  auto A = std::dynamic_pointer_cast<TGDFile>(aActedOn);
  // Both entries name one file, so acting on the duplicate would remove the original too; the
  // action is refused.
  if (A && (A == K || A->fId == K->fId)) {
    aWhy = QStringLiteral("the original is this very file, listed twice");
  } else if (!RunOperation("GetFileById", 17, "GET", {QStringLiteral("files"), K->fId},
                           {{QStringLiteral("fields"), QStringLiteral("id,md5Checksum,fileSize,modifiedDate,labels/trashed")}})) {
    // A 404 means the original is gone; any other failure means it could not be read.
    fKeptCopyUnread = fRequest.Response().Status != 404;
    aWhy = !fKeptCopyUnread
               ? QStringLiteral("the original is no longer at the service")
               : QStringLiteral("the original could not be read again at the service (%1)").arg(fLastErrorMsg);
  } else {
    TGDFileStructure S;
    S.FillFromJSON(fRequest.Response().Json());
    bool Unread = false;
    if (S.inTrash)
      aWhy = QStringLiteral("the original was moved to the trash at the service");
    else if (S.fileSize != K->fFileSize || std::abs(S.modifiedDate - K->fModifiedDate) > 1.0 / 86400000.0)
      aWhy = QStringLiteral("the original was changed at the service since the scan");
    else if (!SameContentAsScanned(*K, S, Unread)) {
      fKeptCopyUnread = Unread;
      aWhy = Unread ? QStringLiteral("the original could not be read again at the service (%1)").arg(fLastErrorMsg)
                    : QStringLiteral("the original was changed at the service since the scan");
    }
  }
  if (aWhy.isEmpty()) return true;
  GetLogger().WriteLog(QStringLiteral("Google Drive: \"%1\": %2; its duplicate was left alone").arg(K->DisplayName(), aWhy),
                       lsvError);
  return false;
}

namespace {
// The trash and restore of a Drive file or folder: nothing to do when it is already where it should go. A file
// goes to the trash only as the scan saw it.
template <class T, class P>
bool SetTrashed(TGDNetworking& aNetworking, const P& aObject, bool aTrash) {
  // The trash or restore is refused when the object is of another kind. An object already in the
  // wanted state succeeds without any request.
  auto O = std::dynamic_pointer_cast<T>(aObject);
  if (!O) return false;
  if (O->fInTrash == aTrash) return true;
  if constexpr (std::is_same_v<T, TGDFile>) {
    QString Error;
    // Only the way into the trash checks the file against the scan; a restore sends no check
    // first.
    if (aTrash && !aNetworking.VerifyUnchanged(aObject, Error)) return false;
    // The copy that stays is looked at last, so nothing stands between that look and the trash.
    if (aTrash && !aNetworking.KeptCopyStillThere(O->DisplayName())) return false;
  }
  if (!aNetworking.TrashById(O->fId, aTrash, O->DisplayName())) return false;
  // The local state changes only after success, so a second call for the same file sends nothing.
  O->fInTrash = aTrash;
  return true;
}
}  // namespace

bool TGDNetworking::MoveToTrash(const IVirtualFilePtr& aFile) {
  return SetTrashed<TGDFile>(*this, aFile, true);
}

bool TGDNetworking::MoveToTrash(const IVirtualFolderPtr& aFolder) {
  return SetTrashed<TGDFolder>(*this, aFolder, true);
}

bool TGDNetworking::RestoreFromTrash(const IVirtualFilePtr& aFile) {
  return SetTrashed<TGDFile>(*this, aFile, false);
}

bool TGDNetworking::RestoreFromTrash(const IVirtualFolderPtr& aFolder) {
  return SetTrashed<TGDFolder>(*this, aFolder, false);
}

bool TGDNetworking::Delete(const IVirtualFilePtr& aSource, QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TGDFile>(aSource);
  if (!F) {
    GetLogger().WriteLog(
        QStringLiteral("Delete: \"%1\" %2").arg(aSource ? aSource->DisplayName() : QString(), aError), lsvError);
    return false;
  }
  // A delete is refused like a trash: the file must be as scanned and the kept copy must still
  // hold.
  if (!VerifyUnchanged(aSource, aError)) return false;
  // The copy that stays is looked at last: nothing stands between that look and the delete.
  if (!KeptCopyStillThere(F->DisplayName())) {
    aError = fLastErrorMsg;
    return false;
  }
  // The service answers a delete with no content at all: anything else in a success (a page cut off, a portal's
  // or proxy's own page) is no word that the file is gone.
  const bool Answered = RunOperation("DeleteById", 11, "DELETE", {QStringLiteral("files"), F->fId});
  // The service answers a delete with no body, so a success with any body counts as unreadable.
  const bool Unreadable = Answered && AnswerUnreadable(fRequest.Response(), true);
  const bool Ok = Answered && !Unreadable;
  if (!Ok) {
    if (Unreadable)
      GetLogger().WriteLog(QStringLiteral("Delete: \"%1\" answered HTTP %2 with %3 bytes of %4, not the service's empty answer")
                               .arg(F->DisplayName())
                               .arg(fRequest.Response().Status)
                               .arg(fRequest.Response().Body.size())
                               .arg(fRequest.Response().ContentType.isEmpty()
                                        ? QStringLiteral("no content type")
                                        : QString::fromLatin1(fRequest.Response().ContentType)),
                           lsvError);
    aError = Unreadable ? QStringLiteral("the service's answer could not be read") : fLastErrorMsg;
    // The file was there as scanned a moment ago: when the answer was lost, or the request came back "not found"
    // (sent again after the service had carried it out), the file's own record tells what the service did.
    TGDFileStructure Now;
    // After a lost answer, a 404 or an unreadable body, the record decides. Gone means the delete
    // counts as done. An unknown record reports an unknown outcome. A file still in the same trash
    // state and folder, after no answer or an unreadable one, reports that nothing was done.
    if (Unreadable || MayHaveHappened(fRequest.Response())) {
      const bool NoAnswer = fRequest.Response().Status == 0;
      const TLookAgain Seen = LookAgain(F->fId, Now);
      if (Seen == tsGone) {
        GetLogger().WriteLog(QStringLiteral("Delete: \"%1\" is gone at the service; the delete is counted as done")
                                 .arg(F->DisplayName()),
                             lsvWarning);
        aError.clear();
        return true;
      }
      if (Seen == tsUnknown) aError = OutcomeUnknown(F->DisplayName(), "deleted", fLastErrorMsg);
      // Not deleted, and no refusal to tell: the user learns the file stands as it was.
      else if ((NoAnswer || Unreadable) && Now.inTrash == F->fInTrash && Now.parentsFolderId.contains(F->fParentFolderId))
        aError = OutcomeNothingDone(F->DisplayName(), NoAnswer);
    }
  }
  // The early return for a gone file is the only way to success besides a clean empty answer.
  return Ok;
}

bool TGDNetworking::Rename(const IVirtualFilePtr& aSource, const QString& aNewName, QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TGDFile>(aSource);
  if (!F) return false;
  // The file must still be as scanned before its title is changed.
  if (!VerifyUnchanged(aSource, aError)) return false;
  const QJsonObject Body{{QStringLiteral("title"), aNewName}};
  const bool Answered = RunOperation("RenameById", 13, "PATCH", {QStringLiteral("files"), F->fId}, {}, &Body);
  const bool Unreadable = Answered && AnswerUnreadable(fRequest.Response(), false);
  // A readable answer counts as success only when it shows the new title.
  bool Ok = Answered && !Unreadable &&
            fRequest.Response().Json().toObject().value(QStringLiteral("title")).toString() == aNewName;
  // A lost answer, or a rename sent again that found nothing, is judged by the record's title now.
  if (Unreadable || (!Answered && MayHaveHappened(fRequest.Response()))) {
    // The answer was lost (or the rename sent again found nothing): the file's record shows its name now.
    const QString Why = fLastErrorMsg;
    const bool NoAnswer = fRequest.Response().Status == 0;
    TGDFileStructure Now;
    const TLookAgain Seen = LookAgain(F->fId, Now);
    // Done only when the record shows the new name. The old name means nothing was done or the
    // refusal stands; any other name is reported as where the file ended up.
    Ok = Seen == tsThere && Now.title == aNewName;
    if (Ok)
      GetLogger().WriteLog(QStringLiteral("Rename: \"%1\" has its new name at the service; the rename is counted as done")
                               .arg(F->DisplayName()),
                           lsvWarning);
    else if (Seen == tsUnknown)
      aError = OutcomeUnknown(F->DisplayName(), "renamed", fLastErrorMsg);
    else if (Seen == tsThere && Now.title == F->fTitle)
      aError = NoAnswer || Unreadable ? OutcomeNothingDone(F->DisplayName(), NoAnswer) : (fLastErrorMsg = Why);
    else if (Seen == tsThere)
      aError = OutcomeElsewhere(F->DisplayName(), QStringLiteral("named \"%1\"").arg(Now.title));
    else
      aError = Seen == tsGone ? MarkGone() : (fLastErrorMsg = Why);
  }
  if (!Ok) return false;
  // The local title changes only after success.
  F->fTitle = aNewName;
  return true;
}

bool TGDNetworking::Move(const IVirtualFilePtr& aSource, const IVirtualFolderPtr& aDestination, const QString&,
                         QString& aError) {
  aError.clear();
  auto F = std::dynamic_pointer_cast<TGDFile>(aSource);
  auto D = std::dynamic_pointer_cast<TGDFolder>(aDestination);
  if (!F || !D) return false;
  // A move is refused unless the file is still as scanned.
  if (!VerifyUnchanged(aSource, aError)) return false;
  // The scanned first parent is removed and the destination added, so any other parents the file
  // has are kept.
  bool Ok = RunOperation("MoveById", 15, "PATCH", {QStringLiteral("files"), F->fId},
                         {{QStringLiteral("addParents"), D->fId}, {QStringLiteral("removeParents"), F->fParentFolderId}});
  const bool Unreadable = Ok && AnswerUnreadable(fRequest.Response(), false);
  if (Ok && !Unreadable) {
    TGDFileStructure S;
    S.FillFromJSON(fRequest.Response().Json());
    // A readable answer counts only when the destination is among its parents.
    Ok = S.parentsFolderId.contains(D->fId);
  } else if (Unreadable || MayHaveHappened(fRequest.Response())) {
    // The answer was lost (or the move sent again found nothing): the file's record shows where it is now.
    const QString Why = fLastErrorMsg;
    const bool NoAnswer = fRequest.Response().Status == 0;
    TGDFileStructure Now;
    const TLookAgain Seen = LookAgain(F->fId, Now);
    const QStringList& In = Now.parentsFolderId;
    // After a lost or unreadable answer, the move counts as done only when the file is in the
    // destination and no longer in the old folder.
    Ok = Seen == tsThere && In.contains(D->fId) && !In.contains(F->fParentFolderId);
    if (Ok) {
      GetLogger().WriteLog(QStringLiteral("Move: \"%1\" is in its new folder at the service; the move is counted as done")
                               .arg(F->DisplayName()),
                           lsvWarning);
    } else if (Seen == tsUnknown) {
      OutcomeUnknown(F->DisplayName(), "moved", fLastErrorMsg);
    } else if (Seen == tsThere && !(In.size() == 1 && In.contains(F->fParentFolderId))) {
      // Neither where it was alone nor where it was to go: say where it is.
      const TCloudFolderPtr Old = F->ParentCloudFolder();
      // Folder ids are named by the folders this move knows, the destination and the old one; any
      // other id is shown as an id.
      const auto FolderName = [&](const QString& aId) {
        if (SameId(aId, D->fId)) return D->DisplayPath();
        if (Old && SameId(aId, F->fParentFolderId)) return Old->DisplayPath();
        return QStringLiteral("the folder of id %1").arg(aId);
      };
      QStringList Names;
      for (const QString& P : In) Names << FolderName(P);
      OutcomeElsewhere(F->DisplayName(),
                       In.isEmpty()       ? QStringLiteral("in no folder")
                       : In.size() == 1   ? QStringLiteral("in %1").arg(Names.first())
                       : In.size() == 2   ? QStringLiteral("in both folders, %1 and %2").arg(Names[0], Names[1])
                                          : QStringLiteral("in the folders %1").arg(Names.join(QStringLiteral(", "))));
    } else if (Seen == tsThere && (NoAnswer || Unreadable)) {
      OutcomeNothingDone(F->DisplayName(), NoAnswer);
    } else {
      if (Seen == tsGone) MarkGone();
      else fLastErrorMsg = Why;
    }
  }
  if (!Ok) {
    aError = fLastErrorMsg;
    GetLogger().WriteLog(QStringLiteral("Move: \"%1\" %2").arg(F->DisplayName(), aError), lsvError);
    return false;
  }
  // The local parent id and folder change only after success.
  F->fParentFolderId = D->fId;
  F->SetParentCloudFolder(D);
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Plug-in

TGoogleCloudsPlg::TGoogleCloudsPlg(TCloudEndpoints aEndpoints, TSignInConfig aSignIn)
    : fNetworking(std::make_unique<TGDNetworking>(std::move(aEndpoints), std::move(aSignIn))) {}

// Signs in only when no sign-in holds now.
bool TGoogleCloudsPlg::EnsureAuthorized() { return fNetworking->isAuthorize() || fNetworking->Authorize(); }

// Drops both lists and marks the index stale, so a failed listing leaves nothing partial; the
// reason falls back to "no answer".
void TGoogleCloudsPlg::FailListing(const char* aWhat) {
  const QString Why = fNetworking->LastErrorMsg().isEmpty() ? QStringLiteral("no answer") : fNetworking->LastErrorMsg();
  GetLogger().WriteLog(QStringLiteral("Google Drive: listing the account's %1 failed (%2); nothing of it was kept and "
                                      "the next use lists again")
                           .arg(QLatin1String(aWhat), Why),
                       lsvError);
  ClearFiles();
  ClearFolders();
  fIndexValid = false;
}

// Runs once per successful listing under the lock; later calls return true at once.
bool TGoogleCloudsPlg::InitFoldersList() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (fInitFolders) return true;
  // A listing that stopped half-way is started again from nothing, so no folder is listed twice; the files
  // hang on the folders and come again with them.
  ClearFiles();
  ClearFolders();
  fIndexValid = false;
  if (!EnsureAuthorized()) return false;
  fNetworking->GetInfo(itFolders, [this](const QJsonValue& J, bool) { OnFolderList(J); });
  // The chain is complete only when StatusOperation reports 4, the state the folder pages reach
  // after their last page; anything else counts as a failed listing.
  fInitFolders = fNetworking->StatusOperation() == 4;
  if (!fInitFolders) {
    FailListing("folders");
    return false;
  }
  // Parents are linked before display paths are settled, because settling walks the links.
  TGDParserResponce::LinkFolders(fListFolders);
  TGDParserResponce::SettleDisplayPaths(fListFolders);
  return true;
}

bool TGoogleCloudsPlg::InitFilesList() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (fInitFiles) return true;
  ClearFiles();
  fIndexValid = false;
  if (!EnsureAuthorized()) return false;
  fNetworking->GetInfo(itFiles, [this](const QJsonValue& J, bool) { OnFileList(J); });
  // The file chain is complete only at state 6, after its last page.
  fInitFiles = fNetworking->StatusOperation() == 6;
  if (!fInitFiles) {
    FailListing("files");
    return false;
  }
  return true;
}

// Returns the same number for the same checksum and 0 when there is none. A listed checksum is
// lower-cased; a plain file listed without one is downloaded and hashed once, and the result is
// kept on the file. Both are lower-case hex, so a copy with a listed checksum meets one hashed
// from its bytes.
std::uint32_t TGoogleCloudsPlg::GetVirtualFileUID(const IVirtualFilePtr& aVirtualFile) {
  auto F = std::dynamic_pointer_cast<TGDFile>(aVirtualFile);
  if (!F) return 0;
  std::lock_guard<std::recursive_mutex> G(fLock);
  QString Key = F->fMD5Checksum.toLower();
  // A file the service lists without its checksum (it keeps none for some files) is read and its checksum made
  // from its bytes, so it meets its copies whether they are listed with one or not.
  if (Key.isEmpty() && F->fNativeKind == TGDNativeKind::File) {
    if (F->fContentMd5.isEmpty()) {
      QString Why;
      F->fContentMd5 = fNetworking->ContentMd5(*F, Why);
      if (F->fContentMd5.isEmpty()) {
        // A stopped scan keeps no reason and logs nothing, so the file is not reported as
        // unreadable.
        F->fUnreadReason = TNetworking::ScanCancelled() ? QString()
                           : Why.isEmpty()              ? ZuqTranslate(QStringLiteral("the service sent no content"))
                                                        : Why;
        if (!F->fUnreadReason.isEmpty())
          GetLogger().WriteLog(QStringLiteral("Google Drive: \"%1\" is listed without its md5 checksum and could not be "
                                              "read, not compared (%2)")
                                   .arg(F->DisplayName(), F->fUnreadReason),
                               lsvError);
        return 0;
      }
      F->fUnreadReason.clear();
    }
    Key = F->fContentMd5;
  }
  if (Key.isEmpty()) return 0;
  // The whole checksum decides: a number made from it alone could be shared by two different checksums.
  auto It = fHashIds.constFind(Key);
  // Numbers start at 1 because the count is taken before the insert: the first checksum gets 1,
  // the second 2, and 0 is never given.
  if (It == fHashIds.constEnd()) It = fHashIds.insert(Key, static_cast<std::uint32_t>(fHashIds.size() + 1));
  return *It;
}

// Files of the service's own types are taken out of the scan and counted per kind for
// NotScannedKinds.
TVirtualFileList TGoogleCloudsPlg::GetFiles(const IVirtualFolderPtr& aFolder) {
  TVirtualFileList All = TCloudsPlg::GetFiles(aFolder);
  std::lock_guard<std::recursive_mutex> G(fLock);
  TVirtualFileList Files;
  Files.reserve(All.size());
  for (IVirtualFilePtr& V : All) {
    const auto F = std::dynamic_pointer_cast<TGDFile>(V);
    if (F && F->fNativeKind != TGDNativeKind::File)
      ++fNotScanned[static_cast<int>(F->fNativeKind)];
    else
      Files.push_back(std::move(V));
  }
  return Files;
}

QString TGoogleCloudsPlg::UnreadReason(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TGDFile>(aFile);
  std::lock_guard<std::recursive_mutex> G(fLock);
  return F ? F->fUnreadReason : QString();
}

// One entry per native kind with its count and singular and plural texts; kinds with a count of 0
// are left out.
std::vector<TNotScannedKind> TGoogleCloudsPlg::NotScannedKinds() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  const auto Kind = [this](TGDNativeKind aKind, const char* aOne, const char* aMany) {
    return TNotScannedKind{QString::fromLatin1(aOne), QString::fromLatin1(aMany), fNotScanned[static_cast<int>(aKind)]};
  };
  std::vector<TNotScannedKind> Kinds{
      Kind(TGDNativeKind::Presentation, "%1 Google Slides presentation", "%1 Google Slides presentations"),
      Kind(TGDNativeKind::Drawing, "%1 Google Drawings drawing", "%1 Google Drawings drawings"),
      Kind(TGDNativeKind::Shortcut, "%1 shortcut", "%1 shortcuts"),
      Kind(TGDNativeKind::OtherNative, "%1 other Google file without content", "%1 other Google files without content")};
  std::erase_if(Kinds, [](const TNotScannedKind& K) { return K.Count == 0; });
  return Kinds;
}

// Counts, index, shared texts and checksum numbers are reset under the lock, so the next scan
// starts from nothing; the base cleanup runs after the lock is released.
void TGoogleCloudsPlg::Cleanup() {
  {
    std::lock_guard<std::recursive_mutex> G(fLock);
    std::fill(std::begin(fNotScanned), std::end(fNotScanned), 0);
    fIndexValid = false;
    fFolderByPath.clear();
    fSubFolders.clear();
    fTopFolders.clear();
    fFilesOf.clear();
    fFileSet.clear();
    fParser.ClearSharedTexts();
    fHashIds.clear();
  }
  TCloudsPlg::Cleanup();
}

// Rebuilt only when marked stale. Each display path keeps its first folder. Folders in the trash
// can be found by path but are listed under no parent, and files in the trash are known to
// fFileSet but listed in no folder.
void TGoogleCloudsPlg::EnsureIndex() {
  if (fIndexValid) return;
  fFolderByPath.clear();
  fSubFolders.clear();
  fTopFolders.clear();
  fFilesOf.clear();
  fFileSet.clear();
  fFolderByPath.reserve(static_cast<qsizetype>(fListFolders.size()));
  for (const IVirtualFolderPtr& V : fListFolders) {
    auto F = std::dynamic_pointer_cast<TGDFolder>(V);
    if (!F) continue;
    const QString Path = F->DisplayPath();
    if (!fFolderByPath.contains(Path)) fFolderByPath.insert(Path, V);
    if (F->fInTrash) continue;
    if (const TCloudFolderPtr P = F->ParentFolder())
      fSubFolders[P.get()].push_back(V);
    else
      fTopFolders.push_back(V);
  }
  fFileSet.reserve(static_cast<qsizetype>(fListFiles.size()));
  for (const IVirtualFilePtr& V : fListFiles) {
    fFileSet.insert(V.get());
    auto F = std::dynamic_pointer_cast<TGDFile>(V);
    if (!F || F->fInTrash) continue;
    if (const TCloudFolderPtr P = F->ParentCloudFolder()) fFilesOf[P.get()].push_back(V);
  }
  // The index counts as valid only once folders are listed, so one built before that is rebuilt on
  // the next use.
  fIndexValid = fInitFolders;
}

bool TGoogleCloudsPlg::VirtualFolderExists(const IVirtualFolderPtr& aVirtualFolder) {
  if (!aVirtualFolder) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersList()) return false;
  EnsureIndex();
  // A folder exists when its display path is in the index, whichever object is asked about.
  return fFolderByPath.contains(aVirtualFolder->DisplayPath());
}

bool TGoogleCloudsPlg::VirtualFileExists(const IVirtualFilePtr& aVirtualFile) {
  if (!aVirtualFile) return false;
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersAndFiles()) return false;
  EnsureIndex();
  // Files are matched by object, so a file object from an earlier listing is not found after a new
  // one.
  return fFileSet.contains(aVirtualFile.get());
}

TVirtualFolderList TGoogleCloudsPlg::GetVirtualSubFolders(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersList()) return {};
  EnsureIndex();
  // Null or the root path "\" both give the top-level folders.
  if (!aVirtualFolder || aVirtualFolder->DisplayPath() == QLatin1String("\\")) return fTopFolders;
  return fSubFolders.value(aVirtualFolder.get());
}

QString TGoogleCloudsPlg::FileKey(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TGDFile>(aFile);
  // The file's id is its key; other kinds get an empty key.
  return F ? F->fId : QString();
}

TVirtualFileList TGoogleCloudsPlg::GetVirtualFiles(const IVirtualFolderPtr& aVirtualFolder) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!std::dynamic_pointer_cast<TGDFolder>(aVirtualFolder) || !InitFoldersAndFiles()) return {};
  EnsureIndex();
  return fFilesOf.value(aVirtualFolder.get());
}

IVirtualFolderPtr TGoogleCloudsPlg::VirtualFolderFromPath(const QString& aPath) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (!InitFoldersAndFiles()) return nullptr;
  EnsureIndex();
  QString P = aPath;
  // A path without a trailing "\" is completed first, so "\Docs" finds "\Docs\".
  if (!P.endsWith(QLatin1Char('\\'))) P += QLatin1Char('\\');
  return fFolderByPath.value(P);
}

bool TGoogleCloudsPlg::PerformOperation(TVirtualFileOperation aOperation, const IVirtualFilePtr& aSource,
                                        const IVirtualFolderPtr& aDestination, const QString& aNewSourcePath,
                                        QString& aError) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  // A move goes to the folder picked when the caller hands it over (two folders may share a name); else to
  // the one its display path names.
  // A rename changes nothing the index holds; a move takes the file from its folder's list to the new one's.
  if (aOperation == vfoMove) UnindexFile(aSource);
  bool Ok;
  // With a Drive folder object the move goes directly to that folder, never through a path lookup.
  if (aOperation == vfoMove && std::dynamic_pointer_cast<TGDFolder>(aDestination)) {
    aError.clear();
    fNetworking->ClearLastErrorMsg();
    Ok = fNetworking->Move(aSource, aDestination, aNewSourcePath, aError);
    KeepActionOutcome(Ok, aError);
    // When the answer was lost, the text kept by KeepActionOutcome replaces the error.
    if (fLastActionAnswerLost) aError = fLastActionError;
  } else {
    Ok = TCloudsPlg::PerformOperation(aOperation, aSource, aDestination, aNewSourcePath, aError);
  }
  if (aOperation == vfoMove) IndexFile(aSource);
  return Ok;
}

bool TGoogleCloudsPlg::MoveToTrash(const IVirtualFilePtr& aVirtualFile) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  // After a successful trash the file is marked as in the trash, so IndexFile leaves it out of its
  // folder's list.
  UnindexFile(aVirtualFile);
  const bool Ok = TCloudsPlg::MoveToTrash(aVirtualFile);
  IndexFile(aVirtualFile);
  return Ok;
}

bool TGoogleCloudsPlg::PurgeFileFromTrash(const IVirtualFilePtr& aFile, QString& aError) {
  aError.clear();
  std::lock_guard<std::recursive_mutex> G(fLock);
  auto F = std::dynamic_pointer_cast<TGDFile>(aFile);
  // Only a file this plug-in moved to the trash leaves it here.
  if (!F || !F->fInTrash) return false;
  fNetworking->ClearLastErrorMsg();
  // Delete checks the file against the scan and the kept copy again before it sends anything.
  const bool Ok = fNetworking->Delete(aFile, aError);
  KeepActionOutcome(Ok, aError);
  if (fLastActionAnswerLost) aError = fLastActionError;
  return Ok;
}

bool TGoogleCloudsPlg::RestoreFromTrash(const IVirtualFilePtr& aVirtualFile) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  // A file in the trash is in no list, so the unindex does nothing; after a successful restore
  // IndexFile lists it again.
  UnindexFile(aVirtualFile);
  const bool Ok = TCloudsPlg::RestoreFromTrash(aVirtualFile);
  IndexFile(aVirtualFile);
  return Ok;
}

// An action on one file updates the index in place: rebuilding it for every file of a batch would cost the
// whole account's listing per file.
void TGoogleCloudsPlg::UnindexFile(const IVirtualFilePtr& aFile) {
  // Does nothing while the index is stale (it is rebuilt in full later), for a file in the trash
  // (it is in no list), or for a file without a parent.
  auto F = std::dynamic_pointer_cast<TGDFile>(aFile);
  if (!fIndexValid || !F || F->fInTrash) return;
  const TCloudFolderPtr P = F->ParentCloudFolder();
  if (!P) return;
  auto It = fFilesOf.find(P.get());
  if (It != fFilesOf.end()) It->erase(std::remove(It->begin(), It->end(), aFile), It->end());
}

// Appends under the file's current parent, with the same conditions as UnindexFile, so pairing the
// two calls keeps each file listed once.
void TGoogleCloudsPlg::IndexFile(const IVirtualFilePtr& aFile) {
  auto F = std::dynamic_pointer_cast<TGDFile>(aFile);
  if (!fIndexValid || !F || F->fInTrash) return;
  if (const TCloudFolderPtr P = F->ParentCloudFolder()) fFilesOf[P.get()].push_back(aFile);
}

}  // namespace twinlark::cloud
