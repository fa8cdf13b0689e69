#include "plugins/cloud/zuqCloudPlugins.h"

#include "core/zuqSettings.h"

namespace twinlark::cloud {

namespace {

QUrl Under(const QUrl& aBase, const QString& aPath) {
  QUrl U = aBase;
  QString P = aBase.path();
  while (P.endsWith(QLatin1Char('/'))) P.chop(1);
  U.setPath(P + aPath);
  return U;
}

QString SourcesSetting(const char* aName) {
  return Settings.GeSettingsIniFile().ReadString(QStringLiteral("Sources"), QLatin1String(aName), QString()).trimmed();
}

}  // namespace

TSignInConfig GoogleSignInConfig(const QUrl& aAuthBase, const QString& aClientId, const QString& aClientSecret) {
  TSignInConfig C;
  C.ServiceName = QStringLiteral("Google Drive");
  C.AuthorizationUrl = Under(aAuthBase, QStringLiteral("/o/oauth2/auth"));
  C.TokenUrl = Under(aAuthBase, QStringLiteral("/o/oauth2/token"));
  C.ClientId = aClientId;
  C.ClientSecret = aClientSecret;
  C.Scope = QStringLiteral("https://www.googleapis.com/auth/drive");
  C.SettingsHint = QStringLiteral("[Sources] GoogleClientId");
  // Without it the provider hands out no refresh token, and every hour would need a new sign-in.
  C.ExtraAuthParams = {{QStringLiteral("access_type"), QStringLiteral("offline")}};
  return C;
}

TSignInConfig DropboxSignInConfig(const QUrl& aAuthBase, const QUrl& aTokenBase, const QString& aAppKey) {
  TSignInConfig C;
  C.ServiceName = QStringLiteral("Dropbox");
  C.AuthorizationUrl = Under(aAuthBase, QStringLiteral("/oauth2/authorize"));
  C.TokenUrl = Under(aTokenBase, QStringLiteral("/oauth2/token"));
  C.ClientId = aAppKey;
  // A refresh token with the first access token, so a long scan outlives the short-lived access token.
  C.ExtraAuthParams = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
  C.SettingsHint = QStringLiteral("[Sources] DropboxAppKey");
  C.RedirectSettingHint = QStringLiteral("[Sources] DropboxRedirectPort");
  C.DefaultRedirectPort = DropboxDefaultRedirectPort;
  return C;
}

std::shared_ptr<TGoogleCloudsPlg> MakeGoogleDrivePlugin(const TCloudEndpoints& aEndpoints, const QString& aClientId,
                                                        const QString& aClientSecret) {
  return std::make_shared<TGoogleCloudsPlg>(aEndpoints, GoogleSignInConfig(aEndpoints.AuthBase, aClientId, aClientSecret));
}

std::shared_ptr<TDrobBoxCloudsPlg> MakeDropboxPlugin(const TCloudEndpoints& aEndpoints, const QUrl& aTokenBase,
                                                     const QString& aAppKey) {
  return std::make_shared<TDrobBoxCloudsPlg>(aEndpoints, DropboxSignInConfig(aEndpoints.AuthBase, aTokenBase, aAppKey));
}

void InstallCloudPluginCreators() {
  SetBuiltInPluginCreator(9, [] {
    auto P = MakeGoogleDrivePlugin(TGDNetworking::DefaultEndpoints(), {}, {});
    P->GetNetworking().SignIn().ReadCredentials = [](TSignInConfig& C) {
      C.ClientId = SourcesSetting("GoogleClientId");
      C.ClientSecret = SourcesSetting("GoogleClientSecret");
    };
    return IScannerPluginPtr(P);
  });
  SetBuiltInPluginCreator(11, [] {
    auto P = MakeDropboxPlugin(TDBNetworking::DefaultEndpoints(), QUrl(QStringLiteral("https://api.dropboxapi.com")), {});
    P->GetNetworking().SignIn().ReadCredentials = [](TSignInConfig& C) {
      C.ClientId = SourcesSetting("DropboxAppKey");
      // Dropbox accepts only a redirect address registered with the app, port and all.
      bool Ok = false;
      const uint Port = SourcesSetting("DropboxRedirectPort").toUInt(&Ok);
      C.RedirectPort = Ok && Port > 0 && Port < 65536 ? static_cast<quint16>(Port) : DropboxDefaultRedirectPort;
    };
    return IScannerPluginPtr(P);
  });
}

}  // namespace twinlark::cloud
