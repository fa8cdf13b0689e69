#pragma once
// The engine's function layer: the program's one engine object and the plain routines through which the
// windows reach it (Engine... for the engine, Plugin... for a mail or contact scanner or a file-system plug-in,
// Photo... for the photo scanner, GetItem... / SetItem... for one found item). A routine that forwards one
// call or reads one value does nothing, or returns 0, nullptr, false or an empty value, when no engine exists.
//
// The result grid is a QTableView over TResultGridModel, a table model over the engine's visible items (row R
// shows visible item R). Routines that take a "Grid" take that model; it holds no widgets, so everything here
// runs headless.
#include <array>
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqSearchFilterDlg.h"

using TSelectMethod = TScanEngine::TSelectMethod;
using enum TScanEngine::TSelectMethod;

// What a column of the result grid shows. Column 0 is always the check column.
enum class TResultColumn : std::uint8_t {
  rcCheck,
  rcName,
  rcPath,
  rcGroup,
  rcSize,
  rcModified,
  rcITunes,  // "iT" for items in the iTunes library
  rcWMP,     // "WM" for items in the Windows Media Player library
  rcTitle,
  rcArtist,
  rcAlbum,
  rcTrack,
  rcYear,
  rcGenre,
  rcDuration,
  rcBitRate,
  rcSubject,
  rcFrom,
  rcTo,
  rcReceived,
  rcAddress1,
  rcAddress2,
  rcAddress3,
  rcDimensions,  // a picture's width x height (similar pictures)
  rcSimilarity,  // its similarity to the group's kept picture (or recording)
  rcFormat       // a recording's audio format (same music)
};

// The result grid's model: reads every cell from the engine's visible items when it is drawn. Its row count
// changes only through UpdateGrid (and RefreshSortedGrid), so the layer decides when a refill happens.
class TResultGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Painting predicates of a row: shaded (odd sort group) and resolved (processed item).
  enum TRole { ShadedRole = Qt::UserRole + 1, ResolvedRole };

  explicit TResultGridModel(QObject* Parent = nullptr);

  // The columns of the grid; by default those of DefaultColumns for the engine's mode.
  void SetColumns(std::vector<TResultColumn> Columns);
  const std::vector<TResultColumn>& Columns() const { return fColumns; }
  // Check, then for e-mails: subject, path, size, group, from, to, received; for contacts: path, size, group,
  // modified, name, three addresses; for files: name, path, group, size, modified, and the two library
  // columns while duplicates are shown with the media libraries.
  static std::vector<TResultColumn> DefaultColumns(std::uint8_t Mode, bool ShowMediaLib);
  // Index of the first column of that kind, -1 when the grid has none.
  int ColumnIndex(TResultColumn Kind) const;
  void SetHeaderTexts(const QStringList& Texts) { fHeaderTexts = Texts; }

  // The grid's own row count (0 after RefreshSortedGrid empties it, the item count after a refill).
  int RowCount() const { return fRowCount; }
  void SetRowCount(int Count);
  // Sets the row count and makes the view read every cell again.
  void ResetRows(int Count);
  // The grid's selected row, -1 when none.
  int SelectedRow() const { return fSelectedRow; }
  void SetSelectedRow(int Row);
  // The text of a cell as the grid shows it (the check column gives "1" or "0").
  QString CellText(int Row, int Column) const;
  // The text of a cell as a report writes it: a name or folder that is not UTF-8 with its bytes escaped (see
  // EscapeNativeBytes), so the report names the file; every other cell as CellText.
  QString ExportCellText(int Row, int Column) const;
  // Redraw requests: one row, the check column of every row, everything.
  void RefreshRow(int Row);
  void RefreshChecks();
  void RequestRepaint();

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  // The check column: a user's tick goes through the item's selection setter (the master question included).
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;

 signals:
  void selectedRowChanged(int Row);
  void repaintRequested();

 private:
  std::vector<TResultColumn> fColumns;
  QStringList fHeaderTexts;
  int fRowCount = 0;
  int fSelectedRow = -1;
};

// --- life cycle
void CreateScanEngine();
void FreeScanEngine();
// The global engine, nullptr before CreateScanEngine and after FreeScanEngine.
TScanEngine* GetScanEngine();

// --- forwarding routines (neutral answers without an engine)
int EngineItemCount();
int EngineRealItemCount();
PFileItem EngineItem(int AIndex);
bool EngineItemValid(int AIndex);
void EngineSetCompareMode(std::uint8_t Mode, TZuqCompareOptions CompareOptions, QString& ErrorText);
PFileItem EngineOriginalItem(PFileItem Item);
void EngineGetSummaryInfo(TScanEngineSummaryInfo& Info);
// The summary counted again from the listed items, after actions or filters changed them (the files scanned
// stay as the scan found them).
void EngineRecalcSummary(TScanEngineSummaryInfo& Info);
// What the last scan's walk left out for a reason the user can change.
void EngineGetSkipInfo(TScanSkipInfo& Info);
QStringList* EngineIncludeFilePaths();
bool EngineCheckRow(int ARow);
bool EngineCheckProcessed(int ARow);
// The row's item was renamed: resolved, but its file is still there.
bool EngineCheckRenamed(int ARow);
bool IsCleanupRunning();
bool IsScanRunning();
// False when the engine refused: a scan is filling its results.
bool EngineClearResults();
void EngineSetIncludeFileMasks(const QString& Masks);
void EngineSetExcludeFileMasks(const QString& Masks);
void EngineSetIncludeFilePaths(const QStringList* Paths);
void EngineSetExcludeFilePaths(const QStringList* Paths);
void EngineSetMasterFilePaths(const QStringList* Paths);
void EngineSetFileSizeMin(std::int64_t Value);
void EngineSetFileSizeMax(std::int64_t Value);
void EngineSetOnFinishedScan(TFinishEvent Event);
void EngineResetProgress();
void EngineBuildFileList(TResultGridModel* Grid, TZuqScanOptions ScanOptions);
void EngineStop();
void EngineFillPathList(QStringList& List);
void EngineGetCurrentProgress(TScanEngineStatusInfo& Info);
void EngineSetHeaderClickController(THeaderClickController* Controller);

// --- one item (nullptr accepted everywhere)
std::uint32_t GetItemDupGroup(PFileItem Item);
bool GetItemSelected(PFileItem Item);
bool GetItemProcessed(PFileItem Item);
PMusicTagsInfo GetItemMusicTags(PFileItem Item);
void GetItemFullName(PFileItem Item, QString& S);
void GetItemName(PFileItem Item, QString& S);
bool GetItemRecycled(PFileItem Item);
// Mode 1: with a trailing "/"; mode 2: without; any other mode: as stored.
void GetItemPath(PFileItem Item, std::uint8_t Mode, QString& S);
std::int64_t GetItemSize(PFileItem Item);
TDateTime GetItemModified(PFileItem Item);
TFilterCategory GetItemCategory(PFileItem Item);
std::uint8_t GetItemMediaInfo(PFileItem Item);
void ClearItemPlayLists(PFileItem Item);
void SetItemActionGroup(PFileItem Item, std::int32_t Value);
void SetItemActionType(PFileItem Item, TFileItemAction Value);
void SetItemTargetPath(PFileItem Item, const QString& Value);
void SetItemPath(PFileItem Item, const QString& Value);
void SetItemName(PFileItem Item, const QString& Value);
void SetItemRecycled(PFileItem Item, bool Value);
void SetItemSelected(PFileItem Item, bool Value);
void SetItemProcessed(PFileItem Item, bool Value);

// --- grid binding
// Refills the whole grid (ARow < 0 or past the grid's rows) or rewrites one row; raises
// "UpdateGrid: invalid row index specified" for ARow at or past the number of visible items.
void UpdateGrid(TResultGridModel* Grid, int ARow, bool Repaint);
void RefreshGridChecks(TResultGridModel* Grid);

// --- selection rules (then the grid's check column is refreshed)
void EngineAutoSelect(TResultGridModel* Grid, TSelectMethod ASelectMethod);
void EngineReverseSelection(TResultGridModel* Grid);
void EngineSelectAll(TResultGridModel* Grid);
void EngineUnSelectAll(TResultGridModel* Grid);
void EngineSelectGroupsExceptItemFolder(TResultGridModel* Grid, int ItemIndex, bool Recursive);
void EngineSelectGroupsExceptFolder(TResultGridModel* Grid, const QString& AFolder, bool Recursive);
void EngineSelectAllInGroupButThisOne(TResultGridModel* Grid, int ItemIndex);
void EngineSelectDuplicatesInSameFolder(TResultGridModel* Grid, const QString& AFolder, bool ASelectInSubFolders);
void EngineSelectDuplicatesInSameAlbum(TResultGridModel* Grid, PFileItem Item, bool ASelectInSubAlbums);
void EngineSelectHighestBitRateInGroup(TResultGridModel* Grid, bool Invert);
void EngineSelectLargestSizeInGroup(TResultGridModel* Grid);
void EngineSelectMediaDuplicates(TResultGridModel* Grid, std::uint8_t Kind);
void EngineLeaveNewestOldestInEachFolder(TResultGridModel* Grid, bool aIsNewest);
void EngineGetSelectedInfo(int& SelCount, int& ActiveCount, QString& SizeText);
// The master files of the visible results: in all and per group (TScanResults::MasterFileCounts); nothing without
// an engine.
TScanResults::TMasterFileCounts EngineMasterFileCounts();
int EngineMasterFilesInGroup(std::uint32_t Group);

// --- sorting and housekeeping
// AColIndex is a data column (grid column minus 1). A long list is sorted on a worker while the window waits
// (see zuqLongWork.h); false when the user stopped it, the list then as it was.
bool SortGrid(TResultGridModel* Grid, int AColIndex, TColumnSortOrder ASortOrder);
inline bool SortGrid(TResultGridModel* Grid, int AColIndex, bool Descending) {
  return SortGrid(Grid, AColIndex, Descending ? soDesc : soAsc);
}
void RefreshSortedGrid(TResultGridModel* Grid);
void EngineCleanResolved(TResultGridModel* Grid);
void EngineRemoveByExtension(TResultGridModel* Grid, int AIndex);
void EngineRemoveByFolder(TResultGridModel* Grid, int AIndex);
void EngineRemoveByFolderSub(TResultGridModel* Grid, int AIndex);

// --- filters
// False when the user stopped the filter of a long list: the list then shows without it.
bool EngineFilterResults(TResultGridModel* Grid, const TSearchFilterFiles& Filter);
void EngineCloseFilterResults(TResultGridModel* Grid);
void EngineSetCategoryFilter(TResultGridModel* Grid, TFilterCategory AFilter, bool ASetOnly);
double EngineGetStatsByCategory(TFilterCategory AFilter, bool& Found);
// Every category's share at once (TScanResults::CategoryShares); all below 0 without an engine.
std::array<double, 7> EngineCategoryShares();

// --- result file
// Returns how many items could not be written (see TScanEngine::SaveToFile); raises on a write failure.
int EngineSaveToFile(const QString& FileName);
// Loads the file; on failure the current results stay and ErrorText tells why. The grid is refilled in both
// cases.
bool EngineLoadFromFile(TResultGridModel* Grid, const QString& FileName, QString* ErrorText = nullptr);

// --- mail and contact scanner, file-system plug-in and photo scanner: the Plugin... and Photo... routines
// are declared in zuqScanEngineBridge.h (included above).
