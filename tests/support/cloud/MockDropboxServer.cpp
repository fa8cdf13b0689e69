#include "support/cloud/MockDropboxServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace twinlark::test {

namespace {

// A missing or unreadable file gives an empty object, so the server starts with no entries.
QJsonObject ReadAccount(const QString& aFile) {
  QFile F(aFile);
  if (!F.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(F.readAll()).object();
}

// Examples: "/a/b" gives "/a"; "/a" (slash at 0) and a path with no slash both give "", the key of
// the root, which matches the empty path that list_folder uses for the root.
QString ParentLower(const QString& aLowerPath) {
  const int Slash = aLowerPath.lastIndexOf(QLatin1Char('/'));
  return Slash <= 0 ? QString() : aLowerPath.left(Slash);
}

// With no slash, lastIndexOf is -1 and mid(0) returns the whole string.
QString NameOf(const QString& aPath) { return aPath.mid(aPath.lastIndexOf(QLatin1Char('/')) + 1); }

// [json]: the header must hold ASCII only (non-ASCII and 0x7F escaped as \uXXXX); the service refuses others.
bool HeaderSafe(const QByteArray& aHeader) {
  // UTF-8 writes every non-ASCII character with bytes of 0x80 or more, so any such character fails
  // here, as does 0x7F itself.
  for (char C : aHeader)
    if (static_cast<unsigned char>(C) >= 0x7F) return false;
  return true;
}

QByteArray HeaderSafeJson(const QJsonObject& aObject) {
  const QString Text = QString::fromUtf8(QJsonDocument(aObject).toJson(QJsonDocument::Compact));
  QByteArray Out;
  for (QChar C : Text) {
    if (C.unicode() < 0x7F) Out += static_cast<char>(C.unicode());
    else Out += QStringLiteral("\\u%1").arg(C.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
  }
  return Out;
}

// [errors]: 400 is a plain-text answer naming the fault.
TMockReply BadRequest(const QByteArray& aText) {
  // For example BadRequest("this route takes POST") answers "Error in call to API function: this
  // route takes POST".
  TMockReply R;
  R.Status = 400;
  R.ContentType = "text/plain; charset=utf-8";
  R.Body = "Error in call to API function: " + aText;
  return R;
}

}  // namespace

// Hashes each 4 MiB block with SHA-256, joins the raw 32-byte digests and hashes the result again,
// giving hex. For example, 9 MiB of data gives blocks of 4, 4 and 1 MiB, so 96 bytes are hashed at
// the end. For empty data the loop never runs and the hash of empty input is returned.
QString DropboxContentHash(const QByteArray& aData) {
  constexpr qsizetype Block = 4 * 1024 * 1024;
  QByteArray Concatenated;
  for (qsizetype At = 0; At < aData.size(); At += Block)
    Concatenated += QCryptographicHash::hash(aData.mid(At, Block), QCryptographicHash::Sha256);
  return QString::fromLatin1(QCryptographicHash::hash(Concatenated, QCryptographicHash::Sha256).toHex());
}

// Ids are "id:dbx" plus fNextId, counted up in file order. An entry without "downloadable" counts
// as downloadable.
MockDropboxServer::MockDropboxServer(const QString& aAccountFile) {
  const QJsonObject A = ReadAccount(aAccountFile);
  for (const QJsonValue& V : A.value(QStringLiteral("entries")).toArray()) {
    const QJsonObject O = V.toObject();
    TEntry E;
    E.Id = QStringLiteral("id:dbx%1").arg(fNextId++);
    E.Path = O.value(QStringLiteral("path")).toString();
    E.Folder = O.value(QStringLiteral("folder")).toBool();
    E.Downloadable = O.value(QStringLiteral("downloadable")).toBool(true);
    E.Modified = O.value(QStringLiteral("modified")).toString(QStringLiteral("2024-05-12T15:50:38Z"));
    // Explicit "content" is used as it stands. Otherwise a file is filled by repeating "fill" and
    // cutting to "bytes": bytes 5 with fill "ab" gives "ababa".
    if (O.contains(QStringLiteral("content"))) {
      E.Content = O.value(QStringLiteral("content")).toString().toUtf8();
    } else if (!E.Folder) {
      const qint64 Size = O.value(QStringLiteral("bytes")).toInteger();
      const QByteArray Fill = O.value(QStringLiteral("fill")).toString(QStringLiteral("x")).toUtf8();
      while (E.Content.size() < Size) E.Content += Fill;
      E.Content.truncate(Size);
      // The tail starts from "tail", grows by repeats of "tailfill" and is cut to "tailbytes",
      // then overwrites the last bytes of the content. With Size 10 and tail "XY", bytes 8 and 9
      // are replaced. A tail as long as the content or longer is ignored.
      QByteArray Tail = O.value(QStringLiteral("tail")).toString().toUtf8();
      // "tailbytes" bytes of "tailfill" make a long differing end.
      const QByteArray TailFill = O.value(QStringLiteral("tailfill")).toString().toUtf8();
      while (!TailFill.isEmpty() && Tail.size() < O.value(QStringLiteral("tailbytes")).toInt()) Tail += TailFill;
      if (!TailFill.isEmpty()) Tail.truncate(O.value(QStringLiteral("tailbytes")).toInt());
      if (!Tail.isEmpty() && Size > Tail.size()) E.Content.replace(Size - Tail.size(), Tail.size(), Tail);
    }
    // Folders get a hash too, the hash of their empty content.
    E.ContentHash = DropboxContentHash(E.Content);
    fEntries.append(E);
  }
}

// Folders sit at the root and are named "/Folder N". Files carry one running serial across all
// folders.
MockDropboxServer::MockDropboxServer(int aFolders, int aFilesPerFolder, int aDuplicateEvery) {
  int Serial = 0;
  for (int F = 0; F < aFolders; ++F) {
    TEntry D;
    D.Id = QStringLiteral("id:dbx%1").arg(fNextId++);
    D.Path = QStringLiteral("/Folder %1").arg(F);
    D.Folder = true;
    fEntries.append(D);
    for (int K = 0; K < aFilesPerFolder; ++K, ++Serial) {
      // With aDuplicateEvery 3, serials 1, 4 and 7 reuse the content of 0, 3 and 6. With 0 there
      // are no copies, and with 1 there are none either, because Serial % 1 is never 1.
      const int Content = aDuplicateEvery > 0 && Serial % aDuplicateEvery == 1 ? Serial - 1 : Serial;
      TEntry E;
      E.Id = QStringLiteral("id:dbx%1").arg(fNextId++);
      E.Path = D.Path + QStringLiteral("/file %1.jpg").arg(Serial);
      E.Modified = QStringLiteral("2026-03-01T10:00:00Z");
      // The N % 97 trailing dots give files of many different sizes.
      E.Content = QByteArray("photo ") + QByteArray::number(Content) + QByteArray(Content % 97, '.');
      E.ContentHash = DropboxContentHash(E.Content);
      fEntries.append(E);
    }
  }
}

// The lookups hold indices into fEntries, so any change that moves, removes or renames entries
// must clear fIndexed before the next Find or Page. Deleted entries are skipped, so Find and
// listings no longer see them. Children keep the order of fEntries.
void MockDropboxServer::Index() {
  if (fIndexed) return;
  fById.clear();
  fByPath.clear();
  fChildren.clear();
  for (int K = 0; K < fEntries.size(); ++K) {
    const TEntry& E = fEntries[K];
    if (E.Deleted) continue;
    const QString Lower = E.Path.toLower();
    fById.insert(E.Id, K);
    fByPath.insert(Lower, K);
    fChildren[ParentLower(Lower)].append(K);
  }
  fIndexed = true;
}

// Scripted answers are used once each; Serve takes the first one whose part matches and removes
// it.
void MockDropboxServer::AnswerNext(const QString& aLinePart, const TMockReply& aReply) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fScripted.append({aLinePart, aReply});
}

// The wait appears both in the JSON body (retry_after) and in the Retry-After header.
TMockReply MockDropboxServer::RateLimited(int aRetryAfterSeconds) {
  TMockReply R = TMockReply::Json(
      QJsonObject{{QStringLiteral("error_summary"), QStringLiteral("too_many_requests/")},
                  {QStringLiteral("error"),
                   QJsonObject{{QStringLiteral("reason"), QJsonObject{{QStringLiteral(".tag"), QStringLiteral("too_many_requests")}}},
                               {QStringLiteral("retry_after"), aRetryAfterSeconds}}}},
      429);
  R.Headers.append({"Retry-After", QByteArray::number(aRetryAfterSeconds)});
  return R;
}

// The tag is the first segment of the summary: "path/not_found/" gives "path".
TMockReply MockDropboxServer::Conflict(const QString& aSummary) {
  // [errors]: 409 is an endpoint-specific error, a JSON object with error_summary and the tagged error.
  const QString Tag = aSummary.section(QLatin1Char('/'), 0, 0);
  return TMockReply::Json(QJsonObject{{QStringLiteral("error_summary"), aSummary},
                                      {QStringLiteral("error"), QJsonObject{{QStringLiteral(".tag"), Tag}}}},
                          409);
}

// A value starting with "id:" is looked up by id; anything else by lowercased path, so lookups
// ignore case. The pointer goes into fEntries and is only good until that list changes.
MockDropboxServer::TEntry* MockDropboxServer::Find(const QString& aPathOrId) {
  Index();
  const int K = aPathOrId.startsWith(QLatin1String("id:")) ? fById.value(aPathOrId, -1)
                                                            : fByPath.value(aPathOrId.toLower(), -1);
  return K < 0 ? nullptr : &fEntries[K];
}

// Folders get only the five common fields.
QJsonObject MockDropboxServer::Meta(const TEntry& aEntry) const {
  // [http] FileMetadata / FolderMetadata, as list_folder, get_metadata, delete_v2 and move_v2 show them.
  QJsonObject M{{QStringLiteral(".tag"), aEntry.Folder ? QStringLiteral("folder") : QStringLiteral("file")},
                {QStringLiteral("name"), NameOf(aEntry.Path)},
                {QStringLiteral("id"), aEntry.Id},
                {QStringLiteral("path_lower"), aEntry.Path.toLower()},
                {QStringLiteral("path_display"), aEntry.Path}};
  if (aEntry.Folder) return M;
  M.insert(QStringLiteral("client_modified"), aEntry.Modified);
  M.insert(QStringLiteral("server_modified"), aEntry.Modified);
  // rev is Rev * 0x1000 plus the entry's index in fEntries, as nine hex digits. Rev 1 at index 2
  // gives "000001002". It therefore changes when Rev is bumped and also when an earlier entry is
  // removed from the list.
  M.insert(QStringLiteral("rev"), QStringLiteral("%1").arg(aEntry.Rev * 0x1000 + static_cast<int>(&aEntry - fEntries.constData()), 9, 16, QLatin1Char('0')));
  M.insert(QStringLiteral("size"), static_cast<qint64>(aEntry.Content.size()));
  // [http] FileMetadata.is_downloadable: false for a file that must be exported, not downloaded.
  M.insert(QStringLiteral("is_downloadable"), aEntry.Downloadable);
  // OmitContentHash drops the hash from every metadata answer. OmitContentHashInListings (in Page)
  // drops it only from listings.
  if (!OmitContentHash) M.insert(QStringLiteral("content_hash"), aEntry.ContentHash);
  return M;
}

// Matches the exact, case-sensitive path by scanning fEntries, so it does not depend on the index.
QJsonObject MockDropboxServer::Entry(const QString& aPath) const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  for (const TEntry& E : fEntries)
    if (!E.Deleted && E.Path == aPath) return Meta(E);
  return {};
}

QStringList MockDropboxServer::Paths() const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  QStringList L;
  for (const TEntry& E : fEntries)
    if (!E.Deleted) L << E.Path;
  return L;
}

// An unknown path is ignored. Bumping Rev changes the file's rev, so a delete_v2 sent with the old
// rev as parent_rev gets a conflict. The path is unchanged, so the index stays valid.
void MockDropboxServer::ChangeContent(const QString& aPath, const QByteArray& aContent, bool aKeepTime) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (TEntry* E = Find(aPath)) {
    E->Content = aContent;
    E->ContentHash = DropboxContentHash(aContent);
    ++E->Rev;
    if (!aKeepTime) E->Modified = QStringLiteral("2025-01-02T03:04:05Z");
  }
}

// The entry stays in fEntries, marked Deleted, so files/restore can still find it by its rev.
void MockDropboxServer::DeleteEntry(const QString& aPath) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (TEntry* E = Find(aPath)) {
    E->Deleted = true;
    fIndexed = false;
  }
}

// Only this entry's path is changed; the new path is not checked.
void MockDropboxServer::MoveEntry(const QString& aPath, const QString& aNewPath) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  if (TEntry* E = Find(aPath)) {
    E->Path = aNewPath;
    fIndexed = false;
  }
}

// Reads the recorded list_folder bodies; list_folder/continue has another path and is not counted.
// An empty argument is shown as "/". An id is replaced by that entry's current path, deleted
// entries included, and a path is shown as it was sent.
QStringList MockDropboxServer::ListedFolders() const {
  QStringList L;
  for (const TMockRequest& R : Requests()) {
    if (R.Path != QLatin1String("/2/files/list_folder")) continue;
    const QString Arg = QJsonDocument::fromJson(R.Body).object().value(QStringLiteral("path")).toString();
    QString Shown = Arg.isEmpty() ? QStringLiteral("/") : Arg;
    std::lock_guard<std::recursive_mutex> G(fLock);
    for (const TEntry& E : fEntries)
      if (E.Id == Arg) Shown = E.Path;
    L << Shown;
  }
  return L;
}

// Gives the query of the last authorize request, or an empty query if there was none.
QUrlQuery MockDropboxServer::LastAuthorizeQuery() const {
  QUrlQuery Q;
  for (const TMockRequest& R : Requests())
    if (R.Path == AuthorizePath()) Q = R.Query;
  return Q;
}

// Returns PageSize children from aStart. The cursor keeps the next offset, capped at the child
// count. Example: with 5 children, PageSize 2 and aStart 4, one entry is sent, Next is 6, the
// cursor holds 5 and has_more is false. An unknown folder gives an empty last page.
TMockReply MockDropboxServer::Page(const QString& aFolderLower, int aStart, int aSerial) {
  // [http] files/list_folder and list_folder/continue: {"entries": [...], "cursor": "...", "has_more": bool}.
  Index();
  QList<const TEntry*> Children;
  for (int K : fChildren.value(aFolderLower)) Children.append(&fEntries[K]);
  QJsonArray Entries;
  for (int K = aStart; K < Children.size() && K < aStart + PageSize; ++K) {
    QJsonObject M = Meta(*Children[K]);
    if (OmitContentHashInListings) M.remove(QStringLiteral("content_hash"));
    Entries.append(M);
  }
  const int Next = aStart + PageSize;
  const QByteArray Cursor = (aFolderLower + QLatin1Char('|') + QString::number(std::min<int>(Next, Children.size())) +
                             QLatin1Char('|') + QString::number(aSerial))
                                .toUtf8()
                                .toBase64(QByteArray::Base64UrlEncoding);
  return TMockReply::Json(QJsonObject{{QStringLiteral("entries"), Entries},
                                      {QStringLiteral("cursor"), QString::fromLatin1(Cursor)},
                                      {QStringLiteral("has_more"), Next < Children.size()}});
}

TMockReply MockDropboxServer::Serve(const TMockRequest& aRequest) {
  const QString& P = aRequest.Path;
  // Scripted answers match the request line and its JSON argument ("list_folder", "\"path\":\"id:dbx7\"").
  const QString Line = aRequest.Line() + QLatin1Char(' ') + QString::fromUtf8(aRequest.Body) + QString::fromUtf8(aRequest.DropboxApiArg);
  for (int K = 0; K < fScripted.size(); ++K)
    if (Line.contains(fScripted[K].first)) return fScripted.takeAt(K).second;

  // The icon zip is answered before the token check, so it needs no authorization. Its default
  // holds one entry that is not a picture.
  if (P == QLatin1String("/static/images/dropbox-api-icons.zip")) {
    TMockReply R;
    R.ContentType = "application/zip";
    R.Body = !IconZip.isEmpty() ? IconZip
                                : MakeZip({{QStringLiteral("icons/folder48.png"), TinyPng(0x3d7cc9)},
                                           {QStringLiteral("icons/folder_photos48.png"), TinyPng(0x2e9e5b)},
                                           {QStringLiteral("icons/page_white48.gif"), TinyPng(0xdddddd)},
                                           {QStringLiteral("icons/page_white_picture48.png"), TinyPng(0xe0a030)},
                                           {QStringLiteral("icons/broken.png"), QByteArray("not a picture")}});
    return R;
  }
  if (!P.startsWith(QLatin1String("/2/"))) return TMockReply::Error(404);
  // exchange(false) resets the flag, so only one download expires the token. The expiry comes
  // before the check below, so that same download already gets 401.
  if (P == QLatin1String("/2/files/download") && ExpireTokenAtNextRead.exchange(false)) ExpireToken();
  if (!Authorized(aRequest)) {
    // [errors] 401: the token is invalid or expired.
    const QString Tag = aRequest.Authorization.isEmpty() ? QStringLiteral("missing_auth") : QStringLiteral("expired_access_token");
    return TMockReply::Json(QJsonObject{{QStringLiteral("error_summary"), Tag + QLatin1Char('/')},
                                        {QStringLiteral("error"), QJsonObject{{QStringLiteral(".tag"), Tag}}}},
                            401);
  }
  // Removes the leading "/2/", so "/2/files/get_metadata" becomes "files/get_metadata".
  const QString Route = P.mid(3);
  const bool Content = Route == QLatin1String("files/download") || Route == QLatin1String("files/get_thumbnail_v2");
  QJsonObject Arg;
  if (Content) {
    // [http] content-download routes: the argument in the Dropbox-API-Arg header, GET or POST.
    if (!HeaderSafe(aRequest.DropboxApiArg)) return BadRequest("Dropbox-API-Arg is not HTTP header safe");
    QJsonParseError E{};
    Arg = QJsonDocument::fromJson(aRequest.DropboxApiArg, &E).object();
    if (E.error != QJsonParseError::NoError) return BadRequest("could not decode Dropbox-API-Arg as JSON");
  } else {
    // [http] RPC routes: POST with the argument as the JSON body.
    if (aRequest.Method != "POST") return BadRequest("this route takes POST");
    QJsonParseError E{};
    const QJsonDocument D = QJsonDocument::fromJson(aRequest.Body, &E);
    if (E.error != QJsonParseError::NoError || !D.isObject()) return BadRequest("could not decode input as JSON");
    Arg = D.object();
  }
  // A missing "path" reads as "", which list_folder takes as the root.
  const QString ArgPath = Arg.value(QStringLiteral("path")).toString();

  if (Route == QLatin1String("files/list_folder")) {
    // [http] the root is "" (never "/").
    if (ArgPath == QLatin1String("/")) return BadRequest("Specify the root folder as an empty string rather than as \"/\".");
    QString Folder;
    if (!ArgPath.isEmpty()) {
      const TEntry* E = Find(ArgPath);
      if (!E) return Conflict(QStringLiteral("path/not_found/"));
      if (!E->Folder) return Conflict(QStringLiteral("path/not_folder/"));
      Folder = E->Path.toLower();
    }
    // Each new listing gets a fresh serial, which is carried along in its cursors.
    return Page(Folder, 0, ++fCursorSerial);
  }
  if (Route == QLatin1String("files/list_folder/continue")) {
    const QString Cursor = Arg.value(QStringLiteral("cursor")).toString();
    const QStringList Parts = QString::fromUtf8(QByteArray::fromBase64(Cursor.toLatin1(), QByteArray::Base64UrlEncoding))
                                  .split(QLatin1Char('|'));
    // Checked before the cursor is parsed, so any cursor, even an unreadable one, gets an empty
    // page, a new cursor and has_more true, without end.
    if (CursorFault == TCursorFault::Endless) {
      const QByteArray Next = QStringLiteral("endless|%1").arg(++fCursorSerial).toUtf8().toBase64(QByteArray::Base64UrlEncoding);
      return TMockReply::Json(QJsonObject{{QStringLiteral("entries"), QJsonArray()},
                                          {QStringLiteral("cursor"), QString::fromLatin1(Next)},
                                          {QStringLiteral("has_more"), true}});
    }
    // A cursor that does not split into three parts is answered with the reset error.
    if (Parts.size() != 3) return Conflict(QStringLiteral("reset/"));
    TMockReply R = Page(Parts[0], Parts[1].toInt(), Parts[2].toInt());
    if (CursorFault == TCursorFault::Cycle) {
      // The page's cursor leads back to the one that asked for it: A, B, A, B ...
      QJsonObject O = QJsonDocument::fromJson(R.Body).object();
      // Trace with PageSize 2: a cursor with offset 2 answers items 2 and 3 and a cursor with
      // offset 0. Offset 0 answers items 0 and 1, and max(0, -2) points at offset 0 again.
      // has_more is forced to true.
      const int Back = std::max(0, Parts[1].toInt() - PageSize);
      O.insert(QStringLiteral("cursor"),
               QString::fromLatin1((Parts[0] + QLatin1Char('|') + QString::number(Back) + QLatin1Char('|') + Parts[2])
                                       .toUtf8()
                                       .toBase64(QByteArray::Base64UrlEncoding)));
      O.insert(QStringLiteral("has_more"), true);
      R = TMockReply::Json(O);
    }
    return R;
  }
  if (Route == QLatin1String("files/get_metadata")) {
    const TEntry* E = Find(ArgPath);
    return E ? TMockReply::Json(Meta(*E)) : Conflict(QStringLiteral("path/not_found/"));
  }
  if (Route == QLatin1String("files/delete_v2")) {
    TEntry* E = Find(ArgPath);
    if (!E) return Conflict(QStringLiteral("path_lookup/not_found/"));
    // The given parent_rev is compared with the rev that Meta computes right now.
    const QString ParentRev = Arg.value(QStringLiteral("parent_rev")).toString();
    // [http] parent_rev: the delete happens only when it is the file's latest rev.
    if (!ParentRev.isEmpty() && ParentRev != Meta(*E).value(QStringLiteral("rev")).toString())
      return Conflict(QStringLiteral("path_write/conflict/file/"));
    // The metadata is taken before the entry is marked deleted, so the answer shows the entry as
    // it was.
    const QJsonObject Was = Meta(*E);
    E->Deleted = true;
    fIndexed = false;
    return TMockReply::Json(QJsonObject{{QStringLiteral("metadata"), Was}});
  }
  if (Route == QLatin1String("files/restore")) {
    // [http] files/restore: the revision rev of a file brought back to path; answers its FileMetadata. The
    // revision must be one the service holds of a deleted file; the place must be free.
    const QString Rev = Arg.value(QStringLiteral("rev")).toString();
    // The target must be free of live entries. Only a deleted file whose current rev equals the
    // given one is brought back, and its Rev is bumped, so the restored file shows a new rev.
    if (Find(ArgPath)) return Conflict(QStringLiteral("path_write/conflict/file/"));
    for (TEntry& E : fEntries) {
      if (E.Folder || !E.Deleted || Meta(E).value(QStringLiteral("rev")).toString() != Rev) continue;
      E.Deleted = false;
      E.Path = ArgPath;
      ++E.Rev;
      fIndexed = false;
      return TMockReply::Json(Meta(E));
    }
    return Conflict(QStringLiteral("invalid_revision/"));
  }
  if (Route == QLatin1String("files/permanently_delete")) {
    TEntry* E = Find(ArgPath);
    if (!E) return Conflict(QStringLiteral("path_lookup/not_found/"));
    // E points into fEntries, so the entry is matched by address. The removal shifts the later
    // indices and changes their revs, so the index must be rebuilt, and the entry can no longer be
    // restored.
    fEntries.removeIf([&](const TEntry& X) { return &X == E; });
    fIndexed = false;
    TMockReply R;
    R.Body = "null";
    return R;
  }
  if (Route == QLatin1String("files/move_v2")) {
    TEntry* E = Find(Arg.value(QStringLiteral("from_path")).toString());
    const QString To = Arg.value(QStringLiteral("to_path")).toString();
    if (!E) return Conflict(QStringLiteral("from_lookup/not_found/"));
    // Checks run in order: source, form of the target, segments, a free target (case-insensitive),
    // then the parent folder. "/a//b", "/a/./b" or "x" count as malformed.
    if (!To.startsWith(QLatin1Char('/')) || To.endsWith(QLatin1Char('/'))) return Conflict(QStringLiteral("to/malformed_path/"));
    for (const QString& Seg : To.mid(1).split(QLatin1Char('/')))
      if (Seg.isEmpty() || Seg == QLatin1String(".") || Seg == QLatin1String(".."))
        return Conflict(QStringLiteral("to/malformed_path/"));
    if (Find(To)) return Conflict(QStringLiteral("to/conflict/file/"));
    const QString Parent = ParentLower(To.toLower());
    // A target at the root, such as "/x", has an empty parent and needs no parent folder.
    if (!Parent.isEmpty()) {
      const TEntry* D = Find(Parent);
      if (!D || !D->Folder) return Conflict(QStringLiteral("to/not_found/"));
    }
    // Only this entry's path changes.
    E->Path = To;
    fIndexed = false;
    return TMockReply::Json(QJsonObject{{QStringLiteral("metadata"), Meta(*E)}});
  }
  if (Route == QLatin1String("files/download") || Route == QLatin1String("files/get_thumbnail_v2")) {
    const bool Thumb = Route == QLatin1String("files/get_thumbnail_v2");
    // The thumbnail call gives its path inside "resource"; the download call gives it in "path".
    const QString Path = Thumb ? Arg.value(QStringLiteral("resource")).toObject().value(QStringLiteral("path")).toString() : ArgPath;
    const TEntry* E = Find(Path);
    // Folders are answered as not found.
    if (!E || E->Folder) return Conflict(QStringLiteral("path/not_found/"));
    // [http] DownloadError unsupported_file: a file that cannot be downloaded directly, only exported.
    if (!Thumb && !E->Downloadable) return Conflict(QStringLiteral("unsupported_file/"));
    TMockReply R;
    // [http] the result's metadata comes in the Dropbox-API-Result header.
    R.Headers.append({"Dropbox-API-Result", HeaderSafeJson(Meta(*E))});
    if (Thumb) {
      static const QStringList Pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("webp")};
      // The extension is the text after the last dot, lowercased: "/a/B.JPG" gives "jpg".
      if (!Pictures.contains(E->Path.section(QLatin1Char('.'), -1).toLower()))
        return Conflict(QStringLiteral("unsupported_extension/"));
      R.ContentType = "image/jpeg";
      R.Body = Thumbnail.isEmpty() ? TinyPng(0xc04040) : Thumbnail;
      return R;
    }
    R.ContentType = "application/octet-stream";
    R.Body = E->Content;
    // [http] content-download routes honour HTTP range requests.
    if (!IgnoreRange && aRequest.Range.startsWith("bytes=")) {
      const QList<QByteArray> Ends = aRequest.Range.mid(6).split('-');
      const qint64 First = Ends.value(0).toLongLong();
      const qint64 Last = std::min<qint64>(Ends.value(1).toLongLong(), E->Content.size() - 1);
      if (First >= E->Content.size()) {
        TMockReply Bad;
        Bad.Status = 416;
        return Bad;
      }
      R.Body = E->Content.mid(First, Last - First + 1);
      R.Status = 206;
      R.Headers.append({"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(First).arg(Last).arg(E->Content.size()).toLatin1()});
    }
    // The skew is applied after the range, so the body no longer matches the file or
    // Content-Range. A skew of -3 on 10 bytes leaves 7; chopping never goes below empty.
    if (DownloadSkew > 0) R.Body += QByteArray(DownloadSkew, '+');
    if (DownloadSkew < 0) R.Body.chop(std::min<qsizetype>(-DownloadSkew, R.Body.size()));
    R.Framing = DownloadFraming;
    return R;
  }
  // Any other route under /2/ is a 400 naming the route.
  return BadRequest("Unknown API function: \"" + Route.toUtf8() + "\"");
}

}  // namespace twinlark::test
