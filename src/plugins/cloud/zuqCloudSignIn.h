#pragma once
// Browser sign-in of a cloud account: the OAuth 2.0 authorization-code flow with PKCE (S256), the redirect
// caught by a one-shot HTTP listener on 127.0.0.1. The flow runs on the application thread; a caller on any
// other thread waits for it (cancellable). Tokens stay in memory only and are never logged.
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <mutex>

#include "plugins/cloud/zuqRestSession.h"

namespace twinlark::cloud {

struct TSignInConfig {
  QString ServiceName;     // for the log ("Google Drive")
  QUrl AuthorizationUrl;   // the provider's authorization page
  QUrl TokenUrl;           // the provider's token endpoint
  QString ClientId;
  QString ClientSecret;    // may be empty (public clients)
  QString Scope;           // may be empty
  QString SettingsHint;    // the settings key to name when the client id is missing
  // Further parameters of the authorization request the provider documents (Dropbox: token_access_type).
  QList<QPair<QString, QString>> AuthorizationParams;
};

// Opens an address in the user's browser. The window layer installs the desktop's; tests install their own.
using TBrowserHook = std::function<void(const QUrl&)>;
void SetBrowserHook(TBrowserHook aHook);
TBrowserHook BrowserHook();

// The PKCE pair: a random verifier of 64 characters and its S256 challenge.
struct TPkcePair {
  QString Verifier;
  QString Challenge;
};
TPkcePair MakePkcePair();
QString PkceChallenge(const QString& aVerifier);

class TCloudSignIn {
 public:
  explicit TCloudSignIn(TSignInConfig aConfig);

  // The interactive sign-in; true when a token was obtained. Fails at once (with a log line) without a client
  // id, and when the user does not finish it within SignInTimeoutMs or the cancel check answers true.
  bool SignIn(const TCancelCheck& aCancel);
  // A new access token from the refresh token, on the calling thread; false (and the tokens dropped, so the
  // next use signs in again) when that is refused.
  bool Refresh(const TCancelCheck& aCancel);
  // Holds a token that has not expired (a minute's margin).
  bool HasValidToken() const;
  // Holds a token, valid or not, or a refresh token.
  bool HasAnyToken() const;
  QString AccessToken() const;
  void Forget();

  TSignInConfig& Config() { return fConfig; }
  // Fills in the client id and secret from the settings before each sign-in, so a changed setting counts.
  std::function<void(TSignInConfig&)> ReadCredentials;
  int SignInTimeoutMs = 5 * 60 * 1000;

 private:
  void Store(const QString& aAccess, const QString& aRefresh, const QDateTime& aExpires);

  TSignInConfig fConfig;
  mutable std::mutex fLock;
  QString fAccessToken;
  QString fRefreshToken;
  QDateTime fExpires;
};

}  // namespace twinlark::cloud
