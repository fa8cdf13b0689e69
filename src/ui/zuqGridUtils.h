#pragma once
// The result grid: a QTableView over a table model (TResultGridModel of the engine), with the check column
// (column 0, cells "1"/"0"), radio columns (a check box and a text per row, for the contact address columns),
// per-row enabled cells, a header that turns clicks into sort requests with a sort arrow and hosts the
// check-all box, and the row drawing that shades duplicate groups and marks resolved rows.
//
// How the main window uses it:
//   auto* grid = new TZuqGrid(parent);               // objectName "sgFileList"
//   grid->setModel(model);                           // a TResultGridModel
//   auto* ctl = new THeaderClickController(grid);    // adds the check column, takes over clicks
//   ctl->SortGridProc = [model](int col, bool asc) { SortGrid(model, col - 1, !asc); };
//   ctl->OnSelectionChanged = [](int row, bool checked) { ... };
//   SetCustomGridDrawing(grid, EngineCheckRow, EngineCheckProcessed);
//   ctl->AddCheckAllControler(cbCheckAll); ctl->ResetSorting();
//   grid->SetRadioColumn(col, new TRadioColumn(grid)) for the address columns.
// Clicks and the space bar toggle check and radio cells; double clicks and other keys are the view's.
#include <QCheckBox>
#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QSet>
#include <QTableView>

#include <functional>
#include <vector>

class QMenu;

using TRowPredicate = std::function<bool(int ARow)>;
using TSortGridProc = std::function<void(int ASortCol, bool AAscending)>;
using TSelectionChangedProc = std::function<void(int ARowIndex, bool AIsChecked)>;
using TSelectionChangedEvent = std::function<void(int ARowIndex)>;
using TCellMouseDownEvent = std::function<void(int ARow, Qt::MouseButton Button)>;

class TZuqGrid;

// A column's cell look and its per-row enabled state (one entry per row, the length rounded up to a multiple
// of 16; added entries are enabled).
class TColumnBase : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TColumnBase(TZuqGrid* Grid);
  TZuqGrid* Grid() const;
  void UpdateRowCount(int RowCount);
  const std::vector<bool>& EnabledCells() const { return fEnabledCells; }
  bool CellEnabled(int Row) const;
  void SetCellEnabled(int Row, bool Value);
  // The click and key handling is the controller's, never the view's editor logic.
  bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
    return false;
  }

 protected:
  // Background of a row (shading, resolved colour, selection) as the row drawing paints it.
  void PaintRowBackground(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const;
  void PaintCheckGlyph(QPainter* P, const QRect& Square, bool Checked, bool Enabled) const;

  std::vector<bool> fEnabledCells;
};

// The check column: always column 0, 20 pixels wide; its cell text is "1" (checked) or "0".
class TCheckColumnAdv : public TColumnBase {
  Q_OBJECT
 public:
  using TColumnBase::TColumnBase;
  TSelectionChangedProc OnSelectionChanged;
  // The cell's check box changed by the user: reports the row's new value.
  void CellChanged(int Row);
  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

// A column whose cells hold a check box and a text; the check states live in the column.
class TRadioColumn : public TColumnBase {
  Q_OBJECT
 public:
  using TColumnBase::TColumnBase;
  TSelectionChangedEvent OnSelectionChanged;
  TCellMouseDownEvent OnCellMouseDown;
  void UpdateRowCount(int RowCount);
  bool Checked(int Row) const;
  void SetChecked(int Row, bool Value);
  // A text set here replaces the model's text of the row; empty gives the model's text back.
  QString Text(int Row) const;
  void SetText(int Row, const QString& Value);
  // The cell's check box toggled by the user: stores it and reports the row.
  void CellChanged(int Row, bool IsChecked);
  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

 private:
  std::vector<bool> FChecks;
  std::vector<QString> FTexts;
};

// Text cells: one line, shortened at the right (in the middle in the grid's path columns, so a path keeps its
// start and its file's folder), black, or red (struck out unless resolved rows are removed automatically) for a
// resolved row. A shortened cell shows its whole text as its tooltip.
class TGridCellPainter : public TColumnBase {
  Q_OBJECT
 public:
  using TColumnBase::TColumnBase;
  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  bool helpEvent(QHelpEvent* E, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                 const QModelIndex& Index) override;
  // The text drawn in a cell of that rectangle and font, and the tooltip it has (empty when the text is whole).
  QString ShownText(const QModelIndex& Index, const QRect& CellRect, const QFont& Font) const;
  QString ToolTipText(const QModelIndex& Index, const QRect& CellRect, const QFont& Font) const;
};

// The header: draws the sort arrow and reports presses with their button.
class TZuqHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  explicit TZuqHeaderView(QWidget* Parent);
  // The section that shows the arrow, -1 when none, and its direction.
  int ArrowSection() const { return fArrowSection; }
  bool ArrowUp() const { return fArrowUp; }
  void SetArrow(int Section, bool Up);
  // The arrow's path data ("M 0,1 L 1,1 L 0.5,0 L 0,1 Z" up, "M 0,0 L 1,0 L 0.5,1 Z" down).
  QString ArrowPathData() const;

 signals:
  void sectionMouseDown(int Section, Qt::MouseButton Button, QPoint GlobalPos);

 protected:
  void paintEvent(QPaintEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;

 private:
  int fArrowSection = -1;
  bool fArrowUp = true;
};

class TZuqGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TZuqGrid(QWidget* Parent = nullptr);

  void setModel(QAbstractItemModel* Model) override;
  TZuqHeaderView* Header() const { return fHeader; }
  int RowCount() const;
  int ColumnCount() const;

  // Cells through the model; a column outside 0 .. ColumnCount - 1 throws std::out_of_range "Column index, %d,
  // out of bounds", a row outside 0 .. RowCount - 1 "Row index, %d, out of bounds".
  QString GetCells(int ACol, int ARow) const;
  // Column 0 sets the row's check ("1"/"0") through the model; a radio column sets its text; other columns
  // belong to the model and are not written.
  void SetCells(int ACol, int ARow, const QString& Value);
  QString GetCellsDirect(int ACol, int ARow) const;
  void SetCellsDirect(int ACol, int ARow, const QString& Value) { SetCells(ACol, ARow, Value); }
  QString GetCellsDirectRadio(int ACol, int ARow) const;
  void SetCellsDirectRadio(int ACol, int ARow, const QString& Value);
  // The check state of a radio cell; false (and nothing stored) for any other column.
  bool GetChecks(int ACol, int ARow) const;
  void SetChecks(int ACol, int ARow, bool Value);

  // Column looks: column 0 is the check column once a controller exists.
  void SetRadioColumn(int Column, TRadioColumn* Radio);
  TRadioColumn* RadioColumn(int Column) const;
  TCheckColumnAdv* CheckColumn() const { return fCheckColumn; }
  void SetCheckColumn(TCheckColumnAdv* Column);
  TColumnBase* ColumnLook(int Column) const;

  // The selected row, -1 when none; the column the last click or key was in.
  int Selected() const;
  void SetSelected(int Row);
  int CurrentColumn() const;

  // Columns whose texts are shortened in the middle (paths).
  void SetMiddleElidedColumns(const QSet<int>& Columns) { fMiddleElided = Columns; }
  bool MiddleElided(int Column) const { return fMiddleElided.contains(Column); }
  TGridCellPainter* CellPainter() const { return fCellPainter; }

  // Row drawing (SetCustomGridDrawing).
  TRowPredicate IsShadedRow;
  TRowPredicate IsResolvedRow;
  // Of the resolved rows, those whose file is still on disk (renamed): never drawn as removed.
  TRowPredicate IsKeptFileRow;
  bool CustomDrawing() const { return fCustomDrawing; }
  void SetCustomDrawing(bool Value);

  // The grid's click (after the selection moved to the clicked cell), as the controller takes it over.
  std::function<void()> OnClick;
  // Where the last press was inside its cell (pixels from the cell's left edge).
  int LastClickOffset() const { return fLastClickOffset; }

 signals:
  void cellMouseDown(int Row, int Column, Qt::MouseButton Button);

 protected:
  void mousePressEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void keyPressEvent(QKeyEvent* E) override;
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;

 private:
  void SyncRowCounts();
  TZuqHeaderView* fHeader = nullptr;
  TCheckColumnAdv* fCheckColumn = nullptr;
  TGridCellPainter* fCellPainter = nullptr;
  QSet<int> fMiddleElided;
  std::vector<QPointer<TRadioColumn>> fRadioColumns;
  bool fCustomDrawing = false;
  bool fPressedInside = false;
  bool fSyncingSelection = false;
  int fLastClickOffset = -1;
};

class THeaderClickController : public QObject {
  Q_OBJECT
 public:
  explicit THeaderClickController(TZuqGrid* ASGrid);
  ~THeaderClickController() override;

  TCheckColumnAdv* CheckedCol() const { return fCheckedCol; }
  // The header section of the check column (0), -1 without a grid.
  int GetCheckHeader() const;
  // Puts the check-all box into the check column's header, vertically centred.
  void AddCheckAllControler(QCheckBox* aChBox);
  void ReinitGridHeaderItems();
  // The arrow back to the default header (section 3, ascending); a grid with fewer columns keeps the arrow
  // where it was and has no sorted header.
  void ResetSorting();
  int HeaderItem() const { return fHeaderItem; }

  // A press on header section Index (> 0) with Button.
  void HeaderMouseDown(int Index, Qt::MouseButton Button, const QPoint& GlobalPos);
  // The grid's click (the controller's toggle logic, then the previous click handler).
  void GridClick();
  // The space bar: toggles the current row's radio cell (in a radio column) or its check cell.
  void ToggleCurrent();

  TSortGridProc SortGridProc;
  TSelectionChangedProc OnSelectionChanged;
  QPointer<QMenu> PopupMenu;
  // Set before each click: the click fell within the first 20 pixels of its cell (a radio cell's check box).
  bool ReTransClick = false;
  // Whether the column menu may show (music-tag mode or a plug-in with music tags); unset: the settings' mode
  // is 3 or the active plug-in supports music tags.
  std::function<bool()> MusicTagsAvailable;

 private:
  void ToggleCheck(int Row);
  void ToggleRadio(TRadioColumn* Radio, int Row);

  QPointer<TZuqGrid> fSGrid;
  TCheckColumnAdv* fCheckedCol = nullptr;
  std::function<void()> fOnClickOriginal;
  int fHeaderItem = -1;
  bool fArrowCreated = false;
  QPointer<QCheckBox> fCheckAll;
};

// Row drawing: the shaded-row and resolved-row predicates (answering false outside the grid's rows).
void SetCustomGridDrawing(TZuqGrid* AGrid, TRowPredicate AIsShadedRow, TRowPredicate AIsResolvedRow);
void ResetGridDrawing(TZuqGrid* AGrid);
// The header's named look (property "zuqStyle"; the main window uses "zuqSgHeaderStyle").
void SetGridHeaderStyle(TZuqGrid* AGrid, const QString& AStyleLookup);
void ResetGridSelection(TZuqGrid* AGrid);
bool GetGridRowCheckState(const TZuqGrid* AGrid, int ARow);
void SetGridRowCheckState(TZuqGrid* AGrid, int ARow, bool AChecked);

// Colours of the row drawing.
inline constexpr QRgb GridShadedRowColor = 0xFFEEF3F9;
inline constexpr QRgb GridResolvedRowColor = 0xFFF4B0B0;
inline constexpr QRgb GridSelectedRowColor = 0xFFCCE4FF;
