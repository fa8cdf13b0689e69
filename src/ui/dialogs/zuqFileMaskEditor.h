#pragma once
// The mask editor TfmFileMaskEditor: one mask with its description. OK closes only when the mask holds none of
// the characters its MaskType refuses and the description neither a quote nor a bar; otherwise a warning names
// them and the window stays open.
//
//   TfmFileMaskEditor Ed(Owner);
//   Ed.setWindowTitle(TranslateText("Add File Mask"));
//   Ed.bOK->setText(TranslateText("Add"));
//   Ed.MaskType = mtFileMask;
//   if (Dialogs().ExecModal(Ed) == mrOk) Use(Ed.edDescription->text().trimmed(), Ed.edMask->text().trimmed());
#include "ui/dialogs/zuqFileMaskLogic.h"
#include "ui/zuqControlUtils.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TfmFileMaskEditor : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmFileMaskEditor(QWidget* Parent = nullptr);

  // Hides the description and its label (the folder masks of the exclusion list have none).
  void HideDescription();
  // The check OK runs: true when the texts may be taken (no message then).
  bool CheckTexts();

  TMaskType MaskType = mtFileMask;
  QLabel* lMask = nullptr;
  QLineEdit* edMask = nullptr;
  QLabel* lDescription = nullptr;
  QLineEdit* edDescription = nullptr;
  QPushButton* bOK = nullptr;      // 1 once the check passed
  QPushButton* bCancel = nullptr;  // 2
};
