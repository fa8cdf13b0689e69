/*
 * Checks for updates in two ways: a modal dialog that runs the check when it opens, and a silent
 * start-up check that opens the dialog only when a newer version is reported. TfmUpdate drives a
 * TUpdateCheck through its checked, progress, failed, downloaded and cancelled signals, and each
 * handler sets a state and swaps which texts and buttons are visible. A silent check stays in
 * gSilentCheck until its checked signal has been handled; callbacks queued with
 * AfterSilentUpdateCheck in the meantime run when it ends. Both paths configure the check through
 * ApplySettings.
 */
#include "ui/dialogs/zuqUpdate.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <vector>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqHelpResources.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqUtilsGui.h"

namespace {

QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

constexpr int FormWidth = 514;
constexpr int FormHeight = 125;

// The test key of a debugging update server: read from the settings file as the program loaded it, never written
// (UpdateEndpoint honours it only for a loopback server).
QString DbgAUPublicKey() {
  // The ini file is read while holding the settings lock, with an empty default.
  Settings.SettingsCS_Acquire();
  const QString Key =
      Settings.GeSettingsIniFile().ReadString(QStringLiteral("Preferences"), QStringLiteral("DbgAUPublicKey"), QString());
  Settings.SettingsCS_Release();
  return Key;
}

void ApplySettings(TUpdateCheck& C) {
  C.SetEndpoint(UpdateEndpoint(Settings.DbgAUServer, DbgAUPublicKey()));
  // The optional hook runs last, after the endpoint from the settings is set.
  if (UpdateCheckSetup) UpdateCheckSetup(C);
}

// A QPointer becomes null if the check object is destroyed.
QPointer<TUpdateCheck> gSilentCheck;
std::vector<std::function<void()>> gAfterSilent;

void SilentCheckEnded() {
  // deleteLater is used because this runs inside the check's own signal handler.
  if (gSilentCheck) gSilentCheck->deleteLater();
  gSilentCheck = nullptr;
  // The queue is moved out and emptied before any callback runs, so a callback that starts a new
  // silent check queues into a fresh list.
  auto Pending = std::move(gAfterSilent);
  gAfterSilent.clear();
  for (auto& F : Pending) F();
}

}  // namespace

std::function<void(TUpdateCheck&)> UpdateCheckSetup;

TfmUpdate::TfmUpdate(TUpdateCheck* Check, QWidget* Parent)
    : TZuqForm(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  InitHelpResources();
  setObjectName(QStringLiteral("TfmUpdate"));
  setWindowTitle(QStringLiteral("Automatic Update"));
  setFixedSize(FormWidth, FormHeight);
  // Without a given check, the dialog creates its own, with itself as parent, and configures it.
  if (Check) {
    fCheck = Check;
  } else {
    fCheck = new TUpdateCheck(this);
    ApplySettings(*fCheck);
  }

  Image1 = NewPictureLabel(this, "Image1", "Update");
  Image1->setCursor(Qt::ArrowCursor);
  Image1->setGeometry(16, 16, 48, 48);
  StatusText = NewHelpLabel(this, "StatusText", QStringLiteral("Checking for updates…"));
  StatusText->setGeometry(80, 14, FormWidth - 96, 22);
  StatusText->setTextFormat(Qt::PlainText);
  SetHelpPixelSize(StatusText, 14);
  StatusText->setStyleSheet(QStringLiteral("font-weight: bold; color: #363636;"));
  ConfirmText = NewHelpLabel(this, "ConfirmText", QStringLiteral("Do you want to download this update?"));
  ConfirmText->setGeometry(80, 40, FormWidth - 96, 36);
  ConfirmText->setTextFormat(Qt::PlainText);
  ConfirmText->setWordWrap(true);
  ConfirmText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ConfirmText->setVisible(false);
  DownloadProgress = new QProgressBar(this);
  DownloadProgress->setObjectName(QStringLiteral("DownloadProgress"));
  DownloadProgress->setGeometry(80, 44, FormWidth - 96, 18);
  DownloadProgress->setRange(0, 100);
  DownloadProgress->setVisible(false);
  chkCheckForUpdates = new QCheckBox(QStringLiteral("Check for Updates on Startup"), this);
  chkCheckForUpdates->setObjectName(QStringLiteral("chkCheckForUpdates"));
  chkCheckForUpdates->setGeometry(16, FormHeight - 38, FormWidth - 16 - 206, 24);
  chkCheckForUpdates->setChecked(Settings.CheckForUpdates);
  // The choice is saved as soon as it is toggled, however the dialog is later closed.
  connect(chkCheckForUpdates, &QCheckBox::toggled, this, [](bool On) {
    Settings.CheckForUpdates = On;
    Settings.SaveSettings(false);
  });
  SetHoverHelp(chkCheckForUpdates, QStringLiteral("Application performs a check for updates on Startup"));

  auto Button = [this](const char* Name, const char* Text) {
    auto* B = new QPushButton(QString::fromLatin1(Text), this);
    B->setObjectName(QLatin1String(Name));
    // Every button is created in the same bottom-right slot, and visibility decides which one
    // shows there; only Yes is moved left, beside No.
    B->setGeometry(FormWidth - 100, FormHeight - 40, 88, 28);
    return B;
  };
  bOK = Button("bOK", "OK");
  bOK->setEnabled(false);
  // While the check runs, Cancel stands in OK's place: a server that never answers cannot hold the dialog.
  bOK->setVisible(false);
  bCancel = Button("bCancel", "Cancel");
  bNo = Button("bNo", "No");
  bNo->setVisible(false);
  bYes = Button("bYes", "Yes");
  bYes->move(FormWidth - 196, FormHeight - 40);
  bYes->setVisible(false);
  connect(bOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(bNo, &QPushButton::clicked, this, [this] { done(mrNo); });
  connect(bYes, &QPushButton::clicked, this, &TfmUpdate::bYesClick);
  connect(bCancel, &QPushButton::clicked, this, &TfmUpdate::bCancelClick);

  connect(fCheck, &TUpdateCheck::checked, this, &TfmUpdate::ShowCheckResult);
  // Progress values go straight to the bar, whose range is 0 to 100.
  connect(fCheck, &TUpdateCheck::progress, DownloadProgress, &QProgressBar::setValue);
  connect(fCheck, &TUpdateCheck::failed, this, &TfmUpdate::ShowError);
  connect(fCheck, &TUpdateCheck::downloaded, this, &TfmUpdate::ShowDownloaded);
  // An aborted check or download closes the dialog with mrOk.
  connect(fCheck, &TUpdateCheck::cancelled, this, [this] { done(mrOk); });

  RegisterForTranslation();
  // A check that is already finished (the silent path) is shown at once. Otherwise the check
  // starts from the event loop 2 ms later, after the constructor has returned.
  if (Check && Check->Checked()) ShowCheckResult(true);
  else QTimer::singleShot(2, this, [this] { fCheck->Check(); });
}

void TfmUpdate::ShowCheckResult(bool Newer) {
  if (Newer) {
    fState = 2;
    StatusText->setText(T("New version available: ") + u' ' + fCheck->Info().Version);
    ConfirmText->setText(T("Do you want to download this update?"));
    ConfirmText->setStyleSheet(QString());
    ConfirmText->setVisible(true);
    FitConfirmText();
    bOK->setVisible(false);
    bYes->setVisible(true);
    bNo->setVisible(true);
  } else if (fCheck->Unverified()) {
    // Information whose signature fails may hide a real update or be forged: neither is "no new updates".
    fState = 6;
    StatusText->setText(T("The update information could not be verified"));
    ConfirmText->setText(T("Please try again later."));
    ConfirmText->setStyleSheet(QString());
    ConfirmText->setVisible(true);
    FitConfirmText();
    bOK->setVisible(true);
  } else if (!fCheck->CheckError().isEmpty()) {
    // No answer is no news: the user hears that the check failed and why, never "no new updates".
    fState = 7;
    StatusText->setText(T("Could not check for updates:"));
    ConfirmText->setText(fCheck->CheckError());
    ConfirmText->setStyleSheet(QStringLiteral("color: #FF0000;"));
    ConfirmText->setVisible(true);
    FitConfirmText();
    bOK->setVisible(true);
  } else {
    fState = 1;
    StatusText->setText(T("There are no new updates"));
    bOK->setVisible(true);
  }
  // Every result hides Cancel and enables OK. In the offer state OK stays hidden, so Yes and No
  // are the only ways out.
  bCancel->setVisible(false);
  bOK->setEnabled(true);
}

void TfmUpdate::bYesClick() {
  // Cancel comes back during the download, so the user can abort it through bCancelClick.
  fState = 3;
  StatusText->setText(T("Downloading update ..."));
  for (QWidget* W : std::initializer_list<QWidget*>{ConfirmText, bYes, bNo}) W->setVisible(false);
  DownloadProgress->setValue(0);
  DownloadProgress->setVisible(true);
  bCancel->setVisible(true);
  fCheck->Download();
}

void TfmUpdate::FitConfirmText() {
  // A reason of several lines (a server's answer, a file system's refusal) is shown whole: the dialog grows
  // below it, and the check box and the buttons stay at its foot.
  const int TextHeight = std::max(36, ConfirmText->heightForWidth(ConfirmText->width()));
  ConfirmText->resize(ConfirmText->width(), TextHeight);
  const int Height = std::max(FormHeight, ConfirmText->y() + TextHeight + 48);
  // The height follows the current text, so a later, shorter text brings the dialog back down
  // toward 125.
  if (Height == height()) return;
  setFixedSize(FormWidth, Height);
  chkCheckForUpdates->move(chkCheckForUpdates->x(), Height - 38);
  for (QPushButton* B : {bOK, bCancel, bNo, bYes}) B->move(B->x(), Height - 40);
}

void TfmUpdate::ShowError(const QString& Reason) {
  fState = 4;
  StatusText->setText(T("Error downloading update:"));
  ConfirmText->setText(Reason);
  ConfirmText->setStyleSheet(QStringLiteral("color: #FF0000;"));
  ConfirmText->setVisible(true);
    FitConfirmText();
  DownloadProgress->setVisible(false);
  bCancel->setVisible(false);
  bOK->setVisible(true);
  bOK->setEnabled(true);
}

void TfmUpdate::ShowDownloaded(const QString& FileName) {
  fState = 5;
  StatusText->setText(T("Update downloaded: ") + QFileInfo(FileName).fileName());
  ConfirmText->setText(T("Install it with your package manager when you are ready."));
  ConfirmText->setStyleSheet(QString());
  ConfirmText->setVisible(true);
    FitConfirmText();
  DownloadProgress->setVisible(false);
  bCancel->setVisible(false);
  bOK->setVisible(true);
  bOK->setEnabled(true);
  // OpenInExplorer is called with the downloaded file's path.
  OpenInExplorer(FileName);
}

void TfmUpdate::bCancelClick() {
  // A running check or download is aborted; its cancelled signal closes the dialog.
  if (fCheck->Busy()) fCheck->Cancel();
  else done(mrOk);
}

void TfmUpdate::HoverHelpShown(QWidget* Control, const QString& TranslatedText) {
  TZuqForm::HoverHelpShown(Control, TranslatedText);
  // The status text gets a leading space.
  MainWindowSetStatusInfo(QStringLiteral(" ") + TranslatedText);
  fStatusShown = true;
}

void TfmUpdate::HoverHelpHidden(QWidget* Control) {
  TZuqForm::HoverHelpHidden(Control);
  // This clears only a status line that this dialog filled.
  if (!fStatusShown) return;
  fStatusShown = false;
  MainWindowSetStatusInfo(QString());
}

void TfmUpdate::done(int R) {
  // Any other result code is ignored, so nothing but OK, No and an ended or cancelled run closes
  // the dialog; reject is empty too.
  if (R != mrOk && R != mrNo) return;
  TZuqForm::done(R);
}

void TfmUpdate::closeEvent(QCloseEvent* E) {
  // Only OK, No, Cancel or the end of a download close it.
  if (isVisible()) E->ignore();
}

// =========================================================================================================

void ExecuteUpdateCheck(bool aSilent) {
  if (!aSilent) {
    // The non-silent path blocks until the dialog closes and uses the dialog's own check.
    TfmUpdate Form(nullptr, ZuqMainWindow());
    Dialogs().ExecModal(Form);
    return;
  }
  // Only one silent check runs at a time; a second request returns without doing anything.
  if (gSilentCheck) return;
  // The silent check never blocks the window: the dialog comes up only once a newer version is known.
  gSilentCheck = new TUpdateCheck();
  ApplySettings(*gSilentCheck);
  // The dialog runs inside this handler, and SilentCheckEnded comes after it closes. So
  // SilentUpdateCheckRunning stays true while the dialog is open, and queued callbacks wait until
  // it is dismissed.
  QObject::connect(gSilentCheck, &TUpdateCheck::checked, gSilentCheck, [](bool Newer) {
    if (Newer && gSilentCheck) {
      TfmUpdate Form(gSilentCheck, ZuqMainWindow());
      Dialogs().ExecModal(Form);
    }
    SilentCheckEnded();
  });
  gSilentCheck->Check();
}

bool SilentUpdateCheckRunning() { return gSilentCheck != nullptr; }

void AfterSilentUpdateCheck(std::function<void()> Then) {
  if (!gSilentCheck) {
    Then();
    return;
  }
  gAfterSilent.push_back(std::move(Then));
}
