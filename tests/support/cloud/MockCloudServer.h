#pragma once
// Loopback stand-ins for the two cloud services, on Qt HttpServer: each runs on its own thread at 127.0.0.1 on
// a free port, holds an in-memory account read from tests/data/cloud/*.json, records every request and answers
// the OAuth sign-in (authorize redirect with code and state, token endpoint with the PKCE check, refresh,
// expiry), the listing requests (in pages), the file operations, partial content reads, thumbnails and an icon
// zip.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <mutex>

namespace twinlark::test {

struct TMockRequest {
  QByteArray Method;
  QString Path;          // decoded path
  QByteArray RawPath;    // as sent
  QUrlQuery Query;
  QByteArray Body;
  QByteArray Authorization;
  QByteArray Range;
  QByteArray DropboxApiArg;  // the "Dropbox-API-Arg" header as sent
  QByteArray Cookie;         // the browser's session (the test browser is signed in)
  // "GET /drive/v2/about?fields=rootFolderId": method, decoded path and decoded query.
  QString Line() const;
};

struct TMockReply {
  int Status = 200;
  QByteArray Body;
  QByteArray ContentType = "application/json";
  QList<QPair<QByteArray, QByteArray>> Headers;
  // How the body is framed on the wire (RFC 9112 section 6): with a Content-Length; gzip-compressed
  // (Content-Encoding: gzip, the length of the compressed bytes); in chunks (Transfer-Encoding: chunked, no
  // length); or ended by closing the connection (no length, "Connection: close").
  enum class TFraming { ContentLength, Gzip, Chunked, CloseDelimited };
  TFraming Framing = TFraming::ContentLength;
  // The service did what was asked, but the connection closes before any byte of the answer goes out.
  bool CloseBeforeAnswer = false;
  static TMockReply Json(const QJsonObject& O, int Status = 200);
  static TMockReply Error(int Status);
  // The faults a real service or the network between shows now and then:
  // 429 with Retry-After in seconds (Drive: https://developers.google.com/drive/api/guides/limits, which asks
  // for exponential backoff; Dropbox: https://www.dropbox.com/developers/documentation/http/documentation#error-handling);
  static TMockReply TooManyRequests(int aRetryAfterSeconds);
  // Drive's 403 "User rate limit exceeded" with the reason userRateLimitExceeded in its error list
  // (https://developers.google.com/drive/api/guides/limits, https://developers.google.com/drive/api/guides/handle-errors);
  static TMockReply RateLimit403();
  // a captive portal or proxy answering with its own page and 200;
  static TMockReply Html200();
  // a JSON body cut off in the middle, with 200;
  static TMockReply TruncatedJson();
  // a redirect to another host.
  static TMockReply Redirect(const QString& aLocation);
};

class MockCloudServer {
 public:
  MockCloudServer();
  virtual ~MockCloudServer();
  MockCloudServer(const MockCloudServer&) = delete;
  MockCloudServer& operator=(const MockCloudServer&) = delete;

  // Starts the server thread; the address of the server ("http://127.0.0.1:port").
  QUrl Start();
  QUrl Base() const { return fBase; }

  // Every request so far, in order, and the lines of those whose path starts with aPrefix.
  QList<TMockRequest> Requests() const;
  QStringList Lines(const QString& aPrefix = QString()) const;
  void ClearRequests();

  // The next request whose line contains aLinePart answers aStatus (once).
  void FailNext(const QString& aLinePart, int aStatus);
  // The next requests whose line contains aLinePart get these answers, one each, in order.
  void QueueReplies(const QString& aLinePart, const QList<TMockReply>& aReplies);
  // The queued answers not given yet are dropped: the service answers as usual again.
  void DropQueuedReplies();
  // The next request whose line contains aLinePart is carried out as usual, then gets aReply instead of its
  // answer (once): a CloseBeforeAnswer reply loses the answer, a "not found" is what the same request sent again
  // would get.
  void ActThenAnswer(const QString& aLinePart, const TMockReply& aReply);
  // Requests whose line contains aLinePart get 503 with aRetryAfter as their Retry-After header until aUntil (a
  // maintenance window announced as the services do: RFC 9110 section 10.2.3 allows seconds or an HTTP date).
  void UnavailableUntil(const QString& aLinePart, const QDateTime& aUntil, const QByteArray& aRetryAfter);
  // The HTTP date forms of a moment (RFC 9110 section 5.6.7): IMF-fixdate, rfc850-date and asctime-date.
  enum class THttpDateForm { ImfFixdate, Rfc850, Asctime };
  static QByteArray HttpDate(const QDateTime& aWhen, THttpDateForm aForm);
  // Once the next request whose line contains aLinePart has been carried out, aThen runs on the server thread
  // with the lock held (once): what another client or the service itself does right after it.
  void AfterNext(const QString& aLinePart, std::function<void()> aThen);
  // The consent page answers error=access_denied (the user said no).
  void DenyConsent(bool aDeny);
  // When set, the token step refuses another client id (401 invalid_client) or secret, as the providers do
  // (https://www.rfc-editor.org/rfc/rfc6749#section-5.2).
  QString ClientId, ClientSecret;
  // When set, the authorize page serves only this redirect address (Dropbox matches the registered one exactly,
  // port and all); another gets the provider's error page and no redirect.
  QString RegisteredRedirect;
  // The codes the consent page issues: real Google codes begin with "4/" and may hold "+", "/" and "=".
  QString CodePattern = QStringLiteral("4/0Ab+c%1/d==");
  // The state the authorize page sends back differs from the one asked for.
  void SetWrongState(bool aWrong);
  // The access token handed out so far stops working (the next API call gets 401).
  void ExpireToken();
  // The refresh token is refused from now on.
  void RefuseRefresh(bool aRefuse);
  QString CurrentAccessToken() const;
  // The lifetime the token endpoint gives its access tokens, in seconds.
  int ExpiresIn = 3600;
  int TokenRequests() const;
  // How many requests were answered 401 so far.
  int UnauthorizedAnswers() const;
  int PkceChecksPassed() const;

 protected:
  // The service's own requests (under the API, content and web paths); called on the server thread with the
  // lock held.
  virtual TMockReply Serve(const TMockRequest& aRequest) = 0;
  // Paths of the two OAuth endpoints.
  virtual QString AuthorizePath() const = 0;
  virtual QString TokenPath() const = 0;
  bool Authorized(const TMockRequest& aRequest) const;

  mutable std::recursive_mutex fLock;

 private:
  friend class MockHttpServer;
  TMockReply Handle(const TMockRequest& aRequest);
  TMockReply Authorize(const TMockRequest& aRequest);
  TMockReply Token(const TMockRequest& aRequest);

  QThread fThread;
  QObject* fServer = nullptr;
  QUrl fBase;
  QList<TMockRequest> fRequests;
  QMap<QString, int> fFailNext;
  QList<QPair<QString, TMockReply>> fAfterActing;
  QList<QPair<QString, TMockReply>> fQueued;
  QList<QPair<QString, std::function<void()>>> fAfterHooks;
  QString fOutageLine;
  QDateTime fOutageUntil;
  QByteArray fOutageRetryAfter;
  bool fDenyConsent = false;
  QString fRedirect;
  bool fWrongState = false;
  bool fRefuseRefresh = false;
  QString fChallenge;
  QString fCode;
  QString fAccessToken;
  QString fRefreshToken;
  int fTokenSerial = 0;
  int fTokenRequests = 0;
  int fUnauthorized = 0;
  int fPkcePassed = 0;
};

// Google Drive (v2): folders and files by id, listed in pages of PageSize items.
class MockDriveServer : public MockCloudServer {
 public:
  // Reads the account from a JSON file (see tests/data/cloud/drive-account.json).
  explicit MockDriveServer(const QString& aAccountFile);
  // The largest page the service sends; a request's maxResults asks for fewer, 100 when missing (Drive v2
  // files.list, https://developers.google.com/drive/api/reference/rest/v2/files/list: pages of up to 1,000
  // items, continued by nextPageToken, which the last page lacks; a page may be short or empty before the end).
  int PageSize = 2;
  // How the service pages: as documented, or faulty (the same tokens again and again, or new ones for ever).
  enum class TPaging { Normal, Cycle, Endless };
  TPaging Paging = TPaging::Normal;
  // Changes one stored field of an item (the file changed at the service after a scan).
  void SetItemField(const QString& aId, const QString& aName, const QJsonValue& aValue);
  // Adds an item ({"id", "title", "parents": [ids], "folder", "md5Checksum", "fileSize", ...}).
  void AddItem(const QJsonObject& aItem);
  // The item is deleted for good at the service (another device emptied the trash): its id is not found.
  void RemoveItem(const QString& aId);
  // Builds an account of aFolders folders under the root, each holding aFilesPerFolder files, with one in
  // aDuplicateEvery files sharing its checksum with the one before it (benchmarks).
  static QJsonObject GeneratedAccount(int aFolders, int aFilesPerFolder, int aDuplicateEvery);
  explicit MockDriveServer(const QJsonObject& aAccount);
  // Content reads (alt=media, of an item's "content") answer the whole file and ignore Range.
  bool IgnoreRange = false;
  // The picture every thumbnail request gets; empty: a small red square.
  QByteArray Thumbnail;
  // The type icons of folders and files; empty: small blue and grey squares.
  QByteArray FolderIcon, FileIcon;
  // The account's item (folder or file) of that id, as the service would show it; empty when there is none.
  QJsonObject Item(const QString& aId) const;

 protected:
  // Every answer as the request's "fields" asks for it (a partial response).
  TMockReply Serve(const TMockRequest& aRequest) override;
  QString AuthorizePath() const override { return QStringLiteral("/o/oauth2/auth"); }
  QString TokenPath() const override { return QStringLiteral("/o/oauth2/token"); }

 private:
  TMockReply ServeWhole(const TMockRequest& aRequest);
  QJsonObject Shown(const QJsonObject& aItem) const;
  QString fRootId;
  void Load(const QJsonObject& aAccount);
  // The listing's matches of each kind (folders, files), made again after any change.
  QList<QJsonObject> fMatches[2];
  bool fMatchesValid = false;
  QString fMatchesQuery;
  QList<QJsonObject> fItems;  // folders and files, each with "id", "title", "parents", "folder" ...
};

// The test's browser: follows the sign-in page's redirect to the local listener (on the application thread).
void InstallTestBrowser();

// A small PNG (a coloured square) and a zip of named entries, made without a display.
QByteArray TinyPng(unsigned aRgb);
QByteArray MakeZip(const QList<QPair<QString, QByteArray>>& aEntries);

}  // namespace twinlark::test

// The Dropbox service has a file of its own.
#include "support/cloud/MockDropboxServer.h"
