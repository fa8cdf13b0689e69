#include "plugins/cloud/ui/zuqCloudUi.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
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
  InstallCloudSignInWait();
  InstallCloudFolderPicker();
}

void InstallCloudSignInWait() {
  twinlark::cloud::SetSignInWait([](const QString& aService, const QUrl& aAddress, bool aBrowserOpened,
                                    std::function<void()> aCancel) -> QObject* {
    auto* Box = new QDialog(QApplication::activeWindow());
    Box->setObjectName(QStringLiteral("TfmCloudSignInWait"));
    Box->setWindowTitle(QStringLiteral("Twinlark"));
    Box->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* Layout = new QVBoxLayout(Box);
    auto* Text = new QLabel(Box);
    Text->setObjectName(QStringLiteral("lbSignInWait"));
    Text->setTextFormat(Qt::PlainText);
    Text->setWordWrap(true);
    Text->setText(aBrowserOpened
                      ? TranslateText(QStringLiteral("Waiting for the %1 sign-in in your browser. If no page opened, "
                                                     "open this address in a browser:")).arg(aService)
                      : TranslateText(QStringLiteral("No browser could be opened. Open this address in a browser to "
                                                     "sign in to %1; the program waits for the answer until you cancel:"))
                            .arg(aService));
    Layout->addWidget(Text);
    // The whole address, wrapped anywhere (it has no blanks) and selectable, so it can be copied as it is.
    auto* Address = new QPlainTextEdit(Box);
    Address->setObjectName(QStringLiteral("edSignInAddress"));
    Address->setReadOnly(true);
    Address->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Address->setWordWrapMode(QTextOption::WrapAnywhere);
    Address->setPlainText(aAddress.toString(QUrl::FullyEncoded));
    Address->setMinimumSize(460, 110);
    Layout->addWidget(Address);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Box);
    Buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancelSignIn"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(TranslateText(QStringLiteral("Cancel")));
    Layout->addWidget(Buttons);
    // Closing the box is Cancel too.
    QObject::connect(Box, &QDialog::rejected, Box, [aCancel] { aCancel(); });
    QObject::connect(Buttons, &QDialogButtonBox::rejected, Box, &QDialog::reject);
    Box->show();
    return Box;
  });
}

void InstallCloudSignInNotice() {
  // A sign-in that ended without a token says why in the window, never only in the log; the scan that asked
  // ends meanwhile. A stop the user asked for needs no word.
  twinlark::cloud::SetSignInNotice([](const QString& aService, const QString& aMessage, const QUrl& aAddress) {
    if (aMessage == QLatin1String("cancelled") || aMessage == QLatin1String("replaced by a new sign-in")) return;
    QMetaObject::invokeMethod(qApp, [aService, aMessage, aAddress] { ShowCloudSignInNotice(aService, aMessage, aAddress); },
                              Qt::QueuedConnection);
  });
}
