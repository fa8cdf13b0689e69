#pragma once
// The frame the move and rename dialogs share: a column of controls over a Yes (6) / No (7) button row at the
// bottom right. A dialog adds its controls to Body() and then calls AddYesNoButtons(); its done() sees the
// result, so a dialog can refuse Yes.
#include <QSize>
#include <QString>

#include "ui/zuqControlUtils.h"

class QPushButton;
class QVBoxLayout;

class TYesNoForm : public TZuqForm {
  Q_OBJECT
 public:
  QPushButton* Button1 = nullptr;  // "Yes", 6
  QPushButton* Button2 = nullptr;  // "No", 7

 protected:
  TYesNoForm(QWidget* Parent, const char* Name, const QString& Title, QSize Size);
  QVBoxLayout* Body() const { return fBody; }
  void AddYesNoButtons();

 private:
  QVBoxLayout* fBody = nullptr;
};
