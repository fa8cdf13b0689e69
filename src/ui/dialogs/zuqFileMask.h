#pragma once
// The file-mask selector TfmFileMask: the user's named masks with a tick each. The ticked masks become the
// include or exclude mask text of a scan; the list itself can be edited (outside the music-tag mode, whose lists
// are fixed) and goes back into the settings on OK.
//
// Callers use the two entry points; the main window reaches them through MainWindowDialogs (see
// InstallFileMaskDialogs).
#include <QString>

#include "ui/dialogs/zuqFileMaskLogic.h"
#include "ui/zuqControlUtils.h"

class QListWidget;
class QPushButton;

class TfmFileMask : public TZuqForm {
  Q_OBJECT
 public:
  // Include: the include list (else the exclude list); Music: the music-tag mode's lists.
  TfmFileMask(bool Include, bool Music, QWidget* Parent = nullptr);

  // Fills the list from stored comma text and ticks the entries whose masks Current holds.
  void Fill(const QString& CommaText, const QString& Current);
  const TFileMaskList& List() const { return fList; }

  // The button handlers (also for tests).
  void bAddMaskClick();
  void bEditMaskClick();
  void bDeleteClick();
  void bSelectAllClick();
  void bReverseClick();
  void bUnselectAllClick();
  void bRestoreDefaultsClick();

  QListWidget* lbFileMask = nullptr;
  QPushButton* bAddMask = nullptr;
  QPushButton* bEditMask = nullptr;
  QPushButton* bDelete = nullptr;
  QPushButton* bSelectAll = nullptr;
  QPushButton* bReverse = nullptr;
  QPushButton* bUnselectAll = nullptr;
  QPushButton* bRestoreDefaults = nullptr;
  QPushButton* btnOK = nullptr;  // 1; the close box gives 2

 private:
  // Draws the list from fList: texts, ticks, current entry and OK.
  void Redraw();
  void ItemTickChanged(int Row);

  TFileMaskList fList;
  bool fRedrawing = false;
};

// The include and exclude selectors over the settings' lists of the current comparison mode. Result := each
// ticked mask followed by ";" on OK (the edited list is then stored and saved, except the fixed music lists),
// else Current again. The include selector does nothing while one is already open.
void SelectIncludeFileMasks(const QString& ACurrent, QString& AResult);
void SelectExcludeFileMasks(const QString& ACurrent, QString& AResult);

// Sets the mask selectors' entries of MainWindowDialogs.
void InstallFileMaskDialogs();
