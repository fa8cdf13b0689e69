#pragma once
// The welcome screen TfmWLCM: what the program does, a link to the quick tips and the switch that turns the
// welcome screen off for later starts (stored when the window closes).
//
//   if (ShowWelcomeScreen() == 4) ShowQuickTips();
#include "ui/zuqControlUtils.h"

class QCheckBox;
class QLabel;
class QPushButton;
class TClickLabel;

class TfmWLCM : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmWLCM(QWidget* Parent = nullptr);

  // FormClose: ShowWLCM follows the check box and the settings are saved, whatever closed the window.
  void done(int R) override;

  QLabel* imgBackground = nullptr;
  TClickLabel* imgClose = nullptr;
  QPushButton* imgGetStarted = nullptr;
  QLabel* txtGetStarted = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lblText = nullptr;
  TClickLabel* lbSeeTips = nullptr;
  QCheckBox* chkShowWLCM = nullptr;
  TClickLabel* txtShowWLCM = nullptr;

 protected:
  // Enter and Escape close the window.
  void keyPressEvent(QKeyEvent* E) override;
};

// Shows the welcome screen modally: 4 after the tips link, 2 otherwise.
int ShowWelcomeScreen();
