#pragma once
// The scan-start notice: before a new scan replaces the results on screen it says they will be cleared and lets
// the user cancel or switch the notice off ("Do not show again"). "Ok" closes with modal result 1, "Cancel" with
// 2; ShowAgain is false when the box is ticked.
#include "ui/zuqControlUtils.h"

class QCheckBox;
class QLabel;
class QPushButton;

class TfmDialogInfo : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmDialogInfo(QWidget* Parent = nullptr);

  bool ShowAgain = true;

  QLabel* Image1 = nullptr;
  QLabel* Text1 = nullptr;
  QCheckBox* chkNotAsk = nullptr;
  QPushButton* btnUncheck = nullptr;   // "Ok"
  QPushButton* btnContinue = nullptr;  // "Cancel"

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  void FormActivate();
};
