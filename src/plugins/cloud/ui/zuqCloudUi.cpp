#include "plugins/cloud/ui/zuqCloudUi.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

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

void ShowCloudSignInNotice(const QString& aService, const QString& aMessage, const QUrl& aAddress) {
  QMessageBox Box(QApplication::activeWindow());
  Box.setObjectName(QStringLiteral("TfmCloudSignIn"));
  Box.setIcon(QMessageBox::Warning);
  Box.setWindowTitle(QStringLiteral("Twinlark"));
  Box.setTextFormat(Qt::PlainText);
  Box.setText(TranslateText(QStringLiteral("The %1 sign-in did not succeed:")).arg(aService) + QLatin1Char('\n') + aMessage);
  // The address to open by hand must be copyable.
  Box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (!aAddress.isEmpty())
    Box.setInformativeText(TranslateText(QStringLiteral("Open this address in a browser to sign in, then scan again.")));
  Box.setStandardButtons(QMessageBox::Ok);
  Dialogs().ExecModal(Box);
}

void InstallCloudSources() {
  twinlark::cloud::InstallCloudPluginCreators();
  // The sign-in page opens in the user's own browser; its answer comes back to a listener on 127.0.0.1.
  twinlark::cloud::SetBrowserHook([](const QUrl& aUrl) { return QDesktopServices::openUrl(aUrl); });
  InstallCloudSignInNotice();
  InstallCloudFolderPicker();
}

void InstallCloudSignInNotice() {
  // A sign-in that ended without a token says why in the window, never only in the log; the scan that asked
  // ends meanwhile. A stop the user asked for needs no word.
  twinlark::cloud::SetSignInNotice([](const QString& aService, const QString& aMessage, const QUrl& aAddress) {
    if (aMessage == QLatin1String("cancelled")) return;
    QMetaObject::invokeMethod(qApp, [aService, aMessage, aAddress] { ShowCloudSignInNotice(aService, aMessage, aAddress); },
                              Qt::QueuedConnection);
  });
}
