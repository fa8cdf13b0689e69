#include "plugins/cloud/ui/zuqCloudUi.h"

#include <QDesktopServices>
#include <QUrl>

#include "plugins/cloud/zuqCloudPlugins.h"
#include "plugins/media/ui/zuqSelectFolderBase.h"

void InstallCloudFolderPicker() {
  twinlark::cloud::SetCloudFolderPicker([](IVirtualFSEnumerator& aFS, const QString& aTitle, const QString& aPrompt,
                                           bool aAllowCreate, const IVirtualFolderPtr& aInitialDir, bool aLive,
                                           IVirtualFolderPtr& aUserDir) {
    return aLive ? TfmSelectFolderBase::SelectVirtualFolderLive(aTitle, aPrompt, aAllowCreate, &aFS, aInitialDir, aUserDir)
                 : TfmSelectFolderBase::SelectVirtualFolder(aTitle, aPrompt, aAllowCreate, &aFS, aInitialDir, aUserDir);
  });
}

void InstallCloudSources() {
  twinlark::cloud::InstallCloudPluginCreators();
  // The sign-in page opens in the user's own browser; its answer comes back to a listener on 127.0.0.1.
  twinlark::cloud::SetBrowserHook([](const QUrl& aUrl) { return QDesktopServices::openUrl(aUrl); });
  InstallCloudFolderPicker();
}
