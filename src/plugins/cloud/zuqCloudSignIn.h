#pragma once
// Browser sign-in of a cloud account: the OAuth 2.0 authorization-code flow with PKCE (S256). The redirect is
// caught by a one-shot HTTP listener on 127.0.0.1 that lives on the application thread; the code it catches is
// exchanged by the caller's own thread, exactly as the provider issued it (decoded once from the redirect,
// form-encoded once in the token request). A caller on any thread waits (cancellable). Tokens stay in memory
// only and are never logged.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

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
  // Further parameters of the authorization address (Google's access_type=offline, Dropbox's
  // token_access_type=offline), each sent as given.
  QList<QPair<QString, QString>> ExtraAuthParams;
  // The port of the redirect address http://127.0.0.1:port/; 0 takes any free one. A provider that matches the
  // registered redirect address exactly, port and all (Dropbox), needs the port the user registered.
  quint16 RedirectPort = 0;
  // The settings key the redirect port comes from, named when the provider refuses the request while the port is
  // another than DefaultRedirectPort (the one an app is registered with unless the user chose another), or when
  // its page speaks of the redirect address.
  QString RedirectSettingHint;
  quint16 DefaultRedirectPort = 0;
};

// Opens an address in the user's browser; answers false when no browser took it. The window layer installs the
// desktop's; tests install their own. A hook that answers nothing (void) counts as having opened the address.
using TBrowserHook = std::function<bool(const QUrl&)>;
void SetBrowserHookFunction(TBrowserHook aHook);
template <class F>
void SetBrowserHook(F&& aHook) {
  if constexpr (std::is_same_v<std::decay_t<F>, std::nullptr_t>) {
    SetBrowserHookFunction({});
  } else if constexpr (std::is_void_v<std::invoke_result_t<std::decay_t<F>&, const QUrl&>>) {
    SetBrowserHookFunction([H = std::forward<F>(aHook)](const QUrl& aUrl) mutable {
      H(aUrl);
      return true;
    });
  } else {
    SetBrowserHookFunction(TBrowserHook(std::forward<F>(aHook)));
  }
}
TBrowserHook BrowserHook();

// Tells the user why a sign-in ended without a token (the window layer shows it; the address, when there is
// one, is the sign-in page to open by hand and must be selectable). Called on the signing-in thread.
using TSignInNotice = std::function<void(const QString& aService, const QString& aMessage, const QUrl& aAddress)>;
void SetSignInNotice(TSignInNotice aNotice);

// Shows that a sign-in waits for the browser: the service, the sign-in address (to open by hand when no browser
// took it, so it must be shown whole and selectable), whether a browser took it, and the call that leaves the
// sign-in (Cancel). Called on the application thread; answers the object to free when the wait ends (none when
// nothing is shown). Without it a sign-in gives up after SignInTimeoutMs.
using TSignInWait = std::function<QObject*(const QString& aService, const QUrl& aAddress, bool aBrowserOpened,
                                           std::function<void()> aCancel)>;
void SetSignInWait(TSignInWait aWait);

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
  // id or when the provider refuses the sign-in request itself (an unknown client id, a redirect address it has
  // not registered); ends when the user cancels the wait, the cancel check answers true, a newer sign-in of the
  // same account replaces it, or (with no wait shown) after SignInTimeoutMs.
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
  // Why the last sign-in or refresh failed, in words naming the cause; empty after a success.
  QString LastError() const;

  TSignInConfig& Config() { return fConfig; }
  // Fills in the client id and secret from the settings before each sign-in, so a changed setting counts.
  std::function<void(TSignInConfig&)> ReadCredentials;
  int SignInTimeoutMs = 5 * 60 * 1000;

 private:
  void Store(const QString& aAccess, const QString& aRefresh, const QDateTime& aExpires);
  bool Fail(const QString& aWhy, const QUrl& aAddress = {});

  TSignInConfig fConfig;
  mutable std::mutex fLock;
  QString fAccessToken;
  QString fRefreshToken;
  QDateTime fExpires;
  QString fLastError;
  // The sign-in that waits for its answer now; a new one ends it.
  std::shared_ptr<struct TFlowResult> fPending;
};

}  // namespace twinlark::cloud
