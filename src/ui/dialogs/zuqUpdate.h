#pragma once
// The update dialog TfmUpdate ("Automatic Update"): checks for a newer version, offers it, downloads the
// verified release file into the Downloads folder and shows it in the file manager. Nothing downloaded is run:
// the user installs the package. The dialog closes only with OK (1), No (7), Cancel or the end of a download.
//
//   ExecuteUpdateCheck(false);   // the menu's "Update": the check as it happens
//   ExecuteUpdateCheck(true);    // start-up: a window only when a newer version exists; returns at once
#include <functional>

#include "core/zuqUpdateCheck.h"
#include "ui/zuqControlUtils.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

class TfmUpdate : public TZuqForm {
  Q_OBJECT
 public:
  // Check: a check already done (the silent start-up check), or nullptr to check when the dialog opens.
  explicit TfmUpdate(TUpdateCheck* Check, QWidget* Parent = nullptr);

  void bYesClick();
  void bCancelClick();
  // FormCloseQuery: only 1 and 7 close the dialog.
  void done(int R) override;
  void reject() override {}
  // The update's state: 0 checking, 1 no update, 2 offer, 3 downloading, 4 error, 5 downloaded, 6 information
  // that could not be verified, 7 no answer to the check (the reason in ConfirmText).
  int State() const { return fState; }

  QLabel* Image1 = nullptr;
  QLabel* StatusText = nullptr;
  QLabel* ConfirmText = nullptr;
  QProgressBar* DownloadProgress = nullptr;
  QCheckBox* chkCheckForUpdates = nullptr;
  QPushButton* bOK = nullptr;
  QPushButton* bYes = nullptr;
  QPushButton* bNo = nullptr;
  QPushButton* bCancel = nullptr;

 protected:
  void closeEvent(QCloseEvent* E) override;
  // The hover text also goes to the main window's status line, as in the other dialogs.
  void HoverHelpShown(QWidget* Control, const QString& TranslatedText) override;
  void HoverHelpHidden(QWidget* Control) override;

 private:
  void ShowCheckResult(bool Newer);
  void ShowError(const QString& Reason);
  void FitConfirmText();
  void ShowDownloaded(const QString& FileName);

  TUpdateCheck* fCheck = nullptr;
  int fState = 0;
  bool fStatusShown = false;  // a hover text of ours is in the main window's status line
};

// How the dialog's check is made (tests point it at their own server and folders).
extern std::function<void(TUpdateCheck&)> UpdateCheckSetup;

void ExecuteUpdateCheck(bool aSilent);
// A silent check runs (its dialog may be open); Then runs once it has ended, at once when none runs.
bool SilentUpdateCheckRunning();
void AfterSilentUpdateCheck(std::function<void()> Then);
