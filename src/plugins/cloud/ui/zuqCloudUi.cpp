#include "plugins/cloud/ui/zuqCloudUi.h"

#include <QDesktopServices>
#include <QUrl>

#include "plugins/cloud/zuqCloudPlugins.h"

void InstallCloudSources() {
  twinlark::cloud::InstallCloudPluginCreators();
  // The sign-in page opens in the user's own browser; its answer comes back to a listener on 127.0.0.1.
  twinlark::cloud::SetBrowserHook([](const QUrl& aUrl) { QDesktopServices::openUrl(aUrl); });
}
