#pragma once
// The rename dialog TfmRename: asks for the affix that the checked duplicates get, as a prefix or a postfix of
// their names, or to give them the original's name. It only collects the choice; after Yes (6) the command
// reads rbPrefix, chkRenameAsOriginal and the text of edPrefix. Yes is refused while the affix cannot be used
// (blank, or a "/" that would take a file out of its folder, or "." or ".."), with a warning that says why.
#include "ui/dialogs/zuqYesNoForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TfmRename : public TYesNoForm {
  Q_OBJECT
 public:
  explicit TfmRename(QWidget* Parent = nullptr);

  // The title and the example follow the affix and the prefix choice.
  void edPrefixChange();
  // Closing with Yes only with an affix that can be used (FormCloseQuery).
  void done(int R) override;

  QLabel* lTitle = nullptr;
  QLineEdit* edPrefix = nullptr;
  QLabel* lExample = nullptr;
  QRadioButton* rbPrefix = nullptr;
  QRadioButton* rbPostfix = nullptr;
  QCheckBox* chkRenameAsOriginal = nullptr;
  QLabel* txtWarning = nullptr;
};
