#pragma once
// The loopback Dropbox (API v2): an account of entries by path, answered as the service documents it. Every
// answer shape names the public page it follows:
//   [http]     https://www.dropbox.com/developers/documentation/http/documentation (routes, argument and result
//              shapes; RPC routes take JSON bodies, content routes the Dropbox-API-Arg header and Range)
//   [json]     https://www.dropbox.com/developers/reference/json-encoding (Dropbox-API-Arg must be "HTTP header
//              safe": 0x7F and every non-ASCII character as \uXXXX)
//   [hash]     https://www.dropbox.com/developers/reference/content-hash (content_hash)
//   [errors]   https://developers.dropbox.com/error-handling-guide (400, 401, 409 with error_summary, 429, 5xx)
//   [ingress]  https://www.dropbox.com/developers/reference/data-ingress-guide (429 with Retry-After and a JSON
//              reason too_many_requests)
//   [oauth]    https://www.dropbox.com/lp/developers/reference/oauth-guide and
//              https://dropbox.tech/developers/using-oauth-2-0-with-offline-access (code flow with PKCE,
//              token_access_type=offline, grant_type=refresh_token)
#include <QHash>

#include <atomic>

#include "support/cloud/MockCloudServer.h"

namespace twinlark::test {

// The documented content hash of aData: SHA-256 over the concatenated SHA-256 of each 4 MiB block, in lower-case
// hexadecimal [hash].
QString DropboxContentHash(const QByteArray& aData);

// Entries in tests/data/cloud/dropbox-account.json: "path" (as displayed), "folder" true for a folder; a file's
// content is "content", or "bytes" bytes of "fill" ending in "tail" (or in "tailbytes" bytes of "tailfill"); "modified" (ISO 8601 UTC);
// "downloadable": false for a file the service lists as is_downloadable false, whose download it refuses.
class MockDropboxServer : public MockCloudServer {
 public:
  explicit MockDropboxServer(const QString& aAccountFile);
  // A made-up account: aFolders folders under the root with aFilesPerFolder files each; every aDuplicateEvery-th
  // file has the content of the one before it (0: no duplicates).
  MockDropboxServer(int aFolders, int aFilesPerFolder, int aDuplicateEvery);

  // Entries per list_folder page (the service chooses its own page size; small pages exercise the cursor).
  int PageSize = 2;
  // Content reads answer the whole file and ignore Range.
  bool IgnoreRange = false;
  // How content reads frame their answers on the wire, and how many bytes they add to (or, negative, cut from)
  // the content's end: a server that sends more or less than the file.
  TMockReply::TFraming DownloadFraming = TMockReply::TFraming::ContentLength;
  int DownloadSkew = 0;
  // Files are listed without a content_hash (the field is optional in [http]).
  bool OmitContentHash = false;
  // Only the listing's pages leave it out; the records of files/get_metadata and the content routes carry it.
  bool OmitContentHashInListings = false;
  // The access token stops working when the next content read arrives (a token that expires after the listing).
  std::atomic<bool> ExpireTokenAtNextRead{false};
  // list_folder/continue answers has_more for ever: with a new cursor each time ("endless") or with the two
  // cursors of the first two pages in turn ("cycle").
  enum class TCursorFault { None, Endless, Cycle };
  TCursorFault CursorFault = TCursorFault::None;
  // The type-icon archive served on the web host; empty: a small one of coloured squares.
  QByteArray IconZip;
  // The picture every thumbnail request gets; empty: a small red square.
  QByteArray Thumbnail;

  // The next request whose line or JSON argument contains aLinePart gets aReply instead of its answer (once
  // each, in order). Entries have the ids "id:dbx1", "id:dbx2" ... in the account file's order.
  void AnswerNext(const QString& aLinePart, const TMockReply& aReply);
  // The documented rate-limit answer [ingress]: 429, Retry-After in seconds and the JSON reason.
  static TMockReply RateLimited(int aRetryAfterSeconds);
  // (A page that is not what a JSON route answers comes from TMockReply: Html200, TruncatedJson, Redirect.)

  // The entry at that path as the service shows it (metadata), empty when there is none; all live paths.
  QJsonObject Entry(const QString& aPath) const;
  QStringList Paths() const;
  // The content of the file at aPath changes (its size stays), as another device's edit would; with aKeepTime
  // its modified time stays too (only its rev changes).
  void ChangeContent(const QString& aPath, const QByteArray& aContent, bool aKeepTime = false);
  // Another device deletes the entry at aPath (it goes to the service's deleted files), or renames or moves it
  // to aNewPath (id, content and rev stay, as files/move_v2 keeps them).
  void DeleteEntry(const QString& aPath);
  void MoveEntry(const QString& aPath, const QString& aNewPath);
  // The folder of each list_folder request so far, by its displayed path ("/" for the root), in order.
  QStringList ListedFolders() const;
  // The authorize request's query, as the browser sent it.
  QUrlQuery LastAuthorizeQuery() const;

 protected:
  TMockReply Serve(const TMockRequest& aRequest) override;
  QString AuthorizePath() const override { return QStringLiteral("/oauth2/authorize"); }
  QString TokenPath() const override { return QStringLiteral("/oauth2/token"); }

 private:
  struct TEntry {
    QString Id, Path;
    bool Folder = false, Deleted = false;
    // A file that can only be exported ("downloadable": false in the account file).
    bool Downloadable = true;
    QByteArray Content;
    QString ContentHash;
    QString Modified;
    int Rev = 1;
  };
  TEntry* Find(const QString& aPathOrId);
  // The look-ups by id, by lower-case path and by parent, made again after a change of the entries.
  void Index();
  QJsonObject Meta(const TEntry& aEntry) const;
  TMockReply Page(const QString& aFolderLower, int aStart, int aSerial);
  static TMockReply Conflict(const QString& aSummary);

  QList<TEntry> fEntries;
  bool fIndexed = false;
  QHash<QString, int> fById, fByPath;
  QHash<QString, QList<int>> fChildren;
  int fNextId = 1;
  int fCursorSerial = 0;
  QList<QPair<QString, TMockReply>> fScripted;
};

}  // namespace twinlark::test
