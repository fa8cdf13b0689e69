#pragma once
// The custom-folder picker TfmSelectCustomFolder of "Keep all files in custom folder": one of the folders of the
// current results and whether its subfolders count too.
//
//   TfmSelectCustomFolder Dlg(Main);
//   Dlg.InitFolderList(Folders);             // sorted, each once
//   Dlg.SetSelectedFolder(CurrentFolder);    // preselects it when listed
//   if (Dialogs().ExecModal(Dlg) == mrOk) Use(Dlg.SelectedFolder(), Dlg.IncludeSubfolder());
#include <QString>
#include <QStringList>

#include "ui/zuqControlUtils.h"

class QCheckBox;
class QComboBox;
class QPushButton;

class TfmSelectCustomFolder : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmSelectCustomFolder(QWidget* Parent = nullptr);

  // Fills the list from AFolderList and selects the first folder; the window widens to the longest path, up to
  // the main window's width.
  void InitFolderList(const QStringList& AFolderList);
  // The path of the selected folder as given, empty when none is selected.
  QString SelectedFolder() const;
  // Selects the folder with that path (paths compare case-sensitively); no change when it is not listed.
  void SetSelectedFolder(const QString& Value);
  bool IncludeSubfolder() const;

  QComboBox* cbFolderList = nullptr;
  QCheckBox* chkSubfoldes = nullptr;
  QPushButton* bOk = nullptr;    // 1
  QPushButton* Cancel = nullptr;  // 2

 private:
  QStringList FOriginalFolderList;
};
