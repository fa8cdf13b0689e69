#pragma once
// The search / filter window over the program's one search filter (SearchFilter, engine/zuqSearchFilterDlg.h):
// a file-name wildcard, a date range, a size condition and duplicate-group ranges. "Search" runs the main
// window's find-next (the window stays open); "Filter Duplicate List" closes it so the main window hides the
// results that fail the filter. The controls are saved into the filter when it closes with OK or Filter.
//
//   int R = ShowSearchFilterDialog(SelectedRow + 1, FindNext);   // 0 OK, 1 filter, 2 cancelled
#include <QString>

#include "engine/zuqSearchFilterDlg.h"
#include "ui/zuqControlUtils.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfmSearchFilterDlg : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmSearchFilterDlg(QWidget* Parent = nullptr);

  TZuqFilterCallBack FOnSearchButtonClick;
  int FLastSearchPosition = 0;

  // Every control from SearchFilter, and back; the save restarts a search from the top when a criterion changed.
  void LoadSettingsFromFilter();
  void SaveSettingsToFilter();
  void btnSearchClick();
  // Whether closing has already taken the controls over (OK or Filter).
  bool Saved() const { return fSaved; }

  QLabel* txtFileName = nullptr;
  QLineEdit* edtFileNamePattern = nullptr;
  QLabel* tFileNameHint = nullptr;
  QCheckBox* cbFileDate = nullptr;
  QDateEdit* ceStartDate = nullptr;
  QLabel* txtAnd = nullptr;
  QDateEdit* ceEndDate = nullptr;
  QCheckBox* cbFileSize = nullptr;
  QComboBox* cbSizeCompare = nullptr;
  QDoubleSpinBox* nbFileSize = nullptr;
  QComboBox* cbSizeMeasure = nullptr;
  QCheckBox* cbDupGroup = nullptr;
  QLineEdit* edtDupGroupPattern = nullptr;
  QLabel* tDupGroupHint = nullptr;
  QPushButton* btnSearch = nullptr;
  QPushButton* btnFilter = nullptr;
  QPushButton* btnCancel = nullptr;

  void done(int R) override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  void UpdateEnabled();
  void edtDupGroupPatternChangeTracking();
  bool fSaved = false;
};

// Creates the window, shows it modally through the dialog interface, frees it and saves the settings file.
// Returns 0 when it closed with OK (1), 1 with "Filter Duplicate List" (6), 2 otherwise.
int ShowSearchFilterDialog(int AStartFrom, TZuqFilterCallBack OnSearch);
