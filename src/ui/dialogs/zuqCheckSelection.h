#pragma once
// The selection safety lock: before an action on the checked rows, and before deleting a single row, it looks
// for a duplicate group that the action would leave without one untouched item and then stops the action with
// the warning window TfmCheckSelection. Where the caller allows it, the user may override the lock once, or
// switch it off for good (the settings' DisableSafetyLock, which the preferences switch back on).
//
//   if (!CheckSelection(Grid, true)) return;      // move, rename, delete of files
//   if (!CheckItemSelection(Grid, Row)) return;   // "Delete this file"
#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TResultGridModel;

class TfmCheckSelection : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCheckSelection(QWidget* Parent = nullptr);

  // Shows or hides the override controls and the OK button (without them the only way out is Cancel).
  void SetOverrideAllowed(bool Allowed);
  // The override box's change: "this time only" checked, both choices enabled and the red warning shown
  // exactly while the box is checked.
  void chkOverrideChange();

  QLabel* txtMessage = nullptr;
  QCheckBox* chkOverride = nullptr;
  QRadioButton* rbThisTime = nullptr;
  QRadioButton* rbAlways = nullptr;
  QLabel* txtWarning = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
};

// True when the action on the checked rows of Grid may go on. With aAllowOverride the lock is skipped while it
// is switched off, and the warning offers the override.
bool CheckSelection(TResultGridModel* Grid, bool aAllowOverride);
// True when the single row ARow may be processed; the override is offered in the file modes 0 to 3.
bool CheckItemSelection(TResultGridModel* Grid, int ARow);
