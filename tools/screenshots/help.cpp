// Screenshots of the help windows in a private home: the scan wizard's steps 1 and 3 and its folder page, the
// welcome screen, the quick tips, the about box and the update dialog's offer (from a loopback update server
// signed with a throw-away key). Run it under a display (take-help-screenshots.sh uses xvfb-run).
//
//   twinlark-help-screenshots --out DIR [--lang CODE]
#include <QApplication>
#include <QCursor>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <sodium.h>

#include "../WindowControls.h"
#include "ShotHome.h"
#include "ShotStart.h"
#include "core/zuqSettings.h"
#include "engine/zuqUnits.h"
#include "support/UpdateServer.h"
#include "ui/dialogs/zuqAbout.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqTips.h"
#include "ui/dialogs/zuqUpdate.h"
#include "ui/dialogs/zuqWLCM.h"
#include "ui/dialogs/zuqWizard.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {

QString gOut, gLang;
int gFailed = 0;

// The window as it stands, shown at its own (fixed, minimum) size.
void Shot(QWidget& W, const QString& Name) {
  if (!W.isVisible()) W.show();
  Wait(400);
  const QString File = gOut + u'/' + Name + u'-' + gLang + QStringLiteral(".png");
  const bool Ok = W.grab().save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  if (!Ok) ++gFailed;
}

}  // namespace

int main(int argc, char** argv) {
  ReadShotOptions(argc, argv, gOut, gLang);
  TPrivateHome Home(QDir::tempPath() + QStringLiteral("/help-shots-XXXXXX"));
  if (!Home.isValid() || sodium_init() < 0) return 2;
  const QString H = Home.path();
  UsePrivateHome(H, {"Documents", "Pictures", "Photos/2023"});

  QApplication App(argc, argv);
  StartShotApplication(gOut, gLang);
  Settings.ShowWLCM = true;
  Settings.QuickTipIndex = 0;
  QCursor::setPos(0, 0);  // no hover effects in the pictures

  {
    TfmWizard W;
    Shot(W, QStringLiteral("wizard-step1"));
    emit W.imgPhoto->clicked();
    Shot(W, QStringLiteral("wizard-step2"));
    emit W.imgSpecifyFolders->clicked();
    W.listSpecifyFolder->addItems({H + QStringLiteral("/Pictures/"), H + QStringLiteral("/Photos/2023/")});
    Shot(W, QStringLiteral("wizard-folders"));
    W.bOKClick();
    Shot(W, QStringLiteral("wizard-step3"));
    W.hide();
  }
  {
    TfmWLCM W;
    Shot(W, QStringLiteral("welcome"));
    W.hide();
  }
  {
    TfrmQTips W(BuildQuickTips());
    W.txtNextMouseDown();  // a tip with a hint
    Shot(W, QStringLiteral("quick-tips"));
    W.txtNextMouseDown();  // the longest tip, which names the step-1 controls
    Shot(W, QStringLiteral("quick-tips-folders"));
    W.txtNextMouseDown();
    W.txtNextMouseDown();
    W.txtNextMouseDown();  // the tip that leads to the assistant
    Shot(W, QStringLiteral("quick-tips-assistant"));
    W.hide();
  }
  {
    TfmAbout W;
    Shot(W, QStringLiteral("about"));
    W.hide();
  }
  {
    // The offer, from a loopback server whose information is signed with a key made for this run.
    twinlark::test::TUpdateServer Server;
    unsigned char Pk[crypto_sign_PUBLICKEYBYTES], Sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(Pk, Sk);
    const QByteArray Deb(4096, 'x');
    const QByteArray Info = "Product: Twinlark\r\nVersion: 9.0.0.1\r\nDownloadUrl: " +
                            Server.Url(QStringLiteral("/twinlark_9.0.0.1_amd64.deb")).toLatin1() + "\r\nSha256: " +
                            QCryptographicHash::hash(Deb, QCryptographicHash::Sha256).toHex() +
                            "\r\nSize: 4096\r\n";
    unsigned char Sig[crypto_sign_BYTES];
    crypto_sign_detached(Sig, nullptr, reinterpret_cast<const unsigned char*>(Info.constData()),
                         static_cast<unsigned long long>(Info.size()), Sk);
    Server.Serve(QStringLiteral("/files/autoupdate.txt"), Info);
    Server.Serve(QStringLiteral("/files/autoupdate.txt.sig"),
                 QByteArray(reinterpret_cast<char*>(Sig), sizeof Sig).toBase64());
    Settings.DbgAUServer = Server.Host();
    const QString Key = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(Pk), sizeof Pk).toBase64());
    UpdateCheckSetup = [Key](TUpdateCheck& C) {
      C.SetEndpoint(UpdateEndpoint(Settings.DbgAUServer, Key));
      C.SetLocalVersion(QStringLiteral("0.1.0.0"));
    };
    TfmUpdate W(nullptr);
    W.show();
    QElapsedTimer T;
    T.start();
    while (W.State() == 0 && T.elapsed() < 10000) Wait(50);
    Shot(W, QStringLiteral("update-offer"));
    W.done(mrNo);
  }
  return gFailed == 0 ? 0 : 1;
}
