/*
 * Runs a fake cloud service for tests on its own thread. MockHttpServer turns each request into a
 * TMockRequest and hands it to MockCloudServer::Handle. Under a recursive mutex shared with the
 * test thread, Handle logs the request, applies scripted failures, queued replies and outages,
 * answers the OAuth authorize and token endpoints itself, and passes everything else to the
 * derived server's Serve. MockDriveServer keeps a list of JSON items and answers a Drive v2-style
 * API with listing, paging, trash, moves and ranged downloads. Start must run before any request,
 * and the destructor deletes the HTTP server on its own thread before stopping it.
 */
#include "support/cloud/MockCloudServer.h"

#include <QRegularExpression>

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <future>

#include <zip.h>
#include <zlib.h>

#include "plugins/cloud/zuqCloudSignIn.h"

namespace twinlark::test {

// ---------------------------------------------------------------------------------------------------------------
// The HTTP side: hands every request to the mock on the server thread.

namespace {

// aData in the gzip format (RFC 1952), as a Content-Encoding: gzip answer carries it.
QByteArray Gzip(const QByteArray& aData) {
  // windowBits 15 + 16 makes zlib write the gzip wrapper instead of its own. The output buffer is
  // deflateBound plus 32 bytes of slack, so one Z_FINISH call completes the stream.
  z_stream Z{};
  deflateInit2(&Z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  QByteArray Out(static_cast<int>(deflateBound(&Z, static_cast<uLong>(aData.size()))) + 32, Qt::Uninitialized);
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aData.constData()));
  Z.avail_in = static_cast<uInt>(aData.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  deflate(&Z, Z_FINISH);
  // total_out is the length actually written, so the unused slack is cut off.
  Out.truncate(static_cast<int>(Z.total_out));
  deflateEnd(&Z);
  return Out;
}

// The whole answer as HTTP/1.1 bytes in the reply's framing (RFC 9112 sections 6.1 to 6.3, 7.1).
QByteArray RawAnswer(const TMockReply& aReply) {
  using F = TMockReply::TFraming;
  // For gzip framing, the compressed bytes are what Content-Length counts below.
  QByteArray Body = aReply.Framing == F::Gzip ? Gzip(aReply.Body) : aReply.Body;
  // 206 gives "Partial Content", any other code below 300 gives "OK", and the rest "Error".
  // Clients go by the code, not the phrase.
  QByteArray A = "HTTP/1.1 " + QByteArray::number(aReply.Status) +
                 (aReply.Status == 206 ? " Partial Content" : aReply.Status < 300 ? " OK" : " Error") + "\r\n";
  if (!aReply.ContentType.isEmpty()) A += "Content-Type: " + aReply.ContentType + "\r\n";
  for (const auto& [K, V] : aReply.Headers) A += K + ": " + V + "\r\n";
  switch (aReply.Framing) {
    case F::ContentLength:
    case F::Gzip:
      if (aReply.Framing == F::Gzip) A += "Content-Encoding: gzip\r\n";
      A += "Content-Length: " + QByteArray::number(Body.size()) + "\r\n\r\n" + Body;
      break;
    case F::Chunked: {
      A += "Transfer-Encoding: chunked\r\n\r\n";
      // In two chunks, so the reader meets a chunk boundary inside the body.
      const qsizetype Half = Body.size() / 2;
      for (const QByteArray& Part : {Body.left(Half), Body.mid(Half)})
        if (!Part.isEmpty()) A += QByteArray::number(Part.size(), 16) + "\r\n" + Part + "\r\n";
      A += "0\r\n\r\n";
      break;
    }
    // No length is sent: the body ends when the server closes, which handleRequest does right
    // after writing.
    case F::CloseDelimited: A += "Connection: close\r\n\r\n" + Body; break;
  }
  return A;
}

}  // namespace

// Bridges the Qt HTTP server to its owner on the server thread. handleRequest returns true for
// every request, so missingHandler has nothing to do.
class MockHttpServer : public QAbstractHttpServer {
 public:
  explicit MockHttpServer(MockCloudServer& aOwner) : fOwner(aOwner) {}

 protected:
  bool handleRequest(const QHttpServerRequest& aRequest, QTcpSocket* aSocket) override {
    // The answer goes out in several writes; without this each waits for the client's delayed ACK (tens of
    // milliseconds a request), which no real service makes a client wait.
    aSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    TMockRequest R;
    // Methods not listed here are logged and matched as "OTHER".
    switch (aRequest.method()) {
      case QHttpServerRequest::Method::Get: R.Method = "GET"; break;
      case QHttpServerRequest::Method::Post: R.Method = "POST"; break;
      case QHttpServerRequest::Method::Delete: R.Method = "DELETE"; break;
      case QHttpServerRequest::Method::Patch: R.Method = "PATCH"; break;
      case QHttpServerRequest::Method::Put: R.Method = "PUT"; break;
      default: R.Method = "OTHER"; break;
    }
    // Path is decoded, for the log and for prefix filters. RawPath keeps the percent-encoding, so
    // routes can split segments first: an id holding "%2F" stays one segment.
    R.Path = aRequest.url().path(QUrl::FullyDecoded);
    R.RawPath = aRequest.url().path(QUrl::FullyEncoded).toLatin1();
    R.Query = aRequest.query();
    R.Body = aRequest.body();
    R.Authorization = aRequest.value("authorization");
    R.Range = aRequest.value("range");
    R.DropboxApiArg = aRequest.value("dropbox-api-arg");
    R.Cookie = aRequest.value("cookie");
    const TMockReply Reply = fOwner.Handle(R);
    // By now Handle has already logged the request, so a test sees it even though no byte of an
    // answer went out.
    if (Reply.CloseBeforeAnswer) {
      aSocket->disconnectFromHost();
      return true;
    }
    if (Reply.Framing != TMockReply::TFraming::ContentLength) {
      // Framings the responder does not write: the answer goes out as raw HTTP/1.1.
      aSocket->write(RawAnswer(Reply));
      if (Reply.Framing == TMockReply::TFraming::CloseDelimited) aSocket->disconnectFromHost();
      return true;
    }
    // The plain framing goes through Qt's responder: the status line, then headers in the reply's
    // order, an explicit Content-Length, and the body.
    QHttpServerResponder Responder = makeResponder(aRequest, aSocket);
    Responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(Reply.Status));
    if (!Reply.ContentType.isEmpty()) Responder.writeHeader("Content-Type", Reply.ContentType);
    for (const auto& [K, V] : Reply.Headers) Responder.writeHeader(K, V);
    Responder.writeHeader("Content-Length", QByteArray::number(Reply.Body.size()));
    Responder.writeBody(Reply.Body);
    return true;
  }
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  MockCloudServer& fOwner;
};

// For method GET, path "/drive/v2/files" and query "q=x", the line is "GET /drive/v2/files?q=x".
// The query is decoded, so scripted line parts can be written as readable text; Handle matches
// them with contains.
QString TMockRequest::Line() const {
  QString L = QString::fromLatin1(Method) + QLatin1Char(' ') + Path;
  const QString Q = Query.toString(QUrl::FullyDecoded);
  if (!Q.isEmpty()) L += QLatin1Char('?') + Q;
  return L;
}

TMockReply TMockReply::Json(const QJsonObject& O, int Status) {
  TMockReply R;
  R.Status = Status;
  R.Body = QJsonDocument(O).toJson(QJsonDocument::Compact);
  return R;
}

TMockReply TMockReply::Error(int Status) {
  // The body is {"error":"status N"}, where N is the code also sent as the status, e.g. "status
  // 404" with 404.
  return Json(QJsonObject{{QStringLiteral("error"), QStringLiteral("status %1").arg(Status)}}, Status);
}

TMockReply TMockReply::TooManyRequests(int aRetryAfterSeconds) {
  // A 429 answer whose Retry-After header gives the wait in whole seconds.
  TMockReply R = Json(QJsonObject{{QStringLiteral("error"), QStringLiteral("too_many_requests")}}, 429);
  R.Headers.append({"Retry-After", QByteArray::number(aRetryAfterSeconds)});
  return R;
}

TMockReply TMockReply::RateLimit403() {
  // The shape Drive documents for its rate limits.
  const QJsonObject Error{
      {QStringLiteral("code"), 403},
      {QStringLiteral("message"), QStringLiteral("User Rate Limit Exceeded")},
      {QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("domain"), QStringLiteral("usageLimits")},
                                                        {QStringLiteral("reason"), QStringLiteral("userRateLimitExceeded")},
                                                        {QStringLiteral("message"), QStringLiteral("User Rate Limit Exceeded")}}}}};
  return Json(QJsonObject{{QStringLiteral("error"), Error}}, 403);
}

TMockReply TMockReply::Html200() {
  TMockReply R;
  R.ContentType = "text/html; charset=utf-8";
  R.Body = "<!DOCTYPE html><html><head><title>Sign in to the network</title></head><body>Welcome</body></html>";
  return R;
}

TMockReply TMockReply::TruncatedJson() {
  TMockReply R;
  // The body ends inside a string, so any JSON parser fails on it.
  R.Body = R"({"items": [{"id": "zz", "title": "cut off)";
  return R;
}

TMockReply TMockReply::Redirect(const QString& aLocation) {
  TMockReply R;
  R.Status = 302;
  R.ContentType = "text/html";
  R.Headers.append({"Location", aLocation.toUtf8()});
  // An empty body; the Location header carries the target as UTF-8.
  return R;
}

MockCloudServer::MockCloudServer() = default;

MockCloudServer::~MockCloudServer() {
  // The server was created on fThread and must be deleted there. BlockingQueuedConnection waits
  // for the deletion, so the destructor must not run on fThread itself.
  if (fServer) QMetaObject::invokeMethod(fServer, [S = fServer] { delete S; }, Qt::BlockingQueuedConnection);
  fThread.quit();
  fThread.wait();
}

// The server is built on fThread through a throw-away context object moved there, and this thread
// blocks on the promise until listen returns the chosen port (0 if listening failed). Port lives
// on this stack, which lasts until Done.get returns, after set_value.
QUrl MockCloudServer::Start() {
  fThread.start();
  std::promise<quint16> Port;
  auto Done = Port.get_future();
  auto* Context = new QObject;
  Context->moveToThread(&fThread);
  QMetaObject::invokeMethod(Context, [this, &Port, Context] {
    auto* S = new MockHttpServer(*this);
    fServer = S;
    Port.set_value(S->listen(QHostAddress(QHostAddress::LocalHost), 0));
    Context->deleteLater();
  }, Qt::QueuedConnection);
  const quint16 P = Done.get();
  fBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(P));
  return fBase;
}

// A copy is taken under the lock, so the test can go through it while the server thread keeps
// appending.
QList<TMockRequest> MockCloudServer::Requests() const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return fRequests;
}

// Filters by decoded path prefix, e.g. "/drive/v2/files", and returns each match's Line in arrival
// order.
QStringList MockCloudServer::Lines(const QString& aPrefix) const {
  QStringList L;
  for (const TMockRequest& R : Requests())
    if (R.Path.startsWith(aPrefix)) L << R.Line();
  return L;
}

void MockCloudServer::ClearRequests() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fRequests.clear();
}

// Each entry fails one request whose line contains aLinePart, with an Error reply of aStatus, and
// is then removed (see Handle).
void MockCloudServer::FailNext(const QString& aLinePart, int aStatus) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fFailNext.insert(aLinePart, aStatus);
}

// Replies are appended in order, and each matching request takes the earliest entry whose part it
// contains. So replies queued for one part come out in the order given.
void MockCloudServer::QueueReplies(const QString& aLinePart, const QList<TMockReply>& aReplies) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  for (const TMockReply& R : aReplies) fQueued.append({aLinePart, R});
}

void MockCloudServer::DropQueuedReplies() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fQueued.clear();
}

// Unlike a queued reply, the request is still served first, so its changes to the mock's state
// take effect; only then is its answer replaced by aReply.
void MockCloudServer::ActThenAnswer(const QString& aLinePart, const TMockReply& aReply) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fAfterActing.append({aLinePart, aReply});
}

void MockCloudServer::DenyConsent(bool aDeny) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fDenyConsent = aDeny;
}

void MockCloudServer::SetWrongState(bool aWrong) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fWrongState = aWrong;
}

// Authorized refuses the token "expired", so every API call gets a 401 until a token request
// issues a new one.
void MockCloudServer::ExpireToken() {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fAccessToken = QStringLiteral("expired");
}

void MockCloudServer::RefuseRefresh(bool aRefuse) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fRefuseRefresh = aRefuse;
}

QString MockCloudServer::CurrentAccessToken() const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return fAccessToken;
}

int MockCloudServer::TokenRequests() const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return fTokenRequests;
}

int MockCloudServer::UnauthorizedAnswers() const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return fUnauthorized;
}

int MockCloudServer::PkceChecksPassed() const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  return fPkcePassed;
}

// Requires exactly "Bearer " followed by the current token. Before any token exchange the token is
// empty, so every request is refused.
bool MockCloudServer::Authorized(const TMockRequest& aRequest) const {
  return !fAccessToken.isEmpty() && fAccessToken != QLatin1String("expired") &&
         aRequest.Authorization == "Bearer " + fAccessToken.toLatin1();
}

// The hook runs on the server thread with the lock held, after the matching request's reply was
// built and before it is sent. Only the first matching hook runs per request, and it then goes.
void MockCloudServer::AfterNext(const QString& aLinePart, std::function<void()> aThen) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fAfterHooks.append({aLinePart, std::move(aThen)});
}

// Keeps a single outage; a later call replaces it. Matching requests before aUntil (compared in
// UTC) get 503 with aRetryAfter as given, which may be seconds or a date from HttpDate.
void MockCloudServer::UnavailableUntil(const QString& aLinePart, const QDateTime& aUntil, const QByteArray& aRetryAfter) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fOutageLine = aLinePart;
  fOutageUntil = aUntil;
  fOutageRetryAfter = aRetryAfter;
}

// Builds the three date forms HTTP accepts. ImfFixdate gives the short day name, a two-digit day,
// month, four-digit year and the time in GMT. Rfc850 gives the long day name with day, month and
// two-digit year joined by dashes. Asctime puts the day padded with a blank and the year last.
// dayOfWeek runs from 1 (Monday) to 7, hence the minus one.
QByteArray MockCloudServer::HttpDate(const QDateTime& aWhen, THttpDateForm aForm) {
  // Written by hand: the names are English whatever the machine's locale.
  static const char* const Days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const LongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDateTime U = aWhen.toUTC();
  const QDate D = U.date();
  const QByteArray Time = U.time().toString(QStringLiteral("HH:mm:ss")).toLatin1();
  const auto Two = [](int V) { return QByteArray::number(V).rightJustified(2, '0'); };
  switch (aForm) {
    case THttpDateForm::ImfFixdate:
      return QByteArray(Days[D.dayOfWeek() - 1]) + ", " + Two(D.day()) + ' ' + Months[D.month() - 1] + ' ' +
             QByteArray::number(D.year()) + ' ' + Time + " GMT";
    // Two(D.year() % 100) keeps the last two digits, so a year ending in 05 is written "05".
    case THttpDateForm::Rfc850:
      return QByteArray(LongDays[D.dayOfWeek() - 1]) + ", " + Two(D.day()) + '-' + Months[D.month() - 1] + '-' +
             Two(D.year() % 100) + ' ' + Time + " GMT";
    case THttpDateForm::Asctime:
      return QByteArray(Days[D.dayOfWeek() - 1]) + ' ' + Months[D.month() - 1] + ' ' +
             QByteArray::number(D.day()).rightJustified(2, ' ') + ' ' + Time + ' ' + QByteArray::number(D.year());
  }
  return {};
}

// Precedence: a FailNext entry, then a queued reply, then an active outage, then the authorize and
// token endpoints, then Serve. After-hooks and ActThenAnswer replies apply only to requests that
// reached Serve. The mutex is recursive, so a hook may call the mock's own setters while it is
// held.
TMockReply MockCloudServer::Handle(const TMockRequest& aRequest) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fRequests.append(aRequest);
  const QString Line = aRequest.Line();
  // Erasing and then returning at once means the invalidated iterator is never advanced.
  for (auto It = fFailNext.begin(); It != fFailNext.end(); ++It)
    if (Line.contains(It.key())) {
      const int Status = It.value();
      fFailNext.erase(It);
      return TMockReply::Error(Status);
    }
  for (int K = 0; K < fQueued.size(); ++K)
    if (Line.contains(fQueued[K].first)) return fQueued.takeAt(K).second;
  // An empty fOutageLine means there is no outage.
  if (!fOutageLine.isEmpty() && Line.contains(fOutageLine) && QDateTime::currentDateTimeUtc() < fOutageUntil) {
    TMockReply R = TMockReply::Error(503);
    R.Headers.append({"Retry-After", fOutageRetryAfter});
    return R;
  }
  if (aRequest.Path == AuthorizePath()) return Authorize(aRequest);
  if (aRequest.Path == TokenPath()) return Token(aRequest);
  TMockReply Reply = Serve(aRequest);
  // Counts only 401s produced by Serve; scripted replies with that status are not counted.
  if (Reply.Status == 401) ++fUnauthorized;
  for (int K = 0; K < fAfterHooks.size(); ++K)
    if (Line.contains(fAfterHooks[K].first)) {
      const std::function<void()> Then = fAfterHooks.takeAt(K).second;
      // The hook is taken out before it runs, so it fires once even if it schedules requests of
      // its own.
      Then();
      break;
    }
  for (int K = 0; K < fAfterActing.size(); ++K)
    if (Line.contains(fAfterActing[K].first)) return fAfterActing.takeAt(K).second;
  return Reply;
}

// The authorization step of the installed-app flow: response_type=code with a PKCE challenge (S256), the answer
// sent to the loopback redirect address with code and state
// (https://developers.google.com/identity/protocols/oauth2/native-app#step-2:-send-a-request-to-googles-oauth-2.0-server,
// https://developers.google.com/identity/protocols/oauth2/native-app#redirect-uri_loopback).
TMockReply MockCloudServer::Authorize(const TMockRequest& aRequest) {
  // Anything but response_type=code with the S256 challenge method is a plain 400 JSON error,
  // checked before the client and redirect.
  const QUrlQuery& Q = aRequest.Query;
  if (Q.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code") ||
      Q.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
    return TMockReply::Error(400);
  // A request the provider cannot serve ends on its own error page, with a 4xx status and no redirect:
  // Google names an unknown client "Error 401: invalid_client" and a redirect address it does not accept
  // redirect_uri_mismatch (https://developers.google.com/identity/protocols/oauth2/native-app#authorization-errors);
  // Dropbox takes only a redirect_uri that "must exactly match one of the redirect URIs registered with the app"
  // (https://www.dropbox.com/developers/documentation/http/documentation#oauth2-authorize).
  const auto ErrorPage = [](int Status, const QByteArray& Title) {
    TMockReply R;
    R.Status = Status;
    R.ContentType = "text/html; charset=utf-8";
    R.Body = "<!DOCTYPE html><html><head><title>" + Title + "</title></head><body><h1>" + Title + "</h1></body></html>";
    return R;
  };
  // An empty ClientId or RegisteredRedirect switches that check off.
  if (!ClientId.isEmpty() && Q.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != ClientId)
    return ErrorPage(401, "Error 401: invalid_client");
  if (!RegisteredRedirect.isEmpty() && Q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) != RegisteredRedirect)
    return ErrorPage(400, "Invalid redirect_uri. It must exactly match one of the redirect URIs you've pre-configured for your app.");
  // A browser that is not signed in gets the sign-in page; only the user's signed-in session is redirected with
  // a code.
  if (!aRequest.Cookie.contains("SID=")) {
    TMockReply R;
    R.ContentType = "text/html; charset=utf-8";
    R.Body = "<!DOCTYPE html><html><head><title>Sign in</title></head><body>Sign in to continue</body></html>";
    return R;
  }
  fChallenge = Q.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
  // Each authorization draws a new code from the shared serial and replaces any code not yet
  // exchanged. The challenge and redirect stored here are what Token checks later.
  fCode = CodePattern.arg(++fTokenSerial);
  fRedirect = Q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
  QUrl Back(fRedirect);
  // The answer's query as the providers send it: each value percent-encoded once
  // (https://www.rfc-editor.org/rfc/rfc6749#section-4.1.2).
  const QString State = fWrongState ? QStringLiteral("forged") : Q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
  // Encodes each value once, and StrictMode keeps the query as given, so a state "a b" arrives as
  // "a%20b".
  const auto Enc = [](const QString& V) { return QString::fromLatin1(QUrl::toPercentEncoding(V)); };
  // Denied consent sends error=access_denied with the state and no code.
  if (fDenyConsent)
    Back.setQuery(QStringLiteral("error=access_denied&state=") + Enc(State), QUrl::StrictMode);
  else
    Back.setQuery(QStringLiteral("code=") + Enc(fCode) + QStringLiteral("&state=") + Enc(State), QUrl::StrictMode);
  TMockReply R;
  R.Status = 302;
  R.ContentType = "text/html";
  R.Headers.append({"Location", Back.toEncoded()});
  return R;
}

namespace {
// An application/x-www-form-urlencoded body read as a server reads it: "+" is a blank, then one percent-decoding
// (https://url.spec.whatwg.org/#application/x-www-form-urlencoded).
QUrlQuery FormBody(const QByteArray& aBody) {
  // For the body "x=a%2Fb+c", the name is "x" and the value is "a/b c". The value is stored as
  // "a%2Fb%20c", so a FullyDecoded lookup returns "a/b c". Empty pairs such as the one in
  // "a=1&&b=2" are skipped, and a pair without "=" gets an empty value.
  QUrlQuery Q;
  for (const QByteArray& Pair : aBody.split('&')) {
    if (Pair.isEmpty()) continue;
    const qsizetype Eq = Pair.indexOf('=');
    QByteArray Name = Eq < 0 ? Pair : Pair.left(Eq), Value = Eq < 0 ? QByteArray() : Pair.mid(Eq + 1);
    Name.replace('+', ' ');
    Value.replace('+', ' ');
    // Stored encoded again so that QUrlQuery's FullyDecoded gives the value back unchanged.
    Q.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(QByteArray::fromPercentEncoding(Name)))),
                   QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(QByteArray::fromPercentEncoding(Value)))));
  }
  return Q;
}
}  // namespace

TMockReply MockCloudServer::Token(const TMockRequest& aRequest) {
  // Counted for every token request, including those refused.
  ++fTokenRequests;
  const QUrlQuery Form = FormBody(aRequest.Body);
  const QString Grant = Form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
  // The client is checked first, as the providers do (RFC 6749 section 5.2: invalid_client with 401).
  if (!ClientId.isEmpty() && (Form.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != ClientId ||
                              Form.queryItemValue(QStringLiteral("client_secret"), QUrl::FullyDecoded) != ClientSecret))
    return TMockReply::Json(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_client")},
                                        {QStringLiteral("error_description"), QStringLiteral("The OAuth client was not found.")}},
                            401);
  // fRedirect is the redirect_uri of the last authorization, or empty if none took place.
  if (Grant == QLatin1String("authorization_code")) {
    // The exchange sends code, client_id, client_secret, code_verifier, grant_type=authorization_code and the same
    // redirect_uri (https://developers.google.com/identity/protocols/oauth2/native-app#exchange-authorization-code).
    // The form is decoded once, as a provider does: a code that arrives encoded twice does not match.
    if (Form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) != fRedirect)
      return TMockReply::Json(QJsonObject{{QStringLiteral("error"), QStringLiteral("redirect_uri_mismatch")}}, 400);
    const QString Verifier = Form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded);
    const QString Code = Form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // The verifier must hash to the stored challenge through the plugin's own PkceChallenge. The
    // empty-code check keeps an empty request from matching after fCode was cleared, so each code
    // works once.
    if (Code.isEmpty() || Code != fCode || twinlark::cloud::PkceChallenge(Verifier) != fChallenge)
      return TMockReply::Json(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}}, 400);
    ++fPkcePassed;
    fCode.clear();
  } else if (Grant == QLatin1String("refresh_token")) {
    // A refresh answers a new access token; a revoked or expired refresh token gets invalid_grant
    // (https://developers.google.com/identity/protocols/oauth2/native-app#offline).
    if (fRefuseRefresh || Form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded) != fRefreshToken)
      return TMockReply::Json(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}}, 400);
  } else {
    return TMockReply::Error(400);
  }
  // For a refresh, the refresh token must equal the last one issued, and every issue rotates both
  // tokens, so an older refresh token gets invalid_grant. Authorize advances the same serial, so
  // codes and tokens never share a number.
  ++fTokenSerial;
  fAccessToken = QStringLiteral("access-%1-secret").arg(fTokenSerial);
  fRefreshToken = QStringLiteral("refresh-%1-secret").arg(fTokenSerial);
  // The token answer: access_token, expires_in (seconds), refresh_token, token_type "Bearer"
  // (https://developers.google.com/identity/protocols/oauth2/native-app#exchange-authorization-code).
  return TMockReply::Json(QJsonObject{{QStringLiteral("access_token"), fAccessToken},
                                      {QStringLiteral("refresh_token"), fRefreshToken},
                                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                      {QStringLiteral("expires_in"), ExpiresIn}});
}

// ---------------------------------------------------------------------------------------------------------------
// Drive

namespace {
QJsonObject ReadJson(const QString& aFile) {
  QFile F(aFile);
  if (!F.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(F.readAll()).object();
}
}  // namespace

// A file that is missing or not a JSON object gives an empty account: no root id and no items.
MockDriveServer::MockDriveServer(const QString& aAccountFile) { Load(ReadJson(aAccountFile)); }

MockDriveServer::MockDriveServer(const QJsonObject& aAccount) { Load(aAccount); }

// Items are kept in their stored form; Shown turns them into the service's form whenever they are
// sent.
void MockDriveServer::Load(const QJsonObject& aAccount) {
  fRootId = aAccount.value(QStringLiteral("rootFolderId")).toString();
  for (const QJsonValue& V : aAccount.value(QStringLiteral("items")).toArray()) fItems.append(V.toObject());
}

// Every item with that id gets the field. Clearing fMatchesValid makes the next listing rebuild
// its matches.
void MockDriveServer::SetItemField(const QString& aId, const QString& aName, const QJsonValue& aValue) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  for (QJsonObject& O : fItems)
    if (O.value(QStringLiteral("id")).toString() == aId) O.insert(aName, aValue);
  fMatchesValid = false;
}

void MockDriveServer::RemoveItem(const QString& aId) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fItems.removeIf([&](const QJsonObject& X) { return X.value(QStringLiteral("id")).toString() == aId; });
  fMatchesValid = false;
}

void MockDriveServer::AddItem(const QJsonObject& aItem) {
  std::lock_guard<std::recursive_mutex> G(fLock);
  fItems.append(aItem);
  fMatchesValid = false;
}

// For 2 folders, 3 files each and aDuplicateEvery 2, the file serials are 0 to 5. Serials 1, 3 and
// 5 take the content numbers 0, 2 and 4, so fi1 has the same checksum and size as fi0. The
// checksum is the content number in 32 zero-padded hex digits, and the size is 1000 + content %
// 977, e.g. 1005 for content 5.
QJsonObject MockDriveServer::GeneratedAccount(int aFolders, int aFilesPerFolder, int aDuplicateEvery) {
  QJsonArray Items;
  Items.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("r0")}, {QStringLiteral("title"), QStringLiteral("My Drive")},
                           {QStringLiteral("folder"), true}});
  int Serial = 0;
  for (int F = 0; F < aFolders; ++F) {
    const QString FolderId = QStringLiteral("fo%1").arg(F);
    Items.append(QJsonObject{{QStringLiteral("id"), FolderId}, {QStringLiteral("title"), QStringLiteral("Folder %1").arg(F)},
                             {QStringLiteral("folder"), true}, {QStringLiteral("parents"), QJsonArray{QStringLiteral("r0")}}});
    for (int K = 0; K < aFilesPerFolder; ++K, ++Serial) {
      // aDuplicateEvery 0 turns duplicates off; otherwise a serial with remainder 1 copies the one
      // before it.
      const int Content = aDuplicateEvery > 0 && Serial % aDuplicateEvery == 1 ? Serial - 1 : Serial;
      Items.append(QJsonObject{
          {QStringLiteral("id"), QStringLiteral("fi%1").arg(Serial)},
          {QStringLiteral("title"), QStringLiteral("file %1.jpg").arg(Serial)},
          {QStringLiteral("parents"), QJsonArray{FolderId}},
          {QStringLiteral("md5Checksum"), QStringLiteral("%1").arg(Content, 32, 16, QLatin1Char('0'))},
          {QStringLiteral("fileSize"), QString::number(1000 + Content % 977)},
          {QStringLiteral("modifiedDate"), QStringLiteral("2026-03-01T10:00:00.000Z")},
          {QStringLiteral("iconLink"), QString()}});
    }
  }
  return QJsonObject{{QStringLiteral("rootFolderId"), QStringLiteral("r0")}, {QStringLiteral("items"), Items}};
}

QJsonObject MockDriveServer::Item(const QString& aId) const {
  std::lock_guard<std::recursive_mutex> G(fLock);
  for (const QJsonObject& O : fItems)
    if (O.value(QStringLiteral("id")).toString() == aId) return Shown(O);
  return {};
}

// For a stored item {"id":"fi0","title":"file 0.jpg","parents":["fo0"]}, the shown item has
// parents [{"id":"fo0"}], labels {"trashed":false}, ownedByMe true, mimeType image/jpeg and
// iconLink base + "/icons/file.png". The stored-only keys thumb, content, trashed and folder are
// removed. Items that already carry iconLink keep it, so generated accounts, whose iconLink is
// empty, show none.
QJsonObject MockDriveServer::Shown(const QJsonObject& aItem) const {
  QJsonObject O = aItem;
  QJsonArray Parents;
  for (const QJsonValue& P : aItem.value(QStringLiteral("parents")).toArray())
    Parents.append(QJsonObject{{QStringLiteral("id"), P.toString()}});
  O.insert(QStringLiteral("parents"), Parents);
  O.insert(QStringLiteral("labels"), QJsonObject{{QStringLiteral("trashed"), aItem.value(QStringLiteral("trashed")).toBool()}});
  if (!O.contains(QStringLiteral("ownedByMe"))) O.insert(QStringLiteral("ownedByMe"), true);
  // Every item has its MIME type; a folder's is the service's folder type
  // (https://developers.google.com/drive/api/guides/mime-types).
  if (!O.contains(QStringLiteral("mimeType"))) {
    const QString Title = aItem.value(QStringLiteral("title")).toString();
    O.insert(QStringLiteral("mimeType"),
             aItem.value(QStringLiteral("folder")).toBool() ? QStringLiteral("application/vnd.google-apps.folder")
             : Title.endsWith(QLatin1String(".jpg"))         ? QStringLiteral("image/jpeg")
             : Title.endsWith(QLatin1String(".txt"))         ? QStringLiteral("text/plain")
             : Title.endsWith(QLatin1String(".pdf"))         ? QStringLiteral("application/pdf")
                                                             : QStringLiteral("application/octet-stream"));
  }
  // Pictures on the service's picture host (here the mock itself): a type icon for every item, a thumbnail for
  // those marked "thumb".
  const QString Pictures = Base().toString();
  // Folders link the folder icon, all other items the file icon; both are served by ServeWhole
  // below without a token.
  if (!O.contains(QStringLiteral("iconLink")))
    O.insert(QStringLiteral("iconLink"), Pictures + (aItem.value(QStringLiteral("folder")).toBool()
                                                          ? QStringLiteral("/icons/folder.png")
                                                          : QStringLiteral("/icons/file.png")));
  if (aItem.value(QStringLiteral("thumb")).toBool())
    O.insert(QStringLiteral("thumbnailLink"), Pictures + QStringLiteral("/thumbnails/") + aItem.value(QStringLiteral("id")).toString());
  O.remove(QStringLiteral("thumb"));
  O.remove(QStringLiteral("content"));
  O.remove(QStringLiteral("trashed"));
  O.remove(QStringLiteral("folder"));
  return O;
}

namespace {
// Drive's partial responses (https://developers.google.com/drive/api/guides/fields-parameter): "fields" is a
// comma-separated list of field paths ("a/b") and sub-selections ("items(id,parents/id)"); only those fields
// are sent.
struct TFieldTree {
  // Children keyed by field name; a node without children is a leaf and sends its value whole.
  QMap<QString, TFieldTree> Sub;
  bool Whole = false;  // the field is sent with everything in it
};
// Parses recursively, with aAt shared across levels. "items(id,parents/id),nextPageToken" gives
// items with children id and parents, parents with child id, and nextPageToken as a whole field. A
// "(" parses the inner list up to its ")", and that list becomes the tree of the name before it.
void AddFieldList(const QString& aText, int& aAt, TFieldTree& aTree) {
  QString Name;
  const auto Flush = [&](TFieldTree* aInner) {
    if (Name.isEmpty()) return;
    TFieldTree* Node = &aTree;
    for (const QString& Part : Name.split(QLatin1Char('/'))) Node = &Node->Sub[Part.trimmed()];
    // A plain path to a node that already has children does not mark it whole. So "a/b,a" still
    // sends only b inside a.
    if (aInner) *Node = *aInner;
    else if (Node->Sub.isEmpty()) Node->Whole = true;
    Name.clear();
  };
  while (aAt < aText.size()) {
    const QChar C = aText[aAt++];
    if (C == QLatin1Char(',')) {
      Flush(nullptr);
    } else if (C == QLatin1Char('(')) {
      TFieldTree Inner;
      AddFieldList(aText, aAt, Inner);
      Flush(&Inner);
    } else if (C == QLatin1Char(')')) {
      break;
    } else {
      Name += C;
    }
  }
  Flush(nullptr);
}
// Arrays are trimmed element by element. Fields the tree names but the object lacks are left out,
// and non-objects pass through unchanged.
QJsonValue Selected(const QJsonValue& aValue, const TFieldTree& aTree) {
  if (aTree.Whole || aTree.Sub.isEmpty()) return aValue;
  if (aValue.isArray()) {
    QJsonArray A;
    for (const QJsonValue& V : aValue.toArray()) A.append(Selected(V, aTree));
    return A;
  }
  if (!aValue.isObject()) return aValue;
  const QJsonObject O = aValue.toObject();
  QJsonObject R;
  for (auto It = aTree.Sub.cbegin(); It != aTree.Sub.cend(); ++It)
    if (O.contains(It.key())) R.insert(It.key(), Selected(O.value(It.key()), It.value()));
  return R;
}

// The listing's query (https://developers.google.com/drive/api/guides/search-files): terms "mimeType = '...'"
// and "mimeType != '...'" joined by "and", each perhaps in parentheses. Anything else is refused as the service
// refuses a query it cannot read (400 "Invalid Value"). True with aOk when the item matches.
bool QueryMatches(const QString& aQuery, const QJsonObject& aItem, bool& aOk) {
  // Split on " and " (lower case, single blanks). For "mimeType = 'image/jpeg' and (mimeType !=
  // 'text/plain')", a JPEG item passes both terms. A term such as "title contains 'x'" sets aOk
  // false and returns false.
  aOk = true;
  if (aQuery.trimmed().isEmpty()) return true;
  const QString Mime = aItem.value(QStringLiteral("mimeType")).toString();
  bool All = true;
  for (QString Term : aQuery.split(QStringLiteral(" and "))) {
    Term = Term.trimmed();
    while (Term.startsWith(QLatin1Char('(')) && Term.endsWith(QLatin1Char(')'))) Term = Term.mid(1, Term.size() - 2).trimmed();
    // Matches only a whole term; the while above it strips any number of enclosing parentheses
    // first, e.g. "((…))".
    static const QRegularExpression Re(QStringLiteral("^mimeType\\s*(!=|=)\\s*'([^']*)'$"));
    const QRegularExpressionMatch M = Re.match(Term);
    if (!M.hasMatch()) {
      aOk = false;
      return false;
    }
    const bool Equal = Mime == M.captured(2);
    All = All && (M.captured(1) == QLatin1String("=") ? Equal : !Equal);
  }
  return All;
}
}  // namespace

// Trims to "fields" only on 200 answers with a JSON content type; errors, media and pictures go
// out whole.
TMockReply MockDriveServer::Serve(const TMockRequest& aRequest) {
  TMockReply R = ServeWhole(aRequest);
  const QString Fields = aRequest.Query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded);
  if (Fields.isEmpty() || R.Status != 200 || !R.ContentType.startsWith("application/json")) return R;
  TFieldTree Tree;
  int At = 0;
  AddFieldList(Fields, At, Tree);
  const QJsonValue Whole = QJsonDocument::fromJson(R.Body).object();
  R.Body = QJsonDocument(Selected(Whole, Tree).toObject()).toJson(QJsonDocument::Compact);
  return R;
}

TMockReply MockDriveServer::ServeWhole(const TMockRequest& aRequest) {
  // Icons and thumbnails are served before the authorization check, so their links load without a
  // token.
  if (aRequest.Method == "GET" &&
      (aRequest.Path.startsWith(QLatin1String("/icons/")) || aRequest.Path.startsWith(QLatin1String("/thumbnails/")))) {
    TMockReply R;
    R.ContentType = "image/png";
    // A picture set by the test replaces the generated 16×16 one; any other thumbnail path gets
    // the Thumbnail picture.
    if (aRequest.Path == QLatin1String("/icons/folder.png")) R.Body = FolderIcon.isEmpty() ? TinyPng(0x3d7cc9) : FolderIcon;
    else if (aRequest.Path == QLatin1String("/icons/file.png")) R.Body = FileIcon.isEmpty() ? TinyPng(0xdddddd) : FileIcon;
    else R.Body = Thumbnail.isEmpty() ? TinyPng(0xc04040) : Thumbnail;
    return R;
  }
  const QString Base = QStringLiteral("/drive/v2/");
  if (!aRequest.Path.startsWith(Base)) return TMockReply::Error(404);
  if (!Authorized(aRequest)) return TMockReply::Error(401);
  // Routed by the segments as sent, each decoded on its own, as the service routes ids.
  QStringList Parts;
  // "/drive/v2/files/a%2Fb/trash" gives the parts "files", "a/b" and "trash".
  for (const QByteArray& Seg : aRequest.RawPath.mid(Base.size()).split('/'))
    Parts << QString::fromUtf8(QByteArray::fromPercentEncoding(Seg));
  const auto Find = [this](const QString& Id) -> QJsonObject* {
    for (QJsonObject& O : fItems)
      if (O.value(QStringLiteral("id")).toString() == Id) return &O;
    return nullptr;
  };
  if (Parts == QStringList{QStringLiteral("about")} && aRequest.Method == "GET")
    return TMockReply::Json(QJsonObject{{QStringLiteral("rootFolderId"), fRootId}});
  if (Parts == QStringList{QStringLiteral("files")} && aRequest.Method == "GET") {
    const QString Q = aRequest.Query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    // The matches of the last query, made again when another query comes or an item changed.
    if (!fMatchesValid || fMatchesQuery != Q) {
      // Rebuilt when the query changed or an item changed since the last build; otherwise later
      // pages reuse the same ordered list.
      fMatches[0].clear();
      for (const QJsonObject& O : fItems) {
        // The root folder never appears in a listing.
        if (O.value(QStringLiteral("id")).toString() == fRootId) continue;
        bool Ok = true;
        // Matching uses Shown(O), so a MIME type derived from the title counts.
        if (QueryMatches(Q, Shown(O), Ok)) fMatches[0].append(O);
        if (!Ok) {
          // The cache is marked stale, so a following request does not reuse the partial list.
          fMatchesValid = false;
          return TMockReply::Json(QJsonObject{{QStringLiteral("error"),
                                               QJsonObject{{QStringLiteral("code"), 400},
                                                           {QStringLiteral("message"), QStringLiteral("Invalid Value")}}}},
                                  400);
        }
      }
      fMatchesQuery = Q;
      fMatchesValid = true;
    }
    const QList<QJsonObject>& Matches = fMatches[0];
    const QString Token = aRequest.Query.queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
    // The number before the first "." is the start index, so "100", "100.c" and "100.e" all start
    // at 100; no token starts at 0.
    const int Start = Token.section(QLatin1Char('.'), 0, 0).toInt();
    const QString MaxResults = aRequest.Query.queryItemValue(QStringLiteral("maxResults"));
    // For PageSize 50 and maxResults 200, pages hold 50 items. A missing maxResults means 100, and
    // "0" means 1.
    const int Page = std::min(PageSize, MaxResults.isEmpty() ? 100 : std::max(1, MaxResults.toInt()));
    QJsonArray Items;
    for (int K = Start; K < Matches.size() && K < Start + Page; ++K) Items.append(Shown(Matches[K]));
    // Cycle hands out a token to Page from the first page and back to 0 from any other, so the
    // tokens loop. Endless keeps advancing past the end, so empty pages still carry tokens.
    // Otherwise a token comes only while items remain: 250 matches at 100 a page give "100", then
    // "200", then none.
    QJsonObject Answer{{QStringLiteral("kind"), QStringLiteral("drive#fileList")}, {QStringLiteral("items"), Items}};
    // Drive answers a continuation with nextPageToken and the last page without it.
    if (Paging == TPaging::Cycle)
      Answer.insert(QStringLiteral("nextPageToken"), QString::number(Start == 0 ? Page : 0) + QStringLiteral(".c"));
    else if (Paging == TPaging::Endless)
      Answer.insert(QStringLiteral("nextPageToken"), QString::number(Start + Page) + QStringLiteral(".e"));
    else if (Start + Page < Matches.size())
      Answer.insert(QStringLiteral("nextPageToken"), QString::number(Start + Page));
    return TMockReply::Json(Answer);
  }
  if (Parts.size() >= 2 && Parts[0] == QLatin1String("files")) {
    // Any non-GET request on a file marks the listing stale, even if the item then turns out not
    // to exist.
    if (aRequest.Method != "GET") fMatchesValid = false;
    QJsonObject* O = Find(Parts[1]);
    if (!O) return TMockReply::Error(404);
    // files/{id}?alt=media: the file's content ("content" of the item), honouring a Range
    // (https://developers.google.com/drive/api/guides/manage-downloads).
    if (Parts.size() == 2 && aRequest.Method == "GET" && aRequest.Query.queryItemValue(QStringLiteral("alt")) == QLatin1String("media")) {
      const QByteArray Content = O->value(QStringLiteral("content")).toString().toUtf8();
      TMockReply R;
      R.ContentType = "application/octet-stream";
      R.Body = Content;
      // For content "abcdefgh", "bytes=2-5" gives "cdef" with 206 and "Content-Range: bytes
      // 2-5/8", and "bytes=2-100" is clipped to 2-7. A start at or past the end gets 416.
      // IgnoreRange sends the whole content with 200.
      if (!IgnoreRange && aRequest.Range.startsWith("bytes=")) {
        const QList<QByteArray> Ends = aRequest.Range.mid(6).split('-');
        const qint64 First = Ends.value(0).toLongLong();
        const qint64 Last = std::min<qint64>(Ends.value(1).toLongLong(), Content.size() - 1);
        if (First >= Content.size()) return TMockReply::Error(416);
        R.Body = Content.mid(First, Last - First + 1);
        R.Status = 206;
        R.Headers.append({"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(First).arg(Last).arg(Content.size()).toLatin1()});
      }
      return R;
    }
    if (Parts.size() == 2 && aRequest.Method == "GET") return TMockReply::Json(Shown(*O));
    if (Parts.size() == 3 && aRequest.Method == "POST" &&
        (Parts[2] == QLatin1String("trash") || Parts[2] == QLatin1String("untrash"))) {
      // Stored in the item's "trashed" key, which Shown moves into labels.
      O->insert(QStringLiteral("trashed"), Parts[2] == QLatin1String("trash"));
      return TMockReply::Json(Shown(*O));
    }
    if (Parts.size() == 2 && aRequest.Method == "DELETE") {
      // Deleting answers 204 with no body. The cleared content type also keeps Serve from trimming
      // fields.
      fItems.removeIf([&](const QJsonObject& X) { return X.value(QStringLiteral("id")).toString() == Parts[1]; });
      TMockReply R;
      R.Status = 204;
      R.ContentType.clear();
      return R;
    }
    // With parents [A], addParents B and removeParents A give [B]; adding A again leaves [A]
    // unchanged. removeParents counts only together with addParents. A "title" in the JSON body
    // renames the item.
    if (Parts.size() == 2 && aRequest.Method == "PATCH") {
      const QString Add = aRequest.Query.queryItemValue(QStringLiteral("addParents"), QUrl::FullyDecoded);
      const QString Remove = aRequest.Query.queryItemValue(QStringLiteral("removeParents"), QUrl::FullyDecoded);
      if (!Add.isEmpty()) {
        QStringList Parents;
        for (const QJsonValue& P : O->value(QStringLiteral("parents")).toArray())
          if (P.toString() != Remove) Parents << P.toString();
        // A parent the file has already stays one parent (the same move sent again changes nothing).
        if (!Parents.contains(Add)) Parents << Add;
        O->insert(QStringLiteral("parents"), QJsonArray::fromStringList(Parents));
      }
      const QJsonObject Body = QJsonDocument::fromJson(aRequest.Body).object();
      if (Body.contains(QStringLiteral("title"))) O->insert(QStringLiteral("title"), Body.value(QStringLiteral("title")));
      return TMockReply::Json(Shown(*O));
    }
  }
  return TMockReply::Error(404);
}

// ---------------------------------------------------------------------------------------------------------------
// Browser, pictures, archives

void InstallTestBrowser() {
  // Stands in for the user's browser. It fetches the authorize URL with the signed-in cookie and
  // no automatic redirects, then requests the one redirect target, the client's loopback address,
  // without the cookie. The manager is created once and owned by the application.
  twinlark::cloud::SetBrowserHook([](const QUrl& aUrl) {
    static QNetworkAccessManager* Manager = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest Request(aUrl);
    Request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The user's browser holds a signed-in session with the provider.
    Request.setRawHeader("Cookie", "SID=signed-in");
    QNetworkReply* Page = Manager->get(Request);
    QObject::connect(Page, &QNetworkReply::finished, Page, [Page] {
      Page->deleteLater();
      // Without a redirect the attribute is an empty URL, and resolving it gives the page's own
      // URL, so the check below stops there.
      const QUrl Next = Page->url().resolved(Page->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
      if (Next.isEmpty() || Next == Page->url()) return;
      QNetworkReply* Back = Manager->get(QNetworkRequest(Next));
      QObject::connect(Back, &QNetworkReply::finished, Back, &QObject::deleteLater);
    });
  });
}

// A 16×16 RGB picture with a one-pixel grey border around aRgb. Each of its 16 rows is a 0 filter
// byte plus 48 colour bytes, 784 bytes in all, zlib-compressed into IDAT. Each chunk is a
// big-endian length, the type, the data and a CRC-32 over type and data.
QByteArray TinyPng(unsigned aRgb) {
  const int W = 16, H = 16;
  QByteArray Raw;
  for (int Y = 0; Y < H; ++Y) {
    Raw += '\0';
    for (int X = 0; X < W; ++X) {
      const bool Edge = X == 0 || Y == 0 || X == W - 1 || Y == H - 1;
      const unsigned C = Edge ? 0x404040 : aRgb;
      Raw += static_cast<char>((C >> 16) & 0xFF);
      Raw += static_cast<char>((C >> 8) & 0xFF);
      Raw += static_cast<char>(C & 0xFF);
    }
  }
  uLongf Len = compressBound(static_cast<uLong>(Raw.size()));
  QByteArray Packed(static_cast<qsizetype>(Len), '\0');
  compress(reinterpret_cast<Bytef*>(Packed.data()), &Len, reinterpret_cast<const Bytef*>(Raw.constData()),
           static_cast<uLong>(Raw.size()));
  Packed.truncate(static_cast<qsizetype>(Len));
  const auto Chunk = [](const char* Type, const QByteArray& Data) {
    QByteArray C;
    const quint32 N = static_cast<quint32>(Data.size());
    C += static_cast<char>(N >> 24);
    C += static_cast<char>(N >> 16);
    C += static_cast<char>(N >> 8);
    C += static_cast<char>(N);
    const QByteArray Body = QByteArray(Type) + Data;
    C += Body;
    const quint32 Crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(Body.constData()), static_cast<uInt>(Body.size())));
    C += static_cast<char>(Crc >> 24);
    C += static_cast<char>(Crc >> 16);
    C += static_cast<char>(Crc >> 8);
    C += static_cast<char>(Crc);
    return C;
  };
  QByteArray Header;
  // IHDR: width 16 and height 16 as 4-byte big-endian values, bit depth 8, colour type 2 (RGB),
  // and compression, filter and interlace 0.
  for (int V : {0, 0, 0, W, 0, 0, 0, H, 8, 2, 0, 0, 0}) Header += static_cast<char>(V);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", Header) + Chunk("IDAT", Packed) + Chunk("IEND", {});
}

// libzip writes the archive to a temporary file, which is read back and removed when Dir goes out
// of scope. An archive that cannot be created gives an empty array.
QByteArray MakeZip(const QList<QPair<QString, QByteArray>>& aEntries) {
  QTemporaryDir Dir;
  const QByteArray Path = QFile::encodeName(Dir.filePath(QStringLiteral("a.zip")));
  int Error = 0;
  zip_t* Z = zip_open(Path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
  if (!Z) return {};
  std::vector<QByteArray> Keep;
  Keep.reserve(static_cast<std::size_t>(aEntries.size()));
  for (const auto& [Name, Data] : aEntries) {
    Keep.push_back(Data);
    // With freep 0, the source neither copies nor frees the bytes, and libzip reads them only at
    // zip_close. Keep holds them until then, and the reserve keeps the vector from reallocating in
    // between.
    zip_source_t* S = zip_source_buffer(Z, Keep.back().constData(), static_cast<zip_uint64_t>(Keep.back().size()), 0);
    if (!S) continue;
    // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry instead of failing.
    const zip_int64_t Index = zip_file_add(Z, Name.toUtf8().constData(), S, ZIP_FL_OVERWRITE);
    if (Index < 0) zip_source_free(S);
    // A fixed time, so two archives made a second apart hold the same bytes.
    else zip_file_set_mtime(Z, static_cast<zip_uint64_t>(Index), 1577836800, 0);
  }
  zip_close(Z);
  QFile F(QString::fromLocal8Bit(Path));
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

}  // namespace twinlark::test
