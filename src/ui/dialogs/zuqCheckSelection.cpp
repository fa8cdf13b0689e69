/*
 * Runs the safety-lock check before results are acted on. CheckSelection and CheckItemSelection
 * turn the result grid's rows into TLockRow values (group, selected, processed) from the scan
 * engine. They then ask MainActionsLogic for a group the action would leave without protection
 * and, when one is found, show TfmCheckSelection with the group number. The dialog lets the user
 * override the lock once or turn it off for good, which is saved in Settings; both checks return
 * true when the action may go ahead.
 */
#include "ui/dialogs/zuqCheckSelection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <vector>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainActionsLogic.h"

using namespace MainActionsLogic;

namespace {

QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

std::vector<TLockRow> LockRows(TResultGridModel* Grid) {
  std::vector<TLockRow> Rows;
  // A null grid gives no rows.
  const int Count = Grid ? Grid->RowCount() : 0;
  Rows.reserve(static_cast<std::size_t>(Count));
  for (int R = 0; R < Count; ++R) {
    TLockRow L;
    // A grid row without a valid engine item keeps a default-constructed TLockRow, so row indexes
    // still match the grid.
    if (EngineItemValid(R)) {
      const PFileItem Item = EngineItem(R);
      L.Group = GetItemDupGroup(Item);
      L.Selected = GetItemSelected(Item);
      L.Processed = GetItemProcessed(Item);
    }
    Rows.push_back(L);
  }
  return Rows;
}

// Shows the warning; True when the user overrode the lock with OK.
bool ShowLockWarning(const QString& Message, bool AllowOverride) {
  TfmCheckSelection Form(ZuqMainWindow());
  Form.txtMessage->setText(Message);
  Form.SetOverrideAllowed(AllowOverride);
  AlignCenter(&Form);
  const int R = Dialogs().ExecModal(Form);
  // Cancel or closing the window keeps the lock and leaves the settings untouched.
  if (R != mrOk) return false;
  const bool Override = Form.chkOverride->isChecked();
  // Written and saved on every OK: true only when the box is ticked and the always choice is made,
  // otherwise false.
  Settings.DisableSafetyLock = Override && Form.rbAlways->isChecked();
  Settings.SaveSettings(false);
  return Override;
}

}  // namespace

TfmCheckSelection::TfmCheckSelection(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("TfmCheckSelection"));
  setWindowTitle(T("Warning"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(600, 204);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(16, 14, 16, 12);
  V->setSpacing(6);
  txtMessage = new QLabel(this);
  txtMessage->setObjectName(QStringLiteral("txtMessage"));
  txtMessage->setTextFormat(Qt::PlainText);
  txtMessage->setWordWrap(true);
  V->addWidget(txtMessage);

  chkOverride = new QCheckBox(T("Override protection"), this);
  chkOverride->setObjectName(QStringLiteral("chkOverride"));
  V->addWidget(chkOverride);
  auto* Choices = new QHBoxLayout();
  Choices->setContentsMargins(20, 0, 0, 0);
  rbThisTime = new QRadioButton(T("Override for this time only"), this);
  rbThisTime->setObjectName(QStringLiteral("rbThisTime"));
  // This time only is the preselected choice; both choices stay disabled until the box is ticked.
  rbThisTime->setChecked(true);
  rbThisTime->setEnabled(false);
  rbAlways = new QRadioButton(T("Override always (turn safety lock off)"), this);
  rbAlways->setObjectName(QStringLiteral("rbAlways"));
  rbAlways->setEnabled(false);
  Choices->addWidget(rbThisTime);
  Choices->addWidget(rbAlways);
  Choices->addStretch(1);
  V->addLayout(Choices);

  txtWarning = new QLabel(T("WARNING: After disabling protection, undoing some operation will become impossible. To "
                            "enable protection again, please go to Settings->Preferences."),
                          this);
  txtWarning->setObjectName(QStringLiteral("txtWarning"));
  txtWarning->setTextFormat(Qt::PlainText);
  txtWarning->setWordWrap(true);
  txtWarning->setStyleSheet(QStringLiteral("color: #E00000;"));
  // Hidden until the box is ticked, but its room is kept so the window does not jump.
  QSizePolicy P = txtWarning->sizePolicy();
  P.setRetainSizeWhenHidden(true);
  txtWarning->setSizePolicy(P);
  txtWarning->setVisible(false);
  V->addWidget(txtWarning);
  V->addStretch(1);

  auto* Buttons = new QHBoxLayout();
  Buttons->addStretch(1);
  btnOK = new QPushButton(T("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnCancel = new QPushButton(T("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  // Cancel is the default button, so pressing Enter keeps the lock.
  btnCancel->setDefault(true);
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  V->addLayout(Buttons);

  connect(chkOverride, &QCheckBox::toggled, this, [this] { chkOverrideChange(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TfmCheckSelection::SetOverrideAllowed(bool Allowed) {
  // When override is not allowed only the message and Cancel remain, so the dialog can only be
  // cancelled.
  chkOverride->setVisible(Allowed);
  rbThisTime->setVisible(Allowed);
  rbAlways->setVisible(Allowed);
  btnOK->setVisible(Allowed);
}

void TfmCheckSelection::chkOverrideChange() {
  const bool On = chkOverride->isChecked();
  // Each toggle resets the choice to this time only, so the always option is never carried over
  // from an earlier tick.
  rbThisTime->setChecked(true);
  rbAlways->setChecked(false);
  rbThisTime->setEnabled(On);
  rbAlways->setEnabled(On);
  txtWarning->setVisible(On);
}

bool CheckSelection(TResultGridModel* Grid, bool aAllowOverride) {
  // There is nothing to check without a grid, rows or engine items.
  if (!Grid || Grid->RowCount() == 0 || EngineItemCount() == 0) return true;
  // The disabled lock is honoured only where override is allowed.
  if (aAllowOverride && Settings.DisableSafetyLock) return true;
  const std::uint32_t Group = FirstUnprotectedGroup(LockRows(Grid));
  // Group 0 means no unprotected group was found, and the action goes ahead.
  if (Group == 0) return true;
  // The group number fills the message's placeholder, and the user's answer becomes the result.
  return ShowLockWarning(FillPlaceholders(T(SafetyLockMessage), {QString::number(Group)}), aAllowOverride);
}

bool CheckItemSelection(TResultGridModel* Grid, int ARow) {
  if (!Grid || Grid->RowCount() == 0) return true;
  const std::uint8_t Mode = Settings.ComparisonMode();
  // In plain file mode the disabled lock lets single-item actions through.
  if (IsPlainFileMode(Mode) && Settings.DisableSafetyLock) return true;
  // A row with no engine item is not checked.
  if (!EngineItemValid(ARow)) return true;
  const std::uint32_t Group = LastUntouchedGroup(LockRows(Grid), ARow);
  if (Group == 0) return true;
  // Override is offered only in plain file mode.
  return ShowLockWarning(FillPlaceholders(T(SafetyLockItemMessage), {QString::number(Group)}), IsPlainFileMode(Mode));
}
