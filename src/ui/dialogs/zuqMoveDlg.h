#pragma once
// The move dialog TfmMove: asks for the folder the checked duplicates go to and whether they keep their folder
// structure below it. After Yes (6) the command reads the text of edFolder and chkKFS. Closing with Yes
// stores both as the next move's proposal and saves the settings; it needs a folder, which is created with
// its parents when missing. With a plug-in that serves virtual files the folder can only be chosen with Browse
// from the plug-in's own folders.
#include "engine/zuqScanEngineIntf.h"
#include "ui/dialogs/zuqYesNoForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfmMove : public TYesNoForm {
  Q_OBJECT
 public:
  explicit TfmMove(QWidget* Parent = nullptr);

  void sbSelectClick();
  // The question names how many files the move takes.
  void SetFileCount(int Count);
  // FormCloseQuery for Yes, then the stored proposal.
  void done(int R) override;

  QLabel* Label1 = nullptr;
  QLineEdit* edFolder = nullptr;
  QPushButton* sbSelect = nullptr;
  QCheckBox* chkKFS = nullptr;
  QLabel* Text1 = nullptr;
  QLabel* Text2 = nullptr;
  // The plug-in folder chosen with Browse.
  IVirtualFolderPtr fSelectVFolder;

 private:
  bool fVirtual = false;
};
