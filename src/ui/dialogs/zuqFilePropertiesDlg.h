#pragma once
// The program's own properties box of a file: name, folder, type, size, times, owner and mode. It stands in
// where no file manager answers the desktop's request for its properties window.
#include <QString>

#include "ui/zuqControlUtils.h"

class QGridLayout;
class QLabel;
class QPushButton;

class TfmFileProperties : public TZuqForm {
  Q_OBJECT
 public:
  // Fills the box from the file's metadata as it is now (a symbolic link is described itself).
  TfmFileProperties(const QString& FileName, QWidget* Parent = nullptr);

  // Shows the box for FileName modally (through Dialogs()); false, with nothing shown, when the file's metadata
  // cannot be read (it is gone, or a folder on the way is not readable).
  static bool ShowFor(const QString& FileName, QWidget* Parent);

  // The values, by object name: lbNameValue, lbFolderValue, lbTypeValue, lbSizeValue, lbModifiedValue,
  // lbAccessedValue, lbChangedValue, lbCreatedValue, lbOwnerValue, lbModeValue.
  QLabel* Value(const char* Name) const;
  QPushButton* btnClose = nullptr;

 private:
  void AddRow(const char* Name, const char* Caption, const QString& Value);

  QGridLayout* fGrid = nullptr;
  int fRows = 0;
};

// The file manager's properties window of the file; without one the program's own properties box. False, after
// a warning to the user, when neither can describe the file (it is gone).
bool ShowFileProperties(const QString& FileName);
