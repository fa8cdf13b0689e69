#pragma once
// A small blocking REST client for the cloud plug-ins: one request object (base address, resource made of path
// segments, query parameters, JSON or form body, method) executed on the calling thread through that thread's
// own network access manager. The access token travels only in the Authorization header, never in an address;
// an address is only ever https, or http to a loopback host (the test servers). Certificates are verified.
#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>

namespace twinlark::cloud {

// https, or http to 127.0.0.1 / ::1 / localhost.
bool IsAllowedAddress(const QUrl& aUrl);
// The address as it may be logged: without its query and user information.
QString LoggableAddress(const QUrl& aUrl);
// base + "/" + each segment percent-encoded as one path segment ("/" inside a segment stays encoded); an empty
// address (refused when sent) when a segment is "." or "..", which no encoding keeps from being resolved.
QUrl AppendPathSegments(const QUrl& aBase, const QStringList& aSegments);
// The query of name/value pairs, each percent-encoded (so "&", "=" and "+" in a value survive).
QUrl WithQuery(const QUrl& aUrl, const QList<QPair<QString, QString>>& aParams);

struct TRestResponse {
  int Status = 0;            // HTTP status; 0 when no answer came
  QString StatusText;        // the reason phrase ("Forbidden")
  QString ErrorText;         // the transfer's error text, empty when none
  QByteArray Body;
  QByteArray ContentType;
  QByteArray RetryAfter;     // the Retry-After header, empty when none
  QUrl RedirectTo;           // the Location of a 3xx answer (never followed)
  bool TooLarge = false;     // the body passed the policy's cap and was dropped
  bool Cancelled = false;    // the cancel check stopped the transfer
  int Attempts = 0;          // sends made for this answer
  // The body as JSON when it is an object or array; undefined otherwise.
  QJsonValue Json() const;
  bool HasJson() const { return !Json().isUndefined(); }
  // A status of 200 to 299.
  bool IsSuccess() const { return Status >= 200 && Status < 300; }
  // The refusal may pass if asked again: 429, 5xx, and Drive's 403 whose reason is a rate limit.
  bool IsRetryable() const;
  // What went wrong, in words for the log and the user ("HTTP 503 Service Unavailable after 5 attempts",
  // "no answer: Connection refused", "answer is not JSON (text/html)", "redirect to http://other/", ...);
  // empty for a successful answer whose body is JSON.
  QString FailureText() const;
};

// Stops a blocking transfer when it answers true (polled about twenty times a second, also inside the waits
// between retries).
using TCancelCheck = std::function<bool()>;

// How the services' passing refusals are met: 429, 5xx and Drive's rate-limit 403 are sent again after the
// server's Retry-After or an exponential backoff, up to MaxAttempts sends in all; no single wait is longer than
// MaxDelayMs. An answer body larger than MaxAnswerBytes is refused. Process-wide and settable, so tests run in
// milliseconds.
struct TRetryPolicy {
  int MaxAttempts = 5;
  int BaseDelayMs = 1000;
  int MaxDelayMs = 32000;
  std::int64_t MaxAnswerBytes = 64 * 1024 * 1024;
};
TRetryPolicy RetryPolicy();
void SetRetryPolicy(const TRetryPolicy& aPolicy);

// An HTTP date (RFC 9110 section 5.6.7) in any of its three forms, always GMT: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), rfc850-date ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime-date
// ("Sun Nov  6 08:49:37 1994"); invalid for anything else.
QDateTime ParseHttpDate(const QByteArray& aText);
// The wait before send number aAttempt + 1 (aAttempt counts from 1): the Retry-After header's seconds or date
// when the answer has one, else BaseDelayMs * 2^(aAttempt-1); never more than MaxDelayMs.
int RetryDelayMs(const QByteArray& aRetryAfter, int aAttempt, const TRetryPolicy& aPolicy);
// Waits aMs milliseconds; false (at once) when the cancel check answers true meanwhile.
bool CancellableWait(int aMs, const TCancelCheck& aCancel);

// Guards a paged listing: Accept answers false when a page token comes back that was seen before (a cycle such
// as A, B, A) or the listing passes MaxPages pages; Failure() then says which.
class TPageTokenGuard {
 public:
  explicit TPageTokenGuard(int aMaxPages = 1000000) : fMaxPages(aMaxPages) {}
  bool Accept(const QString& aToken);
  QString Failure() const { return fFailure; }
  void Reset();

 private:
  int fMaxPages;
  int fPages = 0;
  QSet<QString> fSeen;
  QString fFailure;
};

class TRestSession {
 public:
  explicit TRestSession(QUrl aBaseUrl = {});

  // Back to the defaults: GET, no resource, no parameters, no body; the base address, the token source, the
  // handlers and the state tag stay.
  void Reset();
  void ClearBodyAndParams();

  void SetBaseUrl(const QUrl& aBase) { fBase = aBase; }
  const QUrl& BaseUrl() const { return fBase; }
  void SetMethod(const QByteArray& aMethod) { fMethod = aMethod; }
  void SetResource(const QStringList& aSegments) { fSegments = aSegments; }
  void AddParam(const QString& aName, const QString& aValue) { fParams.append({aName, aValue}); }
  void SetJsonBody(const QJsonValue& aBody);
  void SetFormBody(const QList<QPair<QString, QString>>& aFields);
  // The full address of the request as it stands (base, resource, parameters).
  QUrl FullUrl() const;

  // The token sent as "Authorization: Bearer"; asked before every execution. Empty: no header.
  std::function<QString()> TokenSource;
  // Called on a 401 answer; when it answers true (a new token is at hand) the request is sent once more.
  std::function<bool()> OnUnauthorized;
  // Called with every answer that came back with a status below 400.
  std::function<void(const TRestResponse&)> OnAfterExecute;
  // Called with every answer whose status is 400 or above (after the retry of a 401).
  std::function<void(const TRestResponse&)> OnProtocolError;
  TCancelCheck CancelCheck;
  int TimeoutMs = 60000;
  // Sends at most this many times in all; 0: as the retry policy says.
  int MaxAttempts = 0;

  // The state tag of the running request chain.
  std::atomic<int> Tag{0};

  // Sends the request and waits for the answer, sending it again after a passing refusal (TRetryPolicy).
  // False when no HTTP answer came (refused address, no connection, timeout, cancel, a body over the cap); the
  // failure is logged as "Execute Request: " + message. An answer outside 200..299 (a redirect too) goes to
  // OnProtocolError, the others to OnAfterExecute.
  bool Execute();
  const TRestResponse& Response() const { return fResponse; }

 private:
  bool ExecuteOnce(bool& aUnauthorized);

  QUrl fBase;
  QByteArray fMethod = "GET";
  QStringList fSegments;
  QList<QPair<QString, QString>> fParams;
  QByteArray fBody;
  QByteArray fBodyType;
  TRestResponse fResponse;
};

// A plain GET of a content address with the bearer token (may be empty).
struct TDownloadOptions {
  // Bytes kept at most. With StopAtLimit the transfer ends there and the bytes so far are the answer (a prefix
  // read); without it an answer longer than the limit is refused.
  std::int64_t Limit = 10 * 1024 * 1024;
  bool StopAtLimit = false;
  // Asks the server for bytes RangeStart .. RangeStart+Limit-1 only. A range that does not start at 0 must come
  // back as a range (206): a server that ignored it would hand back the file's start instead.
  bool RangeRequest = false;
  std::int64_t RangeStart = 0;
  // Further request headers (a service's argument header).
  QList<QPair<QByteArray, QByteArray>> Headers;
  QString Token;
  // Called once when the service answers 401 with the token that was refused: a new token sends the request
  // once more, an empty one ends it.
  std::function<QString(const QString& aRefusedToken)> RenewToken;
  // The file's size as listed, -1 when unknown. Only the file's own bytes are an answer: a 200 (which carries the
  // whole file, also when a range was asked for) must bring exactly this many bytes once decoded, a 206 the
  // range asked for of a file of this length; the length headers do not decide (decoding drops them, and chunked,
  // close-delimited and HTTP/2 answers need none).
  std::int64_t ExpectedSize = -1;
  // Sends at most this many times in all after passing refusals; 0: as the retry policy says.
  int MaxAttempts = 0;
  TCancelCheck CancelCheck;
  int TimeoutMs = 60000;
  // With ExpectedSize known: a 200 carrying the whole file (the answer to a request without a range, or to a range
  // from byte 0 that the server ignored, RFC 9110 section 14.2) is taken as the file, handed here in blocks of
  // Limit bytes (the last one shorter) as they arrive, so no more than one block is held. The blocks count only
  // when the answer is Ok with WholeFile set: a file that turns out longer or shorter than listed is refused.
  std::function<void(const QByteArray& aBlock)> WholeFileBlocks;
};

// What a content download brought.
struct TDownloadAnswer {
  QByteArray Body;        // the content; empty after any failure
  bool Ok = false;
  int Status = 0;         // the last HTTP status; 0 when no answer came
  QString StatusText;     // its reason phrase
  QString Failure;        // why nothing usable came, in words for the log and the user; empty when Ok
  QByteArray ApiResult;   // the "Dropbox-API-Result" header, empty when none
  QByteArray ContentType;
  bool Cancelled = false;
  // The whole file came (a 200) and went block by block to WholeFileBlocks; Body is empty.
  bool WholeFile = false;
  // A 5xx or 429 that was still refused after the last send.
  bool ServerRefused() const { return Status == 429 || (Status >= 500 && Status <= 599); }
};
TDownloadAnswer HttpDownloadAnswer(const QUrl& aUrl, const TDownloadOptions& aOptions, const QString& aLogPrefix);
// The body, empty after any failure (which is logged with aLogPrefix and the address without its query).
QByteArray HttpDownload(const QUrl& aUrl, const TDownloadOptions& aOptions, const QString& aLogPrefix);

inline constexpr std::int64_t ImageDownloadLimit = 10 * 1024 * 1024;
inline constexpr std::int64_t ZipDownloadLimit = 20 * 1024 * 1024;
inline constexpr std::int64_t ZipEntryLimit = 1024 * 1024;

}  // namespace twinlark::cloud
