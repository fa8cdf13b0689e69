#include "plugins/cloud/zuqRestSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadStorage>
#include <QTimeZone>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>

#include "core/zuqScanLog.h"

namespace twinlark::cloud {

namespace {

// One manager per thread: a manager serves only the thread it lives in, and the scan thread, the listing
// callers and the user-interface thread all send requests. Freed when its thread ends (for the main thread,
// with the application object).
QThreadStorage<QNetworkAccessManager*>& Managers() {
  static QThreadStorage<QNetworkAccessManager*> M;
  return M;
}

// The application thread's manager goes with the application object: its HTTP thread is stopped and its
// connections closed in order, not torn down half-way while the process exits.
void ReleaseAppThreadManager() { Managers().setLocalData(nullptr); }

QNetworkAccessManager& ThreadManager() {
  if (!Managers().hasLocalData() || !Managers().localData()) {
    Managers().setLocalData(new QNetworkAccessManager);
    const QCoreApplication* App = QCoreApplication::instance();
    if (App && App->thread() == QThread::currentThread()) qAddPostRoutine(&ReleaseAppThreadManager);
  }
  return *Managers().localData();
}

bool IsLoopbackHost(const QString& aHost) {
  if (aHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress A(aHost);
  return !A.isNull() && A.isLoopback();
}

// Runs the reply to its end on this thread. Polls the cancel check; user input waits, so a request sent from
// the user-interface thread cannot start a second one under it.
void WaitForReply(QNetworkReply* aReply, const TCancelCheck& aCancel, int aTimeoutMs,
                  const std::function<bool(QNetworkReply*)>& aOnData = {}) {
  QEventLoop Loop;
  QObject::connect(aReply, &QNetworkReply::finished, &Loop, &QEventLoop::quit);
  if (aOnData)
    QObject::connect(aReply, &QIODevice::readyRead, &Loop, [aReply, aOnData] {
      if (!aOnData(aReply)) aReply->abort();
    });
  QTimer Poll;
  Poll.setInterval(50);
  QObject::connect(&Poll, &QTimer::timeout, &Loop, [aReply, &aCancel] {
    if (aCancel && aCancel()) aReply->abort();
  });
  Poll.start();
  QTimer Limit;
  Limit.setSingleShot(true);
  QObject::connect(&Limit, &QTimer::timeout, &Loop, [aReply] { aReply->abort(); });
  // A reply that failed is waited for no longer than a moment: with a read buffer set, the network layer reports an
  // encoded answer past its decoding bound (a compression bomb) as failed but never finishes it, and the wait
  // would last the transfer's whole time limit.
  QTimer AfterError;
  AfterError.setSingleShot(true);
  QObject::connect(&AfterError, &QTimer::timeout, &Loop, &QEventLoop::quit);
  QObject::connect(aReply, &QNetworkReply::errorOccurred, &Loop, [&AfterError] { AfterError.start(200); });
  if (aTimeoutMs > 0) Limit.start(aTimeoutMs);
  if (!aReply->isFinished()) Loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Bounds what the network layer reads ahead of its reader. The bound reaches the HTTP thread's reply only once
// that reply exists, which for a request with a body (sent after its body is taken up) is later than the call that
// makes it: set before, it is dropped and the HTTP thread reads the whole answer into memory as fast as it comes.
// It is set again once the request is under way, and once more when the answer's head is in.
void BoundReadBuffer(QNetworkReply* aReply, qint64 aBytes) {
  aReply->setReadBufferSize(aBytes);
  const auto Again = [aReply, aBytes] { aReply->setReadBufferSize(aBytes); };
  QMetaObject::invokeMethod(aReply, Again, Qt::QueuedConnection);  // dropped with the reply if it goes first
  QObject::connect(aReply, &QNetworkReply::requestSent, aReply, Again);
  QObject::connect(aReply, &QNetworkReply::metaDataChanged, aReply, Again);
}

QNetworkRequest MakeRequest(const QUrl& aUrl, const QString& aToken, int aTimeoutMs) {
  QNetworkRequest R(aUrl);
  // Redirects are not followed: an answer must come from the address we chose.
  R.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (aTimeoutMs > 0) R.setTransferTimeout(aTimeoutMs);
  if (!aToken.isEmpty()) R.setRawHeader("Authorization", "Bearer " + aToken.toUtf8());
  return R;
}

std::mutex PolicyLock;
TRetryPolicy& PolicySlot() {
  static TRetryPolicy P;
  return P;
}

}  // namespace

TRetryPolicy RetryPolicy() {
  std::lock_guard<std::mutex> G(PolicyLock);
  return PolicySlot();
}

void SetRetryPolicy(const TRetryPolicy& aPolicy) {
  std::lock_guard<std::mutex> G(PolicyLock);
  PolicySlot() = aPolicy;
}

QDateTime ParseHttpDate(const QByteArray& aText) {
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* const Days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const LongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  const auto InList = [](const QByteArray& aWord, const char* const* aList, int aCount) {
    for (int K = 0; K < aCount; ++K)
      if (aWord == aList[K]) return K;
    return -1;
  };
  // Digits only, exactly aWidth of them (0: one or two).
  const auto Number = [](const QByteArray& aDigits, int aWidth, int& aValue) {
    if (aWidth ? aDigits.size() != aWidth : (aDigits.isEmpty() || aDigits.size() > 2)) return false;
    for (char C : aDigits)
      if (C < '0' || C > '9') return false;
    aValue = aDigits.toInt();
    return true;
  };
  const auto Clock = [&Number](const QByteArray& aText, QTime& aTime) {
    const QList<QByteArray> P = aText.split(':');
    int H = 0, M = 0, S = 0;
    if (P.size() != 3 || !Number(P[0], 2, H) || !Number(P[1], 2, M) || !Number(P[2], 2, S)) return false;
    aTime = QTime(H, M, S);
    return aTime.isValid();
  };
  const QList<QByteArray> W = aText.trimmed().split(' ');
  int Day = 0, Month = -1, Year = 0;
  QTime Time;
  if (W.size() == 6 && W[0].endsWith(',') && W[5] == "GMT") {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    if (InList(W[0].chopped(1), Days, 7) < 0 || !Number(W[1], 2, Day) || !Number(W[3], 4, Year) || !Clock(W[4], Time))
      return {};
    Month = InList(W[2], Months, 12);
  } else if (W.size() == 4 && W[0].endsWith(',') && W[3] == "GMT") {
    // rfc850-date: "Sunday, 06-Nov-94 08:49:37 GMT". A two-digit year more than 50 years ahead is the last past
    // year that ends in those digits (RFC 9110 section 5.6.7).
    const QList<QByteArray> D = W[1].split('-');
    int YY = 0;
    if (InList(W[0].chopped(1), LongDays, 7) < 0 || D.size() != 3 || !Number(D[0], 2, Day) || !Number(D[2], 2, YY) ||
        !Clock(W[2], Time))
      return {};
    Month = InList(D[1], Months, 12);
    const int ThisYear = QDateTime::currentDateTimeUtc().date().year();
    Year = ThisYear - ThisYear % 100 + YY;
    if (Year > ThisYear + 50) Year -= 100;
  } else {
    // asctime-date: "Sun Nov  6 08:49:37 1994" (a one-digit day after two blanks), in GMT.
    QList<QByteArray> A;
    for (const QByteArray& Part : W)
      if (!Part.isEmpty()) A << Part;
    if (A.size() != 5 || InList(A[0], Days, 7) < 0 || !Number(A[2], 0, Day) || !Clock(A[3], Time) ||
        !Number(A[4], 4, Year))
      return {};
    Month = InList(A[1], Months, 12);
  }
  if (Month < 0) return {};
  const QDate Date(Year, Month + 1, Day);
  if (!Date.isValid()) return {};
  return QDateTime(Date, Time, QTimeZone::utc());
}

int RetryDelayMs(const QByteArray& aRetryAfter, int aAttempt, const TRetryPolicy& aPolicy) {
  const qint64 Cap = std::max(0, aPolicy.MaxDelayMs);
  const int Shift = std::clamp(aAttempt - 1, 0, 30);
  const qint64 Backoff = std::min(Cap, static_cast<qint64>(std::max(0, aPolicy.BaseDelayMs)) << Shift);
  const QByteArray After = aRetryAfter.trimmed();
  if (!After.isEmpty()) {
    // delay-seconds is 1*DIGIT, as long as the sender likes: a value past the cap waits the cap (and is never
    // multiplied out of range). One shorter than the back-off ("0" from a proxy in trouble) would send every
    // attempt at once into the same outage: the normal back-off holds, as for a date already past.
    if (std::all_of(After.begin(), After.end(), [](char C) { return C >= '0' && C <= '9'; })) {
      qsizetype First = 0;
      while (First + 1 < After.size() && After[First] == '0') ++First;
      const QByteArray Significant = After.mid(First);
      if (Significant.size() > 12) return static_cast<int>(Cap);
      return static_cast<int>(std::max(Backoff, std::min(Cap, Significant.toLongLong() * 1000)));
    }
    // The other form the header may take: an HTTP date. One already past asks for no wait of its own, which is
    // no reason to send at once: the normal back-off holds.
    const QDateTime When = ParseHttpDate(After);
    if (When.isValid()) {
      const qint64 Ms = QDateTime::currentDateTimeUtc().msecsTo(When);
      return static_cast<int>(Ms <= 0 ? Backoff : std::min(Cap, Ms));
    }
  }
  return static_cast<int>(Backoff);
}

// Waits in an event loop, as a reply is waited for: a wait on the window's thread (a folder picker's listing, an
// action) keeps the window drawn instead of freezing it for the length of a Retry-After.
bool CancellableWait(int aMs, const TCancelCheck& aCancel) {
  if (aCancel && aCancel()) return false;
  if (aMs <= 0) return true;
  QEventLoop Loop;
  bool Stopped = false;
  QTimer End;
  End.setSingleShot(true);
  // Not a moment before the service asked: a coarse timer may end a wait of seconds tens of milliseconds early.
  End.setTimerType(Qt::PreciseTimer);
  QObject::connect(&End, &QTimer::timeout, &Loop, &QEventLoop::quit);
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, &Loop, [&] {
    if (aCancel && aCancel()) {
      Stopped = true;
      Loop.quit();
    }
  });
  End.start(aMs);
  Poll.start(20);
  Loop.exec(QEventLoop::ExcludeUserInputEvents);
  return !Stopped;
}

bool TPageTokenGuard::Accept(const QString& aToken) {
  if (!fFailure.isEmpty()) return false;
  if (++fPages > fMaxPages) {
    fFailure = QStringLiteral("the listing passed %1 pages").arg(fMaxPages);
    return false;
  }
  if (aToken.isEmpty()) return true;
  if (fSeen.contains(aToken)) {
    fFailure = QStringLiteral("the service sent a page token it had sent before (a cycle)");
    return false;
  }
  fSeen.insert(aToken);
  return true;
}

void TPageTokenGuard::Reset() {
  fPages = 0;
  fSeen.clear();
  fFailure.clear();
}

bool IsAllowedAddress(const QUrl& aUrl) {
  if (!aUrl.isValid() || aUrl.host().isEmpty()) return false;
  const QString Scheme = aUrl.scheme().toLower();
  if (Scheme == QLatin1String("https")) return true;
  return Scheme == QLatin1String("http") && IsLoopbackHost(aUrl.host());
}

QString LoggableAddress(const QUrl& aUrl) {
  return aUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

QUrl AppendPathSegments(const QUrl& aBase, const QStringList& aSegments) {
  QUrl U = aBase;
  QString Path = aBase.path(QUrl::FullyEncoded);
  for (const QString& S : aSegments) {
    if (!Path.endsWith(QLatin1Char('/'))) Path += QLatin1Char('/');
    // A segment of dots alone would be resolved away on the way ("files/.." is the API's root, and "%2E%2E"
    // counts as ".." there too): such an address is never made.
    if (S == QLatin1String(".") || S == QLatin1String("..")) return QUrl();
    Path += QString::fromLatin1(QUrl::toPercentEncoding(S));
  }
  U.setPath(Path, QUrl::StrictMode);
  return U;
}

QUrl WithQuery(const QUrl& aUrl, const QList<QPair<QString, QString>>& aParams) {
  QUrl U = aUrl;
  if (aParams.isEmpty()) return U;
  QStringList Parts;
  for (const auto& [Name, Value] : aParams)
    Parts << QString::fromLatin1(QUrl::toPercentEncoding(Name)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(Value));
  U.setQuery(Parts.join(QLatin1Char('&')), QUrl::StrictMode);
  return U;
}

QJsonValue TRestResponse::Json() const {
  QJsonParseError Error{};
  const QJsonDocument D = QJsonDocument::fromJson(Body, &Error);
  if (Error.error != QJsonParseError::NoError) return QJsonValue(QJsonValue::Undefined);
  if (D.isObject()) return D.object();
  if (D.isArray()) return D.array();
  return QJsonValue(QJsonValue::Undefined);
}

bool TRestResponse::IsRetryable() const {
  if (Status == 429 || (Status >= 500 && Status <= 599)) return true;
  if (Status != 403) return false;
  // Drive tells a rate limit from a real refusal by the reason of its error.
  const QJsonObject Error = Json().toObject().value(QStringLiteral("error")).toObject();
  for (const QJsonValue& E : Error.value(QStringLiteral("errors")).toArray()) {
    const QString Reason = E.toObject().value(QStringLiteral("reason")).toString();
    if (Reason == QLatin1String("rateLimitExceeded") || Reason == QLatin1String("userRateLimitExceeded")) return true;
  }
  return false;
}

QString TRestResponse::FailureText() const {
  if (Cancelled) return QStringLiteral("cancelled");
  if (TooLarge) return QStringLiteral("answer larger than %1 bytes").arg(RetryPolicy().MaxAnswerBytes);
  if (Status == 0) return QStringLiteral("no answer: ") + (ErrorText.isEmpty() ? QStringLiteral("unknown error") : ErrorText);
  if (Status >= 300 && Status < 400)
    return QStringLiteral("HTTP %1 redirect to %2 (not followed)").arg(Status).arg(LoggableAddress(RedirectTo));
  if (!IsSuccess()) {
    QString T = QStringLiteral("HTTP %1").arg(Status);
    if (!StatusText.isEmpty()) T += QLatin1Char(' ') + StatusText;
    // The services name the cause in their JSON error body ({"error": "invalid_grant"} or
    // {"error": {"message": ...}}).
    const QJsonObject O = Json().toObject();
    const QJsonValue E = O.value(QStringLiteral("error"));
    QString Detail = E.isObject() ? E.toObject().value(QStringLiteral("message")).toString() : E.toString();
    const QString Description = O.value(QStringLiteral("error_description")).toString();
    if (!Description.isEmpty()) Detail += (Detail.isEmpty() ? QString() : QStringLiteral(": ")) + Description;
    if (!Detail.isEmpty()) T += QStringLiteral(" (") + Detail.left(300) + QLatin1Char(')');
    if (Attempts > 1) T += QStringLiteral(" after %1 attempts").arg(Attempts);
    return T;
  }
  if (!HasJson()) {
    const QString Type = ContentType.isEmpty() ? QStringLiteral("no content type") : QString::fromLatin1(ContentType);
    return Body.isEmpty() ? QStringLiteral("empty answer") : QStringLiteral("answer is not JSON (%1)").arg(Type);
  }
  return {};
}

TRestSession::TRestSession(QUrl aBaseUrl) : fBase(std::move(aBaseUrl)) {}

void TRestSession::Reset() {
  fMethod = "GET";
  fSegments.clear();
  ClearBodyAndParams();
  fResponse = {};
}

void TRestSession::ClearBodyAndParams() {
  fParams.clear();
  fBody.clear();
  fBodyType.clear();
}

void TRestSession::SetJsonBody(const QJsonValue& aBody) {
  fBody = aBody.isArray() ? QJsonDocument(aBody.toArray()).toJson(QJsonDocument::Compact)
                          : QJsonDocument(aBody.toObject()).toJson(QJsonDocument::Compact);
  fBodyType = "application/json";
}

void TRestSession::SetFormBody(const QList<QPair<QString, QString>>& aFields) {
  QUrl Tmp = WithQuery(QUrl(QStringLiteral("http://x/")), aFields);
  fBody = Tmp.query(QUrl::FullyEncoded).toLatin1();
  fBodyType = "application/x-www-form-urlencoded";
}

QUrl TRestSession::FullUrl() const { return WithQuery(AppendPathSegments(fBase, fSegments), fParams); }

bool TRestSession::Execute() {
  const TRetryPolicy Policy = RetryPolicy();
  bool Unauthorized = false;
  bool Renewed = false;
  int Attempt = 0;
  for (;;) {
    ++Attempt;
    if (!ExecuteOnce(Unauthorized)) return false;
    fResponse.Attempts = Attempt;
    // One new token per request: a second 401 is the service's answer.
    if (Unauthorized && !Renewed && OnUnauthorized) {
      Renewed = true;
      if (OnUnauthorized()) {
        --Attempt;
        continue;
      }
    }
    if (!fResponse.IsRetryable() || Attempt >= (MaxAttempts > 0 ? MaxAttempts : Policy.MaxAttempts)) break;
    const int Delay = RetryDelayMs(fResponse.RetryAfter, Attempt, Policy);
    GetLogger().WriteLog(QStringLiteral("Execute Request: HTTP %1, sent again in %2 ms (%3)")
                             .arg(fResponse.Status)
                             .arg(Delay)
                             .arg(LoggableAddress(FullUrl())),
                         lsvWarning);
    if (!CancellableWait(Delay, CancelCheck)) {
      fResponse.Cancelled = true;
      GetLogger().WriteLog(QStringLiteral("Execute Request: cancelled (%1)").arg(LoggableAddress(FullUrl())), lsvError);
      return false;
    }
  }
  if (!fResponse.IsSuccess()) {
    if (OnProtocolError) OnProtocolError(fResponse);
  } else if (OnAfterExecute) {
    OnAfterExecute(fResponse);
  }
  return true;
}

namespace {
// What the network layer may hold of an answer not yet gathered.
constexpr qint64 AnswerReadBuffer = 1024 * 1024;
}  // namespace

bool TRestSession::ExecuteOnce(bool& aUnauthorized) {
  aUnauthorized = false;
  fResponse = {};
  const QUrl Url = FullUrl();
  if (!IsAllowedAddress(Url)) {
    GetLogger().WriteLog(QStringLiteral("Execute Request: refused address ") + LoggableAddress(Url), lsvError);
    return false;
  }
  QNetworkRequest R = MakeRequest(Url, TokenSource ? TokenSource() : QString(), TimeoutMs);
  if (!fBodyType.isEmpty()) R.setHeader(QNetworkRequest::ContentTypeHeader, fBodyType);
  QNetworkReply* Reply = ThreadManager().sendCustomRequest(R, fMethod, fBody);
  BoundReadBuffer(Reply, AnswerReadBuffer);
  const std::int64_t Cap = RetryPolicy().MaxAnswerBytes;
  QByteArray Body;
  bool TooLarge = false;
  // The body is gathered as it comes, so an endless or huge answer costs no more than the cap.
  const auto OnData = [&](QNetworkReply* Rp) {
    // Never more than one byte past the cap at a time: a compressed answer is decoded as it is read, and one
    // read of all that is there would decode it whole.
    Body += Cap > 0 ? Rp->read(Cap - Body.size() + 1) : Rp->readAll();
    if (Cap > 0 && Body.size() > Cap) {
      TooLarge = true;
      Body.clear();
      return false;
    }
    return true;
  };
  bool CancelSeen = false;
  const TCancelCheck Cancel = [this, &CancelSeen] {
    if (CancelCheck && CancelCheck()) CancelSeen = true;
    return CancelSeen;
  };
  WaitForReply(Reply, Cancel, TimeoutMs, OnData);
  if (!TooLarge && Reply->bytesAvailable() > 0) OnData(Reply);
  fResponse.Status = TooLarge || CancelSeen ? 0 : Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  fResponse.StatusText = Reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  fResponse.Body = Body;
  fResponse.TooLarge = TooLarge;
  fResponse.Cancelled = CancelSeen;
  fResponse.ContentType = Reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  fResponse.RetryAfter = Reply->rawHeader("Retry-After");
  if (fResponse.Status >= 300 && fResponse.Status < 400)
    fResponse.RedirectTo = Url.resolved(Reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
  if (Reply->error() != QNetworkReply::NoError) fResponse.ErrorText = Reply->errorString();
  delete Reply;  // at once: the request and its TLS settings are not left for a loop that may never run again
  if (fResponse.Status == 0) {
    if (TooLarge || CancelSeen) {
      GetLogger().WriteLog(
          QStringLiteral("Execute Request: %1 (%2)").arg(fResponse.FailureText(), LoggableAddress(Url)), lsvError);
      return false;
    }
    GetLogger().WriteLog(QStringLiteral("Execute Request: %1 (%2)").arg(fResponse.ErrorText, LoggableAddress(Url)),
                         lsvError);
    return false;
  }
  aUnauthorized = fResponse.Status == 401;
  return true;
}

namespace {
// The most of a refusal's body that is read (and dropped) before its transfer is cut.
constexpr qint64 ErrorBodyLimit = 1024 * 1024;
}  // namespace

TDownloadAnswer HttpDownloadAnswer(const QUrl& aUrl, const TDownloadOptions& aOptions, const QString& aLogPrefix) {
  TDownloadAnswer A;
  const auto Fail = [&](const QString& Message) {
    A.Body.clear();
    A.Ok = false;
    A.Failure = Message;
    GetLogger().WriteLog(
        QStringLiteral("%1\"%2\" %3").arg(aLogPrefix, LoggableAddress(aUrl), Message), lsvError);
    return A;
  };
  if (!IsAllowedAddress(aUrl)) return Fail(QStringLiteral("refused address"));
  QString Token = aOptions.Token;
  QNetworkRequest R = MakeRequest(aUrl, Token, aOptions.TimeoutMs);
  if (aOptions.RangeRequest && aOptions.Limit > 0)
    R.setRawHeader("Range", "bytes=" + QByteArray::number(aOptions.RangeStart) + '-' +
                                QByteArray::number(aOptions.RangeStart + aOptions.Limit - 1));
  for (const auto& [Name, Value] : aOptions.Headers) R.setRawHeader(Name, Value);
  const TRetryPolicy Policy = RetryPolicy();
  const int MaxAttempts = aOptions.MaxAttempts > 0 ? aOptions.MaxAttempts : Policy.MaxAttempts;
  QByteArray Data;
  bool TooLong = false, Enough = false, Over = false, WholeForPart = false, Renewed = false, Whole = false;
  // Bytes of the content that arrived, after any decoding (gzip): a file of known size is judged by these alone,
  // as the Content-Length header is gone after decoding and optional in chunked, close-delimited and HTTP/2
  // answers.
  qint64 Received = 0;
  int Status = 0;
  QNetworkReply::NetworkError Error = QNetworkReply::NoError;
  QString ErrorText;
  QByteArray ContentRange;
  qint64 ContentLength = -1;
  const std::int64_t Expected = aOptions.ExpectedSize;
  // What a content answer of a file of known size must hold, by its status: a 200 the whole file, a 206 the
  // range asked for (or what is left of the file from its start).
  const auto Bound = [&](int St) -> qint64 {
    if (St == 206) return std::max<qint64>(0, std::min<qint64>(aOptions.Limit, Expected - aOptions.RangeStart));
    return Expected;
  };
  // A whole file in place of a range is read block by block under the ranged reads' own bound: the network layer
  // holds at most this much unread (its HTTP/2 path does not keep to such a bound, so those reads use HTTP/1.1).
  if (aOptions.WholeFileBlocks) R.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  const qint64 ReadBuffer = std::clamp<qint64>(aOptions.Limit, 64 * 1024, 1024 * 1024);
  for (int Attempt = 1;; ++Attempt) {
    QNetworkReply* Reply = ThreadManager().get(R);
    Reply->setReadBufferSize(ReadBuffer);
    Data.clear();
    TooLong = Enough = Over = WholeForPart = Whole = false;
    Received = 0;
    // The body is gathered as it arrives, so a server that ignores Range still costs no more than the limit.
    // A refusal's body is no content: it is read and dropped, never cut off (the reply has failed already, and
    // aborting it again would be a second failure of the same reply).
    qint64 Dropped = 0;
    const auto OnData = [&](QNetworkReply* Rp) {
      const int St = Rp->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (St && (St < 200 || St >= 300)) {
        Dropped += Rp->readAll().size();
        return Dropped <= ErrorBodyLimit;
      }
      // The whole file, taken block by block: one byte past its listed size and it is not this file.
      if (St == 200 && Expected >= 0 && aOptions.WholeFileBlocks && aOptions.RangeStart == 0 && aOptions.Limit > 0) {
        Whole = true;
        while (Rp->bytesAvailable() > 0) {
          const QByteArray Chunk = Rp->read(std::min<qint64>(aOptions.Limit - Data.size(), Expected - Received + 1));
          if (Chunk.isEmpty()) break;
          Received += Chunk.size();
          if (Received > Expected) {
            Over = true;
            return false;
          }
          Data += Chunk;
          if (Data.size() >= aOptions.Limit) {
            aOptions.WholeFileBlocks(Data);
            Data.clear();
          }
        }
        return true;
      }
      if (Expected >= 0) {
        // Every byte is counted up to one past what the answer must hold; only the part asked for is kept.
        const qint64 Must = Bound(St);
        const qint64 Keep = aOptions.StopAtLimit ? std::min<qint64>(aOptions.Limit, Must) : Must;
        // The whole of a file larger than the range asked for: its length can only be judged by reading all of
        // it, and the next range would meet the same server; it is refused at once.
        if (St == 200 && aOptions.RangeRequest && Keep < Must) {
          WholeForPart = true;
          return false;
        }
        if (!aOptions.StopAtLimit && Keep > aOptions.Limit) {
          TooLong = true;
          return false;
        }
        const QByteArray Chunk = Rp->read(Must - Received + 1);
        if (Data.size() < Keep) Data += Chunk.left(Keep - Data.size());
        Received += Chunk.size();
        if (Received > Must) Over = true;
        return !Over;
      }
      Data += Rp->read(aOptions.Limit - Data.size() + 1);
      if (Data.size() >= aOptions.Limit) {
        if (aOptions.StopAtLimit) {
          Data.truncate(aOptions.Limit);
          Enough = true;
        } else if (Data.size() > aOptions.Limit) {
          TooLong = true;
        }
        return !(Enough || TooLong);
      }
      return true;
    };
    bool CancelSeen = false;
    const TCancelCheck Cancel = [&] {
      if (aOptions.CancelCheck && aOptions.CancelCheck()) CancelSeen = true;
      return CancelSeen;
    };
    WaitForReply(Reply, Cancel, aOptions.TimeoutMs, OnData);
    if (!Enough && !TooLong && !Over && !WholeForPart && Reply->bytesAvailable() > 0) OnData(Reply);
    Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    A.StatusText = Reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    Error = Reply->error();
    ErrorText = Reply->errorString();
    ContentRange = Reply->rawHeader("Content-Range");
    bool LengthOk = false;
    ContentLength = Reply->rawHeader("Content-Length").trimmed().toLongLong(&LengthOk);
    if (!LengthOk) ContentLength = -1;
    A.ApiResult = Reply->rawHeader("Dropbox-API-Result");
    A.ContentType = Reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const QByteArray RetryAfter = Reply->rawHeader("Retry-After");
    delete Reply;
    A.Status = Status;
    if (CancelSeen) {
      A.Cancelled = true;
      return Fail(QStringLiteral("cancelled"));
    }
    // A token the service no longer takes is renewed once, as a listing's is.
    if (Status == 401 && !Renewed && aOptions.RenewToken) {
      Renewed = true;
      const QString Fresh = aOptions.RenewToken(Token);
      if (!Fresh.isEmpty()) {
        Token = Fresh;
        R.setRawHeader("Authorization", "Bearer " + Token.toUtf8());
        --Attempt;
        continue;
      }
    }
    // A passing refusal is asked again, as every other request of the services is.
    const bool Passing = Status == 429 || (Status >= 500 && Status <= 599);
    if (!Passing || Attempt >= MaxAttempts) break;
    const int Delay = RetryDelayMs(RetryAfter, Attempt, Policy);
    GetLogger().WriteLog(QStringLiteral("%1\"%2\" HTTP %3, asked again in %4 ms")
                             .arg(aLogPrefix, LoggableAddress(aUrl))
                             .arg(Status)
                             .arg(Delay),
                         lsvWarning);
    if (!CancellableWait(Delay, aOptions.CancelCheck)) {
      A.Cancelled = true;
      return Fail(QStringLiteral("cancelled"));
    }
  }
  // Only the content's own bytes are an answer: an error page, however many bytes it has, is none.
  if (Status < 200 || Status >= 300) {
    if (!Status) return Fail(ErrorText);
    QString T = QStringLiteral("HTTP %1").arg(Status);
    if (!A.StatusText.isEmpty()) T += QLatin1Char(' ') + A.StatusText;
    return Fail(T);
  }
  if (Whole) {
    // The whole file in place of a range: its listed size decides, nothing else.
    if (Over)
      return Fail(ContentLength > Expected
                      ? QStringLiteral("HTTP 200 with the whole file, %1 bytes instead of %2 (its listed size)")
                            .arg(ContentLength)
                            .arg(Expected)
                      : QStringLiteral("HTTP 200 with the whole file, more than %1 bytes (its listed size)").arg(Expected));
    if (Error != QNetworkReply::NoError) return Fail(ErrorText);
    if (Received != Expected)
      return Fail(QStringLiteral("HTTP 200 with the whole file, %1 bytes instead of %2 (its listed size)")
                      .arg(Received)
                      .arg(Expected));
    if (!Data.isEmpty()) aOptions.WholeFileBlocks(Data);
    A.WholeFile = true;
    A.Ok = true;
    return A;
  }
  if (aOptions.RangeRequest && Status == 206) {
    // "bytes first-last/total": the part must start where it was asked to, and name the file's length.
    const QByteArray Spec = ContentRange.trimmed();
    bool Ok = Spec.startsWith("bytes ");
    const QList<QByteArray> FirstLastTotal = Ok ? Spec.mid(6).split('/') : QList<QByteArray>();
    const QList<QByteArray> FirstLast = FirstLastTotal.value(0).split('-');
    const qint64 First = Ok ? FirstLast.value(0).toLongLong(&Ok) : -1;
    bool LastOk = false, TotalOk = false;
    const qint64 Last = FirstLast.value(1).toLongLong(&LastOk);
    const qint64 Total = FirstLastTotal.value(1).toLongLong(&TotalOk);
    if (!Ok || First != aOptions.RangeStart || (Expected >= 0 && (!TotalOk || Total != Expected || !LastOk)))
      return Fail(QStringLiteral("HTTP 206 of another range (%1)").arg(QString::fromLatin1(Spec)));
    if (Expected >= 0 && Last != First + Bound(206) - 1)
      return Fail(QStringLiteral("HTTP 206 of another range (%1)").arg(QString::fromLatin1(Spec)));
  } else if ((aOptions.RangeRequest && aOptions.RangeStart > 0) || WholeForPart) {
    return Fail(QStringLiteral("HTTP %1 instead of the range asked for").arg(Status));
  }
  if (TooLong) return Fail(QStringLiteral("answer longer than %1 bytes").arg(aOptions.Limit));
  if (Expected >= 0) {
    // A 200 carries the whole file (also to a range request), a 206 the range: one byte more or less and it is
    // not this file's content, whatever the headers said.
    const qint64 Must = Bound(Status);
    if (Over)
      return Fail(ContentLength > Must ? QStringLiteral("%1 bytes instead of %2").arg(ContentLength).arg(Must)
                                       : QStringLiteral("more than %1 bytes").arg(Must));
    // A transfer that broke off is no file's start.
    if (Error != QNetworkReply::NoError) return Fail(ErrorText);
    if (Received != Must) return Fail(QStringLiteral("%1 bytes instead of %2").arg(Received).arg(Must));
  } else if (!Enough && Error != QNetworkReply::NoError) {
    return Fail(ErrorText);
  }
  A.Body = Data;
  A.Ok = true;
  return A;
}

QByteArray HttpDownload(const QUrl& aUrl, const TDownloadOptions& aOptions, const QString& aLogPrefix) {
  return HttpDownloadAnswer(aUrl, aOptions, aLogPrefix).Body;
}

}  // namespace twinlark::cloud
