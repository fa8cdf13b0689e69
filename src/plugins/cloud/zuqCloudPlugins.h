#pragma once
// Creation of the two cloud plug-ins: the real services' addresses and the client ids from the settings
// ([Sources] GoogleClientId, GoogleClientSecret, DropboxAppKey, DropboxRedirectPort; empty by default, so the sign-in says so), or
// given addresses and ids (tests).
#include <memory>

#include "plugins/cloud/zuqScanCloudsDropBox.h"
#include "plugins/cloud/zuqScanCloudsGoogle.h"

namespace twinlark::cloud {

// The sign-in pages and token endpoints of the two services under an authorization base address.
TSignInConfig GoogleSignInConfig(const QUrl& aAuthBase, const QString& aClientId, const QString& aClientSecret);
// The port of the sign-in's redirect address http://127.0.0.1:53682/ that a Dropbox app registers, unless the
// settings name another ([Sources] DropboxRedirectPort).
inline constexpr quint16 DropboxDefaultRedirectPort = 53682;
TSignInConfig DropboxSignInConfig(const QUrl& aAuthBase, const QUrl& aTokenBase, const QString& aAppKey);

std::shared_ptr<TGoogleCloudsPlg> MakeGoogleDrivePlugin(const TCloudEndpoints& aEndpoints, const QString& aClientId,
                                                        const QString& aClientSecret);
std::shared_ptr<TDrobBoxCloudsPlg> MakeDropboxPlugin(const TCloudEndpoints& aEndpoints, const QUrl& aTokenBase,
                                                     const QString& aAppKey);

// Installs the creators of the built-in Google Drive and Dropbox plug-ins (real services, ids read from the
// settings at each sign-in); call before RegisterBuiltInPlugins.
void InstallCloudPluginCreators();

}  // namespace twinlark::cloud
