#pragma once
// Result lists in the main window: importing a duplicate list, the last scan's list or a saved scan; saving the
// list and the scan; and the three reports of the "Export List" menu, opened in the user's program afterwards.
//
// TfmMain creates one TMainLists after its scan and action parts. The file formats and the report writers are
// in zuqSavedScan and zuqExportList; this unit runs the dialogs, the messages and the window's state around
// them. A saved scan's mode is applied through ApplyComparisonMode, the same steps as a switch from the
// scan-mode menu (engine comparer, columns, folder lists, caption), so the window and the engine never disagree.
#include <QObject>
#include <QString>

#include <cstdint>

#include "ui/zuqMainParts.h"

class QAction;
class QMenu;
class QPushButton;

class TMainLists : public QObject, private TListsControls {
  Q_OBJECT
  // The window hands this part's buttons to the parts it makes after it.
  friend class TfmMain;

 public:
  TMainLists(TMainWindowDoor* Main, TScanPartDoor* Scan, TActionsPartDoor* Actions);

  // ---- import ----
  // The import buttons: pops pmLoadList up under Sender ("Import last scan results" enabled when that list
  // exists for the mode).
  void crbImportListClick(QPushButton* Sender);
  // The import buttons' state beside the start button's: Idle false while a scan or an action runs (both
  // disabled, step 2's hidden), true when the window is idle again (step 2's shown, both as the mode has them).
  void SetImportButtonsIdle(bool Idle);
  // False while a scan runs: an import would replace the results or the mode the scan is working with.
  bool ImportAllowed() const;
  void ImportLastScan();
  void ImportListFromFile();
  void ImportSavedScan();
  // Loads a result file into the engine and the grid, then shows step 3 with every category.
  void LoadDuplicateList(const QString& AFileName);
  // The mode switch of a saved scan: the settings' mode, the engine's comparer, then columns, lists and
  // captions as after a switch from the scan-mode menu. Raises when the engine refuses the mode.
  void ApplyComparisonMode(std::uint8_t Mode);

  // ---- save ----
  void SaveDuplicateList();
  void SaveScan();

  // ---- export ----
  void bExportClick();
  // The save dialog of a report kind (0 CSV, 1 HTML, 2 text), then ExportList.
  void ExportCommand(std::uint8_t AKind);
  // Writes the report to AFileName and opens it; a message when it could not be written.
  bool ExportList(const QString& AFileName, std::uint8_t AKind);

 private:
  // ---- controls (object names as given) ----
  QMenu* pmExportList = nullptr;
  QAction* miTXT = nullptr;
  QAction* miCSV = nullptr;
  QAction* miHTML = nullptr;
  QAction* miLoad = nullptr;
  QAction* miLoadLast = nullptr;
  QAction* miLoadSaveAllScan2 = nullptr;

  TScanPartDoor* Scan() const { return fScan; }
  void Message(const char* Text, bool Warning);
  void TellSaveFailed(const char* Text, const QString& Error);
  void TellRowsLeftOut(int LeftOut, const QStringList& Names);
  // True, after telling the user, when an import may not run now.
  bool RefuseWhileScanning();

  TMainWindowDoor* fMain;
  TScanPartDoor* fScan;
  TActionsPartDoor* fActions;
};
