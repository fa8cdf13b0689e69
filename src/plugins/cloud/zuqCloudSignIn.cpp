#include "plugins/cloud/zuqCloudSignIn.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonObject>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>

#include "core/zuqScanLog.h"

namespace twinlark::cloud {

namespace {

std::mutex HookLock;
TBrowserHook& HookSlot() {
  static TBrowserHook Hook;
  return Hook;
}

// What the flow on the application thread hands back to the waiting caller.
struct TFlowResult {
  std::mutex M;
  std::condition_variable CV;
  bool Done = false;
  bool Ok = false;
  QString Access, Refresh, Error;
  QDateTime Expires;

  void Finish(bool aOk, const QString& aError, const QString& aAccess = {}, const QString& aRefresh = {},
              const QDateTime& aExpires = {}) {
    {
      std::lock_guard<std::mutex> G(M);
      if (Done) return;
      Done = true;
      Ok = aOk;
      Error = aError;
      Access = aAccess;
      Refresh = aRefresh;
      Expires = aExpires;
    }
    CV.notify_all();
  }
  bool IsDone() {
    std::lock_guard<std::mutex> G(M);
    return Done;
  }
};

// Builds and starts the flow; runs on the application thread. The flow frees itself when the result is in.
QPointer<QObject> StartFlow(const TSignInConfig& aConfig, const std::shared_ptr<TFlowResult>& aResult) {
  auto* Flow = new QOAuth2AuthorizationCodeFlow;
  auto* Handler = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, Flow);
  if (!Handler->isListening()) {
    aResult->Finish(false, QStringLiteral("no local port for the sign-in answer"));
    Flow->deleteLater();
    return {};
  }
  Handler->setCallbackText(QStringLiteral("Twinlark: you are signed in. You can close this page."));
  Flow->setReplyHandler(Handler);
  Flow->setAuthorizationUrl(aConfig.AuthorizationUrl);
  Flow->setAccessTokenUrl(aConfig.TokenUrl);
  Flow->setClientIdentifier(aConfig.ClientId);
  if (!aConfig.ClientSecret.isEmpty()) Flow->setClientIdentifierSharedKey(aConfig.ClientSecret);
  if (!aConfig.Scope.isEmpty()) Flow->setScope(aConfig.Scope);
  const TPkcePair Pkce = MakePkcePair();
  Flow->setModifyParametersFunction(
      [Pkce, Extra = aConfig.AuthorizationParams](QAbstractOAuth::Stage aStage, QMultiMap<QString, QVariant>* aParams) {
        if (aStage == QAbstractOAuth::Stage::RequestingAuthorization) {
          for (const auto& [Name, Value] : Extra) aParams->insert(Name, Value);
          aParams->insert(QStringLiteral("code_challenge"), Pkce.Challenge);
          aParams->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        } else if (aStage == QAbstractOAuth::Stage::RequestingAccessToken) {
          aParams->insert(QStringLiteral("code_verifier"), Pkce.Verifier);
        }
      });
  const auto Done = [Flow, aResult](bool aOk, const QString& aError) {
    if (aOk)
      aResult->Finish(true, {}, Flow->token(), Flow->refreshToken(), Flow->expirationAt());
    else
      aResult->Finish(false, aError);
    Flow->deleteLater();
  };
  QObject::connect(Flow, &QAbstractOAuth::authorizeWithBrowser, Flow, [Done](const QUrl& aUrl) {
    TBrowserHook Hook = BrowserHook();
    if (!Hook) {
      Done(false, QStringLiteral("no browser to sign in with"));
      return;
    }
    Hook(aUrl);
  });
  QObject::connect(Flow, &QAbstractOAuth::granted, Flow, [Done] { Done(true, {}); });
  QObject::connect(Flow, &QAbstractOAuth::requestFailed, Flow,
                   [Done](QAbstractOAuth::Error) { Done(false, QStringLiteral("the token request failed")); });
  QObject::connect(Flow, &QAbstractOAuth2::error, Flow,
                   [Done](const QString& aError, const QString& aDescription, const QUrl&) {
                     Done(false, aDescription.isEmpty() ? aError : aError + QStringLiteral(": ") + aDescription);
                   });
  // The flow checks the state itself and then ignores a wrong answer; ending the wait here says why.
  QObject::connect(Handler, &QAbstractOAuthReplyHandler::callbackReceived, Flow,
                   [Flow, Done](const QVariantMap& aValues) {
                     if (aValues.contains(QStringLiteral("error")))
                       Done(false, aValues.value(QStringLiteral("error")).toString());
                     else if (aValues.value(QStringLiteral("state")).toString() != Flow->state())
                       Done(false, QStringLiteral("the answer's state does not match the request"));
                   });
  Flow->grant();
  return Flow;
}

}  // namespace

void SetBrowserHook(TBrowserHook aHook) {
  std::lock_guard<std::mutex> G(HookLock);
  HookSlot() = std::move(aHook);
}

TBrowserHook BrowserHook() {
  std::lock_guard<std::mutex> G(HookLock);
  return HookSlot();
}

QString PkceChallenge(const QString& aVerifier) {
  return QString::fromLatin1(QCryptographicHash::hash(aVerifier.toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TPkcePair MakePkcePair() {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  QString V;
  for (int K = 0; K < 64; ++K)
    V += QLatin1Char(Alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(Alphabet) - 1))]);
  return {V, PkceChallenge(V)};
}

TCloudSignIn::TCloudSignIn(TSignInConfig aConfig) : fConfig(std::move(aConfig)) {}

bool TCloudSignIn::SignIn(const TCancelCheck& aCancel) {
  const auto Log = [this](const QString& Why) {
    GetLogger().WriteLog(QStringLiteral("HTTPProtocolError: %1 sign-in: %2").arg(fConfig.ServiceName, Why), lsvError);
    return false;
  };
  if (ReadCredentials) ReadCredentials(fConfig);
  if (fConfig.ClientId.isEmpty())
    return Log(QStringLiteral("no client id (setting %1)").arg(fConfig.SettingsHint));
  if (!IsAllowedAddress(fConfig.AuthorizationUrl) || !IsAllowedAddress(fConfig.TokenUrl))
    return Log(QStringLiteral("refused address"));
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return Log(QStringLiteral("no application object"));

  auto Result = std::make_shared<TFlowResult>();
  QPointer<QObject> Flow;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SignInTimeoutMs);
  const auto Expired = [&] { return std::chrono::steady_clock::now() >= Deadline || (aCancel && aCancel()); };
  const TSignInConfig Config = fConfig;
  if (QThread::currentThread() == App->thread()) {
    Flow = StartFlow(Config, Result);
    QEventLoop Loop;
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, &Loop, [&] {
      if (Result->IsDone() || Expired()) Loop.quit();
    });
    Poll.start(50);
    if (!Result->IsDone()) Loop.exec();
  } else {
    auto Started = std::make_shared<QPointer<QObject>>();
    QMetaObject::invokeMethod(App, [Config, Result, Started] { *Started = StartFlow(Config, Result); },
                              Qt::QueuedConnection);
    std::unique_lock<std::mutex> L(Result->M);
    while (!Result->Done && !Expired()) Result->CV.wait_for(L, std::chrono::milliseconds(100));
    L.unlock();
    // The flow object is only touched on its own thread.
    QMetaObject::invokeMethod(App, [Started] {
      if (*Started) (*Started)->deleteLater();
    }, Qt::QueuedConnection);
  }
  if (!Result->IsDone()) {
    Result->Finish(false, aCancel && aCancel() ? QStringLiteral("cancelled") : QStringLiteral("timed out"));
    if (Flow) Flow->deleteLater();
  }
  std::lock_guard<std::mutex> G(Result->M);
  if (!Result->Ok || Result->Access.isEmpty())
    return Log(Result->Error.isEmpty() ? QStringLiteral("no token") : Result->Error);
  Store(Result->Access, Result->Refresh, Result->Expires);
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
    GetLogger().WriteLog(QStringLiteral("HTTPProtocolError: %1 token refresh refused (%2)")
                             .arg(fConfig.ServiceName, S.Response().StatusText),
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

void TCloudSignIn::Store(const QString& aAccess, const QString& aRefresh, const QDateTime& aExpires) {
  std::lock_guard<std::mutex> G(fLock);
  fAccessToken = aAccess;
  fRefreshToken = aRefresh;
  fExpires = aExpires.isValid() ? aExpires.toUTC() : QDateTime();
}

}  // namespace twinlark::cloud
