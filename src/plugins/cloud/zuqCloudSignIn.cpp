#include "plugins/cloud/zuqCloudSignIn.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QHostAddress>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <utility>

#include "core/zuqScanLog.h"

namespace twinlark::cloud {

namespace {

std::mutex HookLock;
TBrowserHook& HookSlot() {
  static TBrowserHook Hook;
  return Hook;
}
TSignInNotice& NoticeSlot() {
  static TSignInNotice Notice;
  return Notice;
}
TSignInWait& WaitSlot() {
  static TSignInWait Wait;
  return Wait;
}

}  // namespace

// What the listener on the application thread hands back to the waiting caller.
struct TFlowResult {
  std::mutex M;
  std::condition_variable CV;
  bool Done = false;
  bool Ok = false;
  QString Code, Error;
  QUrl Address;      // the sign-in page, when no browser took it
  QString Redirect;  // the listener's address, sent again with the code

  void Finish(bool aOk, const QString& aError, const QString& aCode = {}, const QUrl& aAddress = {}) {
    {
      std::lock_guard<std::mutex> G(M);
      if (Done) return;
      Done = true;
      Ok = aOk;
      Error = aError;
      Code = aCode;
      Address = aAddress;
    }
    CV.notify_all();
  }
  bool IsDone() {
    std::lock_guard<std::mutex> G(M);
    return Done;
  }
  // The wait shown for this sign-in, freed on the application thread when the sign-in ends.
  QPointer<QObject> WaitBox;
  bool WaitShown = false;
  // The listener of this sign-in; touched on the application thread only.
  QPointer<QTcpServer> Listener;
};

namespace {

// The query of a request target, each value decoded exactly once ("%2F" -> "/", "+" stays "+").
QList<QPair<QString, QString>> QueryItems(const QByteArray& aTarget) {
  QList<QPair<QString, QString>> Items;
  const qsizetype Mark = aTarget.indexOf('?');
  if (Mark < 0) return Items;
  QByteArray Query = aTarget.mid(Mark + 1);
  const qsizetype Hash = Query.indexOf('#');
  if (Hash >= 0) Query.truncate(Hash);
  for (const QByteArray& Pair : Query.split('&')) {
    if (Pair.isEmpty()) continue;
    const qsizetype Eq = Pair.indexOf('=');
    const QByteArray Name = Eq < 0 ? Pair : Pair.left(Eq);
    const QByteArray Value = Eq < 0 ? QByteArray() : Pair.mid(Eq + 1);
    Items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(Name)),
                  QString::fromUtf8(QByteArray::fromPercentEncoding(Value))});
  }
  return Items;
}

QString ItemValue(const QList<QPair<QString, QString>>& aItems, const char* aName) {
  for (const auto& [N, V] : aItems)
    if (N == QLatin1String(aName)) return V;
  return {};
}

QString RandomText(int aLength) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  QString V;
  for (int K = 0; K < aLength; ++K)
    V += QLatin1Char(Alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(Alphabet) - 1))]);
  return V;
}

// Asks the authorization page once before the browser does. A provider refuses a request it cannot serve (an
// unknown client id, a redirect address that is not the registered one) on its own page with 400 or 401 and
// never redirects, which would leave the user at that page and the sign-in waiting; the refusal's words, or
// empty when the page is served (a sign-in page, a redirect) or did not answer. Any other answer leaves the
// decision to the browser: a provider may answer a program, unlike a browser, with 403 (an agent it does not
// serve), 429 or 5xx although the request is sound, and a sign-in must not end on that. Asked once, not again
// after a passing refusal, so the browser is not kept waiting.
QString RefusedRequest(const QUrl& aAuthorization, quint16 aPort, quint16 aDefaultPort, const QString& aPortSetting,
                       const TCancelCheck& aCancel) {
  QUrl Probe = aAuthorization;
  const QString Redirect =
      aPort ? QStringLiteral("http://127.0.0.1:%1/").arg(aPort) : QStringLiteral("http://127.0.0.1/");
  Probe.setQuery(Probe.query(QUrl::FullyEncoded) + QStringLiteral("&redirect_uri=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(Redirect)),
                 QUrl::StrictMode);
  TRestSession S(Probe);
  S.CancelCheck = aCancel;
  S.TimeoutMs = 20000;
  S.MaxAttempts = 1;
  if (!S.Execute()) return {};
  const TRestResponse& R = S.Response();
  if (R.Status != 400 && R.Status != 401) return {};
  const QJsonObject O = R.Json().toObject();
  QString Why = O.value(QStringLiteral("error_description")).toString();
  if (Why.isEmpty()) Why = O.value(QStringLiteral("error")).toString();
  if (Why.isEmpty()) {
    // An error page: its title says what was refused.
    const qsizetype From = R.Body.indexOf("<title>"), To = R.Body.indexOf("</title>");
    if (From >= 0 && To > From) Why = QString::fromUtf8(R.Body.mid(From + 7, std::min<qsizetype>(To - From - 7, 300))).simplified();
  }
  if (Why.isEmpty()) Why = QStringLiteral("HTTP %1").arg(R.Status);
  QString Refused = QStringLiteral("the provider refused the sign-in request (%1)").arg(Why);
  // The redirect address is made from a setting: the refusal names it, so the user knows what to change. The
  // provider's page may not say that the address was the cause (its words differ by language and over time), so a
  // port the user chose is named whenever the request is refused.
  const bool ChosenPort = aPort != 0 && aPort != aDefaultPort;
  if (!aPortSetting.isEmpty() && (ChosenPort || Why.contains(QLatin1String("redirect"), Qt::CaseInsensitive)))
    Refused += QStringLiteral(";\nthe redirect address %1 comes from the setting %2, which must name the port "
                              "registered for the app")
                   .arg(Redirect, aPortSetting);
  return Refused;
}

void Answer(QTcpSocket* aSocket, int aStatus, const QByteArray& aText) {
  const QByteArray Reason = aStatus == 200 ? "OK" : aStatus == 404 ? "Not Found" : "Bad Request";
  aSocket->write("HTTP/1.1 " + QByteArray::number(aStatus) + ' ' + Reason +
                 "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(aText.size()) + "\r\n\r\n" + aText);
  aSocket->disconnectFromHost();
}

// The one-shot listener for the provider's redirect; runs on the application thread and frees itself when the
// result is in. Only the request for "/" counts; its state must be the one sent.
QPointer<QObject> StartListener(const QString& aService, const QUrl& aAuthorization, const QString& aState,
                                quint16 aPort, const std::shared_ptr<TFlowResult>& aResult,
                                const std::shared_ptr<TFlowResult>& aReplaced) {
  // The sign-in this one replaces gives its port up now, not when its caller gets round to it: Dropbox answers
  // only on the one registered port, which the new listener needs.
  if (aReplaced && aReplaced->Listener) aReplaced->Listener->close();
  auto* Server = new QTcpServer;
  if (!Server->listen(QHostAddress(QHostAddress::LocalHost), aPort)) {
    aResult->Finish(false, aPort ? QStringLiteral("the local port %1 for the sign-in answer is in use").arg(aPort)
                                 : QStringLiteral("no local port for the sign-in answer"));
    Server->deleteLater();
    return {};
  }
  aResult->Listener = Server;
  const QString Redirect = QStringLiteral("http://127.0.0.1:%1/").arg(Server->serverPort());
  // A foreign answer is told once per sign-in: a page sending many would otherwise fill the log.
  auto ForeignTold = std::make_shared<bool>(false);
  QObject::connect(Server, &QTcpServer::newConnection, Server, [Server, aService, aState, aResult, ForeignTold] {
    while (QTcpSocket* Socket = Server->nextPendingConnection()) {
      // The answer page must reach the browser after the listener has gone: the connection lives on its own
      // until it is closed (or the application ends).
      Socket->setParent(QCoreApplication::instance());
      QObject::connect(Socket, &QTcpSocket::disconnected, Socket, &QObject::deleteLater);
      auto Buffer = std::make_shared<QByteArray>();
      // A connection may outlive the listener: it holds it only weakly.
      QPointer<QTcpServer> Listener(Server);
      QObject::connect(Socket, &QTcpSocket::readyRead, Socket,
                       [Socket, Buffer, aService, aState, aResult, Listener, ForeignTold] {
        *Buffer += Socket->readAll();
        if (Buffer->size() > 64 * 1024) {
          Answer(Socket, 400, "Request too large");
          return;
        }
        const qsizetype LineEnd = Buffer->indexOf("\r\n");
        if (LineEnd < 0 || !Buffer->contains("\r\n\r\n")) return;
        const QList<QByteArray> Line = Buffer->left(LineEnd).split(' ');
        const QByteArray Target = Line.value(1);
        const QByteArray Path = Target.left(Target.indexOf('?') < 0 ? Target.size() : Target.indexOf('?'));
        if (Line.value(0) != "GET" || Path != "/" || aResult->IsDone()) {
          Answer(Socket, 404, "Not found");
          return;
        }
        const auto Items = QueryItems(Target);
        const QString Error = ItemValue(Items, "error");
        const QString State = ItemValue(Items, "state");
        const QString Code = ItemValue(Items, "code");
        if (State != aState) {
          // Not the answer to this sign-in: any local program, or a web page through an image address, can send
          // such a request. Its code is never exchanged, and it neither ends nor spoils the sign-in that waits
          // for the provider's own answer (which carries the state sent, errors included).
          Answer(Socket, 400, "Twinlark: this answer does not belong to the sign-in that is waiting.");
          if (!*ForeignTold) {
            *ForeignTold = true;
            GetLogger().WriteLog(
                QStringLiteral("%1 sign-in: an answer whose state does not match the request was ignored").arg(aService),
                lsvWarning);
          }
          return;
        }
        if (!Error.isEmpty()) {
          const QString Description = ItemValue(Items, "error_description");
          const QString Why = Error == QLatin1String("access_denied")
                                  ? QStringLiteral("the consent was denied (access_denied)")
                                  : QStringLiteral("the provider answered %1").arg(Error) +
                                        (Description.isEmpty() ? QString() : QStringLiteral(": ") + Description.left(300));
          Answer(Socket, 200, "Twinlark: the sign-in did not succeed. You can close this page.");
          aResult->Finish(false, Why);
        } else if (Code.isEmpty()) {
          Answer(Socket, 400, "Twinlark: the answer holds no code.");
          aResult->Finish(false, QStringLiteral("the answer holds no authorization code"));
        } else {
          Answer(Socket, 200, "Twinlark: you are signed in. You can close this page.");
          aResult->Finish(true, {}, Code);
        }
        if (Listener) {
          Listener->close();
          Listener->deleteLater();
        }
      });
    }
  });
  {
    std::lock_guard<std::mutex> G(aResult->M);
    aResult->Redirect = Redirect;
  }
  const TBrowserHook Hook = BrowserHook();
  QUrl Address = aAuthorization;
  {
    QString Query = Address.query(QUrl::FullyEncoded);
    Query += (Query.isEmpty() ? QString() : QStringLiteral("&")) + QStringLiteral("redirect_uri=") +
             QString::fromLatin1(QUrl::toPercentEncoding(Redirect));
    Address.setQuery(Query, QUrl::StrictMode);
  }
  const bool Opened = Hook && Hook(Address);
  TSignInWait Wait;
  {
    std::lock_guard<std::mutex> G(HookLock);
    Wait = WaitSlot();
  }
  // The listener stays open until the answer comes or the sign-in ends, so an address opened by hand works.
  if (Wait) {
    QObject* Box = Wait(aService, Address, Opened, [aResult] { aResult->Finish(false, QStringLiteral("cancelled")); });
    std::lock_guard<std::mutex> G(aResult->M);
    aResult->WaitBox = Box;
    aResult->WaitShown = Box != nullptr;
  }
  if (!Opened && !aResult->WaitShown) {
    aResult->Finish(false, QStringLiteral("no browser could be opened; open this address to sign in: %1").arg(Address.toString(QUrl::FullyEncoded)),
                    {}, Address);
    Server->close();
    Server->deleteLater();
    return {};
  }
  return Server;
}

}  // namespace

void SetBrowserHookFunction(TBrowserHook aHook) {
  std::lock_guard<std::mutex> G(HookLock);
  HookSlot() = std::move(aHook);
}

TBrowserHook BrowserHook() {
  std::lock_guard<std::mutex> G(HookLock);
  return HookSlot();
}

void SetSignInWait(TSignInWait aWait) {
  std::lock_guard<std::mutex> G(HookLock);
  WaitSlot() = std::move(aWait);
}

void SetSignInNotice(TSignInNotice aNotice) {
  std::lock_guard<std::mutex> G(HookLock);
  NoticeSlot() = std::move(aNotice);
}

QString PkceChallenge(const QString& aVerifier) {
  return QString::fromLatin1(QCryptographicHash::hash(aVerifier.toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TPkcePair MakePkcePair() {
  const QString V = RandomText(64);
  return {V, PkceChallenge(V)};
}

TCloudSignIn::TCloudSignIn(TSignInConfig aConfig) : fConfig(std::move(aConfig)) {}

bool TCloudSignIn::Fail(const QString& aWhy, const QUrl& aAddress) {
  {
    std::lock_guard<std::mutex> G(fLock);
    fLastError = aWhy;
  }
  GetLogger().WriteLog(QStringLiteral("HTTPProtocolError: %1 sign-in: %2").arg(fConfig.ServiceName, aWhy), lsvError);
  TSignInNotice Notice;
  {
    std::lock_guard<std::mutex> G(HookLock);
    Notice = NoticeSlot();
  }
  if (Notice) Notice(fConfig.ServiceName, aWhy, aAddress);
  return false;
}

bool TCloudSignIn::SignIn(const TCancelCheck& aCancel) {
  if (ReadCredentials) ReadCredentials(fConfig);
  if (fConfig.ClientId.isEmpty())
    return Fail(QStringLiteral("no client id (setting %1)").arg(fConfig.SettingsHint));
  if (!IsAllowedAddress(fConfig.AuthorizationUrl) || !IsAllowedAddress(fConfig.TokenUrl))
    return Fail(QStringLiteral("refused address"));
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return Fail(QStringLiteral("no application object"));

  const TPkcePair Pkce = MakePkcePair();
  const QString State = RandomText(32);
  QList<QPair<QString, QString>> Params{{QStringLiteral("response_type"), QStringLiteral("code")},
                                         {QStringLiteral("client_id"), fConfig.ClientId}};
  if (!fConfig.Scope.isEmpty()) Params.append({QStringLiteral("scope"), fConfig.Scope});
  Params.append({QStringLiteral("state"), State});
  Params.append({QStringLiteral("code_challenge"), Pkce.Challenge});
  Params.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});
  Params.append(fConfig.ExtraAuthParams);
  const QUrl Authorization = WithQuery(fConfig.AuthorizationUrl, Params);

  if (const QString Refused = RefusedRequest(Authorization, fConfig.RedirectPort, fConfig.DefaultRedirectPort,
                                                fConfig.RedirectSettingHint, aCancel); !Refused.isEmpty())
    return Fail(Refused);

  auto Result = std::make_shared<TFlowResult>();
  std::shared_ptr<TFlowResult> Replaced;
  {
    // A second sign-in of the account replaces the one still waiting, which ends at once.
    std::lock_guard<std::mutex> G(fLock);
    if (fPending) fPending->Finish(false, QStringLiteral("replaced by a new sign-in"));
    Replaced = std::exchange(fPending, Result);
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SignInTimeoutMs);
  // With a wait shown the user decides how long to wait: it ends with the answer or the wait's Cancel.
  const auto Expired = [&] {
    bool Shown = false;
    {
      std::lock_guard<std::mutex> G(Result->M);
      Shown = Result->WaitShown;
    }
    return (!Shown && std::chrono::steady_clock::now() >= Deadline) || (aCancel && aCancel());
  };
  auto Started = std::make_shared<QPointer<QObject>>();
  const QString Service = fConfig.ServiceName;
  if (QThread::currentThread() == App->thread()) {
    *Started = StartListener(Service, Authorization, State, fConfig.RedirectPort, Result, Replaced);
    QEventLoop Loop;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, &Loop, [&] {
      if (Result->IsDone() || Expired()) Loop.quit();
    });
    Poll.start(50);
    if (!Result->IsDone()) Loop.exec();
  } else {
    QMetaObject::invokeMethod(App, [Service, Authorization, State, Port = fConfig.RedirectPort, Result, Started, Replaced] {
      *Started = StartListener(Service, Authorization, State, Port, Result, Replaced);
    }, Qt::QueuedConnection);
    for (;;) {
      if (Expired()) break;
      std::unique_lock<std::mutex> L(Result->M);
      if (Result->Done) break;
      Result->CV.wait_for(L, std::chrono::milliseconds(50));
    }
  }
  if (!Result->IsDone())
    Result->Finish(false, aCancel && aCancel() ? QStringLiteral("cancelled") : QStringLiteral("timed out"));
  {
    std::lock_guard<std::mutex> G(fLock);
    if (fPending == Result) fPending.reset();
  }
  // The listener and the wait are only touched on their own thread.
  QMetaObject::invokeMethod(App, [Started, Result] {
    if (*Started) (*Started)->deleteLater();
    QPointer<QObject> Box;
    {
      std::lock_guard<std::mutex> G(Result->M);
      Box = Result->WaitBox;
    }
    if (Box) Box->deleteLater();
  }, Qt::QueuedConnection);

  QString Code, Redirect;
  {
    std::lock_guard<std::mutex> G(Result->M);
    if (!Result->Ok) return Fail(Result->Error.isEmpty() ? QStringLiteral("no code") : Result->Error, Result->Address);
    Code = Result->Code;
    Redirect = Result->Redirect;
  }

  // The exchange: the code exactly as the provider issued it, with the same redirect address and the verifier.
  TRestSession S(fConfig.TokenUrl);
  S.CancelCheck = aCancel;
  S.SetMethod("POST");
  QList<QPair<QString, QString>> Form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                       {QStringLiteral("code"), Code},
                                       {QStringLiteral("redirect_uri"), Redirect},
                                       {QStringLiteral("client_id"), fConfig.ClientId},
                                       {QStringLiteral("code_verifier"), Pkce.Verifier}};
  if (!fConfig.ClientSecret.isEmpty()) Form.append({QStringLiteral("client_secret"), fConfig.ClientSecret});
  S.SetFormBody(Form);
  const bool Answered = S.Execute();
  const TRestResponse& R = S.Response();
  const QJsonObject O = R.Json().toObject();
  const QString Access = O.value(QStringLiteral("access_token")).toString();
  if (!Answered || !R.IsSuccess() || Access.isEmpty()) {
    const QString Why = R.FailureText();
    return Fail(QStringLiteral("the token request was refused: ") +
                (Why.isEmpty() ? QStringLiteral("no access token in the answer") : Why));
  }
  const int ExpiresIn = O.value(QStringLiteral("expires_in")).toInt(0);
  Store(Access, O.value(QStringLiteral("refresh_token")).toString(),
        ExpiresIn > 0 ? QDateTime::currentDateTimeUtc().addSecs(ExpiresIn) : QDateTime());
  return true;
}

bool TCloudSignIn::Refresh(const TCancelCheck& aCancel) {
  QString RefreshToken;
  {
    std::lock_guard<std::mutex> G(fLock);
    RefreshToken = fRefreshToken;
    fAccessToken.clear();
  }
  if (RefreshToken.isEmpty()) return false;
  TRestSession S(fConfig.TokenUrl);
  S.CancelCheck = aCancel;
  S.SetMethod("POST");
  QList<QPair<QString, QString>> Form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                       {QStringLiteral("refresh_token"), RefreshToken},
                                       {QStringLiteral("client_id"), fConfig.ClientId}};
  if (!fConfig.ClientSecret.isEmpty()) Form.append({QStringLiteral("client_secret"), fConfig.ClientSecret});
  S.SetFormBody(Form);
  const bool Answered = S.Execute();
  const QJsonObject O = S.Response().Json().toObject();
  const QString Access = O.value(QStringLiteral("access_token")).toString();
  if (!Answered || S.Response().Status != 200 || Access.isEmpty()) {
    const QString Why = S.Response().FailureText();
    {
      std::lock_guard<std::mutex> G(fLock);
      fLastError = QStringLiteral("token refresh refused (%1)").arg(Why.isEmpty() ? S.Response().StatusText : Why);
    }
    GetLogger().WriteLog(QStringLiteral("HTTPProtocolError: %1 token refresh refused (%2)")
                             .arg(fConfig.ServiceName, Why.isEmpty() ? S.Response().StatusText : Why),
                         lsvError);
    Forget();
    return false;
  }
  const QString NewRefresh = O.value(QStringLiteral("refresh_token")).toString();
  const int ExpiresIn = O.value(QStringLiteral("expires_in")).toInt(0);
  Store(Access, NewRefresh.isEmpty() ? RefreshToken : NewRefresh,
        ExpiresIn > 0 ? QDateTime::currentDateTimeUtc().addSecs(ExpiresIn) : QDateTime());
  return true;
}

bool TCloudSignIn::HasValidToken() const {
  std::lock_guard<std::mutex> G(fLock);
  if (fAccessToken.isEmpty()) return false;
  return !fExpires.isValid() || QDateTime::currentDateTimeUtc().addSecs(60) < fExpires;
}

bool TCloudSignIn::HasAnyToken() const {
  std::lock_guard<std::mutex> G(fLock);
  return !fAccessToken.isEmpty() || !fRefreshToken.isEmpty();
}

QString TCloudSignIn::AccessToken() const {
  std::lock_guard<std::mutex> G(fLock);
  return fAccessToken;
}

void TCloudSignIn::Forget() {
  std::lock_guard<std::mutex> G(fLock);
  fAccessToken.clear();
  fRefreshToken.clear();
  fExpires = {};
}

QString TCloudSignIn::LastError() const {
  std::lock_guard<std::mutex> G(fLock);
  return fLastError;
}

void TCloudSignIn::Store(const QString& aAccess, const QString& aRefresh, const QDateTime& aExpires) {
  std::lock_guard<std::mutex> G(fLock);
  fLastError.clear();
  fAccessToken = aAccess;
  fRefreshToken = aRefresh;
  fExpires = aExpires.isValid() ? aExpires.toUTC() : QDateTime();
}

}  // namespace twinlark::cloud
