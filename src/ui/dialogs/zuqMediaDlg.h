#pragma once
// The media-library dialog TfmMediaDialog: before a file that belongs to a media library is acted on, it says
// so and lets the user stop the pass (2), leave the file unchecked and go on (102), or go on (103). One dialog
// serves a whole batch: with "Do not ask me again" ticked its last answer stands for the rest of the batch.
//
//   Dlg.SetInfo(Name, MediaBits, false);
//   Dlg.Execute();               // shows it (through Dialogs()) and sets CheckButton
#include <QString>

#include <cstdint>

#include "ui/zuqControlUtils.h"

class QCheckBox;
class QLabel;
class QPushButton;

class TfmMediaDialog : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmMediaDialog(QWidget* Parent = nullptr);

  void SetInfo(const QString& FileName, std::uint8_t MediaInfo, bool ShowIpCheckB);
  // Shows the dialog modally and returns CheckButton: 2, 102 or 103 (closing it counts as 2).
  int Execute();

  QLabel* Text1 = nullptr;
  QCheckBox* chkAllPath = nullptr;
  QPushButton* btnCanselExecution = nullptr;  // "Cancel", 2
  QPushButton* btnUncheck = nullptr;          // "Uncheck and continue", 102
  QPushButton* btnContinue = nullptr;         // "Continue anyway", 103
  QCheckBox* chkNotAsk = nullptr;
  // -1 none yet, 2 Cancel, 102 Uncheck and continue, 103 Continue anyway.
  int CheckButton = -1;

 private:
  // Each showing: the answer is cleared, the text filled, the iPhoto box shown only where it applies.
  void FormActivate();
  QString fFileName;
  std::uint8_t fMediaInfo = 0;
  bool fShowIPCheckB = false;
};
