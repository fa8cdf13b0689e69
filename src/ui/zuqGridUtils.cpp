/*
 * The result grid: a QTableView that selects whole rows, with cells drawn by item delegates built
 * on TColumnBase: TGridCellPainter by default, a TCheckColumnAdv in column 0 and TRadioColumn
 * delegates at the columns they are registered for. Each delegate keeps per-row state in vectors
 * that SyncRowCounts and its own paint resize to the model's row count. TZuqHeaderView draws the
 * sort arrow and reports presses that are not on a section edge. THeaderClickController takes over
 * the grid's OnClick to toggle checks and radios, sorts through SortGridProc and shows the header
 * menu. With a TResultGridModel the grid's current row and the model's selected row follow each
 * other, and fSyncingSelection stops the echo.
 */
#include "ui/zuqGridUtils.h"

#include <QAbstractItemView>

#include <QToolTip>

#include <QHelpEvent>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <stdexcept>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineXSelect.h"

namespace {

// Path data in a unit box, handed out by ArrowPathData; paintEvent builds its own triangle of the
// same shape in pixels.
const QString ArrowUpPath = QStringLiteral("M 0,1 L 1,1 L 0.5,0 L 0,1 Z");
const QString ArrowDownPath = QStringLiteral("M 0,0 L 1,0 L 0.5,1 Z");

// False for a missing grid, an unset predicate or a row outside 0..RowCount-1, so callers may pass
// any row and any predicate, set or not.
bool RowPredicate(const TZuqGrid* G, const TRowPredicate& P, int Row) {
  return G && P && Row >= 0 && Row < G->RowCount() && P(Row);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Columns

TColumnBase::TColumnBase(TZuqGrid* Grid) : QStyledItemDelegate(Grid) {}

// The delegate's parent cast to the grid; null when the parent is something else, which is why
// every caller checks it.
TZuqGrid* TColumnBase::Grid() const { return qobject_cast<TZuqGrid*>(parent()); }

// The enabled flags grow in blocks of 16: RowCount 17 gives 32 slots, 16 gives 16, 0 or a negative
// count gives 0. New slots start enabled, existing ones keep their value, and the vector is only
// touched when the size differs.
void TColumnBase::UpdateRowCount(int RowCount) {
  const std::size_t Want = static_cast<std::size_t>((std::max(RowCount, 0) + 15) / 16 * 16);
  if (fEnabledCells.size() != Want) fEnabledCells.resize(Want, true);
}

// Rows beyond the vector count as disabled, so a row added since the last UpdateRowCount cannot be
// toggled.
bool TColumnBase::CellEnabled(int Row) const {
  return Row >= 0 && static_cast<std::size_t>(Row) < fEnabledCells.size() && fEnabledCells[static_cast<std::size_t>(Row)];
}

// Rows outside the vector are ignored silently.
void TColumnBase::SetCellEnabled(int Row, bool Value) {
  if (Row >= 0 && static_cast<std::size_t>(Row) < fEnabledCells.size()) fEnabledCells[static_cast<std::size_t>(Row)] = Value;
}

// White by default; under custom drawing the shaded colour, then the resolved colour when resolved
// rows are to be removed and the row is not a kept file. A selected row is painted over at full
// opacity on white, at alpha 200 on a coloured row so its colour still shows.
void TColumnBase::PaintRowBackground(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const TZuqGrid* G = Grid();
  QColor Back = Qt::white;
  if (G && G->CustomDrawing()) {
    const int Row = Index.row();
    if (RowPredicate(G, G->IsShadedRow, Row)) Back = QColor::fromRgba(GridShadedRowColor);
    if (Settings.AutoRemoveResolved && RowPredicate(G, G->IsResolvedRow, Row) && !RowPredicate(G, G->IsKeptFileRow, Row))
      Back = QColor::fromRgba(GridResolvedRowColor);
  }
  P->fillRect(Option.rect, Back);
  if (Option.state & QStyle::State_Selected) {
    QColor Sel = QColor::fromRgba(GridSelectedRowColor);
    Sel.setAlpha(Back == Qt::white ? 255 : 200);
    P->fillRect(Option.rect, Sel);
  }
}

// The style's check box indicator at its own metric size, centred in Square; without a grid the
// application style is used and the palette stays default.
void TColumnBase::PaintCheckGlyph(QPainter* P, const QRect& Square, bool Checked, bool Enabled) const {
  const TZuqGrid* G = Grid();
  QStyle* S = G ? G->style() : QApplication::style();
  const int W = S->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, G);
  const int H = S->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, G);
  QStyleOptionButton O;
  O.rect = QRect(Square.x() + (Square.width() - W) / 2, Square.y() + (Square.height() - H) / 2, W, H);
  O.state = (Checked ? QStyle::State_On : QStyle::State_Off) | (Enabled ? QStyle::State_Enabled : QStyle::State_None);
  if (G) O.palette = G->palette();
  S->drawPrimitive(QStyle::PE_IndicatorCheckBox, &O, P, G);
}

// Reports the value now in column 0, so callers must change the cell first: "1" is checked,
// anything else unchecked.
void TCheckColumnAdv::CellChanged(int Row) {
  TZuqGrid* G = Grid();
  if (!G) return;
  SetMainUserCheck(true);
  const QString Value = G->GetCells(0, Row);
  if (OnSelectionChanged) OnSelectionChanged(Row, Value == QLatin1String("1"));
}

void TCheckColumnAdv::paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  P->save();
  PaintRowBackground(P, Option, Index);
  TZuqGrid* G = Grid();
  const int Row = Index.row();
  // paint is const, yet it refreshes the row count and, when a resolved-row predicate is set,
  // disables resolved rows on each paint; the const_cast allows that.
  auto* Self = const_cast<TCheckColumnAdv*>(this);
  Self->UpdateRowCount(G ? G->RowCount() : 0);
  if (G && G->IsResolvedRow) Self->SetCellEnabled(Row, !RowPredicate(G, G->IsResolvedRow, Row));
  const QVariant V = Index.data(Qt::DisplayRole);
  // A cell counts as checked for the text "1" or a boolean true.
  const bool Checked = V.toString() == QLatin1String("1") || (V.typeId() == QMetaType::Bool && V.toBool());
  // The glyph is centred in the cell's first 20 pixels at most, the same strip GridClick treats as
  // the check box.
  PaintCheckGlyph(P, QRect(Option.rect.x(), Option.rect.y(), std::min(Option.rect.width(), 20), Option.rect.height()),
                  Checked, CellEnabled(Row));
  P->restore();
}

// Unlike the enabled flags, checks and texts are sized exactly to RowCount; new rows start
// unchecked with no text.
void TRadioColumn::UpdateRowCount(int RowCount) {
  TColumnBase::UpdateRowCount(RowCount);
  const std::size_t N = static_cast<std::size_t>(std::max(RowCount, 0));
  if (FChecks.size() != N) FChecks.resize(N, false);
  if (FTexts.size() != N) FTexts.resize(N);
}

bool TRadioColumn::Checked(int Row) const {
  return Row >= 0 && static_cast<std::size_t>(Row) < FChecks.size() && FChecks[static_cast<std::size_t>(Row)];
}

// Resizes from the grid first, so a row the model has just added can be set before the next paint.
void TRadioColumn::SetChecked(int Row, bool Value) {
  if (TZuqGrid* G = Grid()) UpdateRowCount(G->RowCount());
  if (Row >= 0 && static_cast<std::size_t>(Row) < FChecks.size()) FChecks[static_cast<std::size_t>(Row)] = Value;
}

QString TRadioColumn::Text(int Row) const {
  return Row >= 0 && static_cast<std::size_t>(Row) < FTexts.size() ? FTexts[static_cast<std::size_t>(Row)] : QString();
}

// Does not resize; SetCells calls UpdateRowCount before it.
void TRadioColumn::SetText(int Row, const QString& Value) {
  if (Row >= 0 && static_cast<std::size_t>(Row) < FTexts.size()) FTexts[static_cast<std::size_t>(Row)] = Value;
}

// Stores the new state, then tells OnSelectionChanged the row only; listeners read the state
// through Checked.
void TRadioColumn::CellChanged(int Row, bool IsChecked) {
  SetChecked(Row, IsChecked);
  if (OnSelectionChanged) OnSelectionChanged(Row);
}

// The glyph takes a square as high as the row, and the text starts after it, elided on the right.
void TRadioColumn::paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  P->save();
  PaintRowBackground(P, Option, Index);
  TZuqGrid* G = Grid();
  const int Row = Index.row();
  auto* Self = const_cast<TRadioColumn*>(this);
  Self->UpdateRowCount(G ? G->RowCount() : 0);
  if (G && G->IsResolvedRow) Self->SetCellEnabled(Row, !RowPredicate(G, G->IsResolvedRow, Row));
  const int Side = Option.rect.height();
  PaintCheckGlyph(P, QRect(Option.rect.x(), Option.rect.y(), Side, Side), Checked(Row), CellEnabled(Row));
  QString T = Text(Row);
  // Text stored in the delegate wins; an empty one falls back to the model's display text.
  if (T.isEmpty()) T = Index.data(Qt::DisplayRole).toString();
  const QRect TextRect = Option.rect.adjusted(Side, 1, -2, 0);
  P->setFont(Option.font);
  P->setPen(Qt::black);
  P->drawText(TextRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              Option.fontMetrics.elidedText(T, Qt::ElideRight, TextRect.width()));
  P->restore();
}

// Under custom drawing a resolved row that is not a kept file is drawn in red, struck out only
// while resolved rows are not removed automatically (then the row background marks it instead).
void TGridCellPainter::paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  P->save();
  PaintRowBackground(P, Option, Index);
  const TZuqGrid* G = Grid();
  const QVariant V = Index.data(Qt::DisplayRole);
  const QString Text = V.isValid() ? V.toString() : QString();
  QFont F = Option.font;
  QColor Color = Qt::black;
  if (G && G->CustomDrawing() && RowPredicate(G, G->IsResolvedRow, Index.row()) &&
      !RowPredicate(G, G->IsKeptFileRow, Index.row())) {
    Color = QColor::fromRgba(0xFFFF0000);
    F.setStrikeOut(!Settings.AutoRemoveResolved);
  }
  P->setFont(F);
  P->setPen(Color);
  const QRect R = Option.rect.adjusted(2, 1, -2, -1);
  const QVariant Align = Index.data(Qt::TextAlignmentRole);
  // Only the model's horizontal alignment is used (left when none is given); vertical is always
  // centred.
  const int H = Align.isValid() ? (Align.toInt() & Qt::AlignHorizontal_Mask) : int(Qt::AlignLeft);
  P->drawText(R, H | Qt::AlignVCenter | Qt::TextSingleLine, ShownText(Index, Option.rect, F));
  P->restore();
}

// Elides with the same insets paint uses, so ToolTipText's comparison matches what is drawn;
// columns MiddleElided names lose their middle, others their end.
QString TGridCellPainter::ShownText(const QModelIndex& Index, const QRect& CellRect, const QFont& Font) const {
  const QVariant V = Index.data(Qt::DisplayRole);
  const QString Text = V.isValid() ? V.toString() : QString();
  const TZuqGrid* G = Grid();
  const Qt::TextElideMode Mode = G && G->MiddleElided(Index.column()) ? Qt::ElideMiddle : Qt::ElideRight;
  return QFontMetrics(Font).elidedText(Text, Mode, CellRect.adjusted(2, 1, -2, -1).width());
}

// Empty when the cell shows its text in full, else the full text.
QString TGridCellPainter::ToolTipText(const QModelIndex& Index, const QRect& CellRect, const QFont& Font) const {
  const QString Text = Index.data(Qt::DisplayRole).toString();
  return ShownText(Index, CellRect, Font) == Text ? QString() : Text;
}

bool TGridCellPainter::helpEvent(QHelpEvent* E, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                                 const QModelIndex& Index) {
  // Anything but a tooltip on a valid cell goes to the base delegate.
  if (!E || E->type() != QEvent::ToolTip || !Index.isValid()) return TColumnBase::helpEvent(E, View, Option, Index);
  const QString Tip = ToolTipText(Index, Option.rect, Option.font);
  // Returning true below keeps the view from showing the item's own tooltip; a text that fits
  // hides any tip still standing.
  if (Tip.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(E->globalPos(), Tip, View ? View->viewport() : nullptr, Option.rect);
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Header

TZuqHeaderView::TZuqHeaderView(QWidget* Parent) : QHeaderView(Qt::Horizontal, Parent) {
  // Clickable sections deliver presses to mousePressEvent; Qt's sort indicator stays off, and
  // paintEvent draws the arrow instead.
  setSectionsClickable(true);
  setSectionsMovable(false);
  setHighlightSections(false);
  setSortIndicatorShown(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// A section of -1, out of range or hidden shows no arrow (paintEvent checks).
void TZuqHeaderView::SetArrow(int Section, bool Up) {
  fArrowSection = Section;
  fArrowUp = Up;
  viewport()->update();
}

QString TZuqHeaderView::ArrowPathData() const { return fArrowUp ? ArrowUpPath : ArrowDownPath; }

void TZuqHeaderView::paintEvent(QPaintEvent* E) {
  QHeaderView::paintEvent(E);
  if (fArrowSection < 0 || fArrowSection >= count() || isSectionHidden(fArrowSection)) return;
  const QRect Rect(sectionViewportPosition(fArrowSection), 0, sectionSize(fArrowSection), viewport()->height());
  // A 10 x 8 triangle in a 20 x 20 box at the section's right end, grey stroke.
  QPainter P(viewport());
  P.setRenderHint(QPainter::Antialiasing);
  // For a section at x 100, width 80, in a header 22 high: Rect.right() is 179, Box spans x 159 to
  // 179 and y 0.5 to 20.5, and the triangle spans x 164 to 174 and y 6.5 to 14.5.
  const QRectF Box(Rect.right() - 20, Rect.center().y() - 10 + 0.5, 20, 20);
  const QRectF Tri(Box.center().x() - 5, Box.center().y() - 4, 10, 8);
  QPainterPath Path;
  if (fArrowUp) {
    Path.moveTo(Tri.left(), Tri.bottom());
    Path.lineTo(Tri.right(), Tri.bottom());
    Path.lineTo(Tri.center().x(), Tri.top());
  } else {
    Path.moveTo(Tri.left(), Tri.top());
    Path.lineTo(Tri.right(), Tri.top());
    Path.lineTo(Tri.center().x(), Tri.bottom());
  }
  Path.closeSubpath();
  P.setPen(QPen(QColor::fromRgba(0xFF808080), 1.2));
  P.setBrush(QColor::fromRgba(0xFFB0B0B0));
  P.drawPath(Path);
}

void TZuqHeaderView::mousePressEvent(QMouseEvent* E) {
  const int X = E->position().toPoint().x();
  const int Section = logicalIndexAt(X);
  // A press on a section's edge resizes the column and is no header click.
  const int Grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
  bool OnEdge = false;
  if (Section >= 0) {
    const int Left = sectionViewportPosition(Section);
    const int Right = Left + sectionSize(Section);
    // The first visual section has no left neighbour to resize, so only its right edge counts.
    // With a grip of 4 and a section from 100 to 180, X 176 to 180 is an edge, and X 100 to 103
    // too when the section is not first.
    OnEdge = (X - Left < Grip && visualIndex(Section) > 0) || Right - X <= Grip;
  }
  // The base handler runs first, so a resize or click is under way before listeners hear of the
  // press.
  QHeaderView::mousePressEvent(E);
  if (Section >= 0 && !OnEdge) emit sectionMouseDown(Section, E->button(), E->globalPosition().toPoint());
}

// ---------------------------------------------------------------------------------------------------------
// Grid

TZuqGrid::TZuqGrid(QWidget* Parent) : QTableView(Parent) {
  // Rows are a fixed 22 pixels, selection is one whole row, and cells are never edited in place:
  // checks and radios change through THeaderClickController.
  fHeader = new TZuqHeaderView(this);
  setHorizontalHeader(fHeader);
  fHeader->setStretchLastSection(true);
  fHeader->setMinimumSectionSize(20);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(22);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setShowGrid(false);
  setTabKeyNavigation(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The default delegate; SetCheckColumn and SetRadioColumn put their own on single columns.
  fCellPainter = new TGridCellPainter(this);
  setItemDelegate(fCellPainter);
}

void TZuqGrid::setModel(QAbstractItemModel* Model) {
  // Drops every connection from the old model to this grid, so a replaced model no longer drives
  // row counts or selection.
  if (QAbstractItemModel* Old = model()) disconnect(Old, nullptr, this, nullptr);
  QTableView::setModel(Model);
  if (!Model) return;
  // Every change of row count or layout resizes the delegates' per-row vectors.
  connect(Model, &QAbstractItemModel::modelReset, this, &TZuqGrid::SyncRowCounts);
  connect(Model, &QAbstractItemModel::rowsInserted, this, &TZuqGrid::SyncRowCounts);
  connect(Model, &QAbstractItemModel::rowsRemoved, this, &TZuqGrid::SyncRowCounts);
  connect(Model, &QAbstractItemModel::layoutChanged, this, &TZuqGrid::SyncRowCounts);
  if (auto* M = qobject_cast<TResultGridModel*>(Model)) {
    connect(M, &TResultGridModel::selectedRowChanged, this, [this](int Row) {
      // A row change that came from currentChanged is not applied back to the grid.
      if (!fSyncingSelection) SetSelected(Row);
    });
    connect(M, &TResultGridModel::repaintRequested, this, [this] { viewport()->update(); });
  }
  SyncRowCounts();
}

void TZuqGrid::SyncRowCounts() {
  const int N = RowCount();
  if (fCheckColumn) {
    fCheckColumn->UpdateRowCount(N);
    if (ColumnCount() > 0) {
      // The check column is pinned at 20 pixels and cannot be resized.
      fHeader->setSectionResizeMode(0, QHeaderView::Fixed);
      fHeader->resizeSection(0, 20);
    }
  }
  for (const auto& R : fRadioColumns) {
    if (R) R->UpdateRowCount(N);
  }
  if (auto* M = qobject_cast<TResultGridModel*>(model())) {
    // A refill keeps the model's selected row shown as the selection.
    if (M->SelectedRow() >= 0 && M->SelectedRow() < N && Selected() != M->SelectedRow()) SetSelected(M->SelectedRow());
  }
}

int TZuqGrid::RowCount() const { return model() ? model()->rowCount() : 0; }
int TZuqGrid::ColumnCount() const { return model() ? model()->columnCount() : 0; }

namespace {
// GetCells and SetCells throw std::out_of_range for a bad column or row, where most other
// accessors here return a default instead.
void CheckCell(const TZuqGrid* G, int ACol, int ARow) {
  if (ACol < 0 || ACol >= G->ColumnCount())
    throw std::out_of_range(QStringLiteral("Column index, %1, out of bounds").arg(ACol).toStdString());
  if (ARow < 0 || ARow >= G->RowCount())
    throw std::out_of_range(QStringLiteral("Row index, %1, out of bounds").arg(ARow).toStdString());
}
}  // namespace

QString TZuqGrid::GetCells(int ACol, int ARow) const {
  CheckCell(this, ACol, ARow);
  return model()->index(ARow, ACol).data(Qt::DisplayRole).toString();
}

// Column 0 with a check column writes the check state ("1" is Checked, any other text Unchecked);
// a radio column stores the text in its delegate, not in the model; any other column is left
// unchanged.
void TZuqGrid::SetCells(int ACol, int ARow, const QString& Value) {
  CheckCell(this, ACol, ARow);
  if (ACol == 0 && fCheckColumn) {
    model()->setData(model()->index(ARow, 0), Value == QLatin1String("1") ? Qt::Checked : Qt::Unchecked,
                     Qt::CheckStateRole);
  } else if (TRadioColumn* R = RadioColumn(ACol)) {
    R->UpdateRowCount(RowCount());
    R->SetText(ARow, Value);
    viewport()->update();
  }
}

QString TZuqGrid::GetCellsDirect(int ACol, int ARow) const {
  // A bad row, or no model, goes to GetCells and so throws; a valid row reads the model without a
  // column check, and a column outside the model gives an invalid index and so an empty string.
  if (!model() || ARow < 0 || ARow >= RowCount()) return GetCells(ACol, ARow);
  return model()->index(ARow, ACol).data(Qt::DisplayRole).toString();
}

QString TZuqGrid::GetCellsDirectRadio(int ACol, int ARow) const {
  if (TRadioColumn* R = RadioColumn(ACol)) {
    const QString T = R->Text(ARow);
    if (!T.isEmpty()) return T;
  }
  return GetCells(ACol, ARow);
}

void TZuqGrid::SetCellsDirectRadio(int ACol, int ARow, const QString& Value) { SetCells(ACol, ARow, Value); }

// False for a column without a radio delegate.
bool TZuqGrid::GetChecks(int ACol, int ARow) const {
  TRadioColumn* R = RadioColumn(ACol);
  if (!R) return false;
  R->UpdateRowCount(RowCount());
  return R->Checked(ARow);
}

void TZuqGrid::SetChecks(int ACol, int ARow, bool Value) {
  if (TRadioColumn* R = RadioColumn(ACol)) R->SetChecked(ARow, Value);
}

void TZuqGrid::SetRadioColumn(int Column, TRadioColumn* Radio) {
  if (Column < 0) return;
  // The table grows with null entries up to Column; a null Radio takes the column back to the
  // default delegate.
  if (fRadioColumns.size() <= static_cast<std::size_t>(Column)) fRadioColumns.resize(static_cast<std::size_t>(Column) + 1);
  fRadioColumns[static_cast<std::size_t>(Column)] = Radio;
  setItemDelegateForColumn(Column, Radio ? static_cast<QAbstractItemDelegate*>(Radio) : nullptr);
  if (Radio) Radio->UpdateRowCount(RowCount());
}

TRadioColumn* TZuqGrid::RadioColumn(int Column) const {
  if (Column < 0 || static_cast<std::size_t>(Column) >= fRadioColumns.size()) return nullptr;
  return fRadioColumns[static_cast<std::size_t>(Column)];
}

void TZuqGrid::SetCheckColumn(TCheckColumnAdv* Column) {
  fCheckColumn = Column;
  setItemDelegateForColumn(0, Column);
  SyncRowCounts();
}

// The delegate that draws Column: the check column for column 0, a radio column, else the cell
// painter.
TColumnBase* TZuqGrid::ColumnLook(int Column) const {
  if (Column == 0 && fCheckColumn) return fCheckColumn;
  if (TRadioColumn* R = RadioColumn(Column)) return R;
  return fCellPainter;
}

// -1 unless the current index exists and its row is also selected.
int TZuqGrid::Selected() const {
  const QModelIndex I = currentIndex();
  if (!I.isValid() || !selectionModel() || !selectionModel()->isRowSelected(I.row(), QModelIndex())) return -1;
  return I.row();
}

void TZuqGrid::SetSelected(int Row) {
  if (!model() || !selectionModel()) return;
  // An out-of-range row, -1 included, clears both selection and current index.
  if (Row < 0 || Row >= RowCount()) {
    selectionModel()->clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  } else {
    // Keeps the current column (0 when there is none), clamped to the last column; setting the
    // current index then runs currentChanged, which tells the model.
    const int Col = std::max(0, CurrentColumn());
    selectionModel()->setCurrentIndex(model()->index(Row, std::min(Col, ColumnCount() - 1)),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  viewport()->update();
}

int TZuqGrid::CurrentColumn() const { return currentIndex().isValid() ? currentIndex().column() : -1; }

void TZuqGrid::SetCustomDrawing(bool Value) {
  fCustomDrawing = Value;
  viewport()->update();
}

void TZuqGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTableView::currentChanged(Current, Previous);
  if (auto* M = qobject_cast<TResultGridModel*>(model())) {
    fSyncingSelection = true;
    // The flag makes the model's selectedRowChanged, sent back at once, skip SetSelected.
    M->SetSelectedRow(Current.isValid() ? Current.row() : -1);
    fSyncingSelection = false;
  }
}

void TZuqGrid::mousePressEvent(QMouseEvent* E) {
  const QModelIndex I = indexAt(E->position().toPoint());
  // Remembers whether the press hit a cell and how far right of the cell's left edge, so GridClick
  // can tell a press on a radio glyph.
  fPressedInside = I.isValid();
  fLastClickOffset = I.isValid() ? E->position().toPoint().x() - visualRect(I).x() : -1;
  QTableView::mousePressEvent(E);
  // Sent after the base handler, so the selection has already moved to the pressed cell.
  if (I.isValid()) emit cellMouseDown(I.row(), I.column(), E->button());
}

void TZuqGrid::mouseReleaseEvent(QMouseEvent* E) {
  const QModelIndex I = indexAt(E->position().toPoint());
  QTableView::mouseReleaseEvent(E);
  // A click: pressed and released over a cell with the left button; the selection has moved to it by now.
  if (fPressedInside && I.isValid() && E->button() == Qt::LeftButton && OnClick) OnClick();
  fPressedInside = false;
}

void TZuqGrid::keyPressEvent(QKeyEvent* E) {
  // Space with no modifiers toggles through a controller that is a direct child; with modifiers or
  // without a controller the table handles the key.
  if (E->key() == Qt::Key_Space && E->modifiers() == Qt::NoModifier) {
    if (auto* C = findChild<THeaderClickController*>(QString(), Qt::FindDirectChildrenOnly)) {
      C->ToggleCurrent();
      E->accept();
      return;
    }
  }
  QTableView::keyPressEvent(E);
}

// ---------------------------------------------------------------------------------------------------------
// Header click controller

THeaderClickController::THeaderClickController(TZuqGrid* ASGrid) : QObject(ASGrid), fSGrid(ASGrid) {
  // Without a grid nothing is wired and the controller stays inert.
  if (!ASGrid) return;
  fOnClickOriginal = ASGrid->OnClick;
  // The grid's earlier handler is kept and called at the end of GridClick; the QPointer makes a
  // click after the controller is gone do nothing.
  ASGrid->OnClick = [Self = QPointer<THeaderClickController>(this)] {
    if (Self) Self->GridClick();
  };
  fCheckedCol = new TCheckColumnAdv(ASGrid);
  fCheckedCol->OnSelectionChanged = [this](int Row, bool Checked) {
    if (OnSelectionChanged) OnSelectionChanged(Row, Checked);
  };
  ASGrid->SetCheckColumn(fCheckedCol);
  // Section 0 holds the check-all box, so only presses on later sections sort or open the menu.
  connect(ASGrid->Header(), &TZuqHeaderView::sectionMouseDown, this,
          [this](int Section, Qt::MouseButton Button, QPoint Global) {
            if (Section > 0) HeaderMouseDown(Section, Button, Global);
          });
}

// The grid may be going away with its children: it is left as it is (its click handler checks for the
// controller).
THeaderClickController::~THeaderClickController() = default;

// 0 when the grid has columns, else -1.
int THeaderClickController::GetCheckHeader() const { return fSGrid && fSGrid->ColumnCount() > 0 ? 0 : -1; }

// The box is reparented onto the header's viewport and centred over section 0 (20 pixels wide when
// there are no sections); it is placed again whenever sections resize, geometry changes or the
// section count changes, through connections that end with the box.
void THeaderClickController::AddCheckAllControler(QCheckBox* aChBox) {
  if (!aChBox || !fSGrid) return;
  fCheckAll = aChBox;
  TZuqHeaderView* H = fSGrid->Header();
  aChBox->setParent(H->viewport());
  aChBox->setText(QString());
  auto Place = [this] {
    if (!fCheckAll || !fSGrid) return;
    TZuqHeaderView* Hd = fSGrid->Header();
    const QSize S = fCheckAll->sizeHint();
    const int W = Hd->count() > 0 ? Hd->sectionSize(0) : 20;
    const int X = Hd->count() > 0 ? Hd->sectionViewportPosition(0) : 0;
    fCheckAll->setGeometry(X + std::max(0, (W - S.width()) / 2), (Hd->height() - S.height()) / 2, S.width(), S.height());
  };
  connect(H, &QHeaderView::sectionResized, aChBox, Place);
  connect(H, &QHeaderView::geometriesChanged, aChBox, Place);
  connect(H, &QHeaderView::sectionCountChanged, aChBox, Place);
  Place();
  aChBox->show();
}

void THeaderClickController::ReinitGridHeaderItems() {
  if (!fSGrid) return;
  fSGrid->Header()->setSectionsMovable(false);
  fSGrid->Header()->setSectionsClickable(true);
}

// With more than three columns column 3 gets the arrow pointing up; otherwise fHeaderItem becomes
// -1 and the header is not touched.
void THeaderClickController::ResetSorting() {
  if (!fSGrid) return;
  fArrowCreated = true;
  fHeaderItem = -1;
  TZuqHeaderView* H = fSGrid->Header();
  if (fSGrid->ColumnCount() <= 3) return;
  fHeaderItem = 3;
  H->SetArrow(3, true);
}

void THeaderClickController::HeaderMouseDown(int Index, Qt::MouseButton Button, const QPoint& GlobalPos) {
  if (!fSGrid || Index <= 0) return;
  TZuqHeaderView* H = fSGrid->Header();
  if (Button == Qt::LeftButton) {
    fArrowCreated = true;
    const int Previous = H->ArrowSection();
    fHeaderItem = Index;
    // A new column starts ascending and the same column flips: arrow up on 3, a click on 3 turns
    // it down, a click on 5 puts it up on 5.
    const bool Up = Index != Previous ? true : !H->ArrowUp();
    H->SetArrow(Index, Up);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
      // Lets the arrow and wait cursor paint before a long sort, without letting user input run in
      // between.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      if (SortGridProc) SortGridProc(Index, Up);
    } catch (...) {
      // Restores the cursor before passing the exception on, so the override cursors stay
      // balanced.
      QApplication::restoreOverrideCursor();
      throw;
    }
    QApplication::restoreOverrideCursor();
  } else if (Button == Qt::RightButton && PopupMenu) {
    bool Music = false;
    // The menu needs music tags: asked of the callback when set, else true in a music-tag
    // comparison mode or when the active scanner plugin supports them.
    if (MusicTagsAvailable) {
      Music = MusicTagsAvailable();
    } else {
      Music = IsMusicTagsMode(Settings.FComparisonMode);
      if (!Music) {
        if (IScannerPluginPtr P = GetActiveScannerPlugin()) Music = P->SupportsMusicTags();
      }
    }
    if (Music) PopupMenu->popup(GlobalPos);
  }
}

void THeaderClickController::GridClick() {
  TZuqGrid* G = fSGrid;
  if (!G) return;
  const int Row = G->Selected();
  const int Col = G->CurrentColumn();
  if (fCheckedCol && Col == 0 && Row >= 0) {
    fCheckedCol->UpdateRowCount(G->RowCount());
    // A disabled or resolved row ends the click here, without the earlier handler.
    if (!fCheckedCol->CellEnabled(Row) || RowPredicate(G, G->IsResolvedRow, Row)) return;
    ToggleCheck(Row);
  }
  // A radio cell toggles when the click fell on its check box (the first 20 pixels of the cell).
  ReTransClick = G->LastClickOffset() >= 0 && G->LastClickOffset() < 20;
  // Uses the current column, which the base press has already moved to the clicked cell.
  if (ReTransClick && Row >= 0) {
    if (TRadioColumn* R = G->RadioColumn(Col)) {
      R->UpdateRowCount(G->RowCount());
      if (!R->CellEnabled(Row) || RowPredicate(G, G->IsResolvedRow, Row)) return;
      ToggleRadio(R, Row);
    }
  }
  // The grid's earlier handler runs last, after any toggle.
  if (fOnClickOriginal) fOnClickOriginal();
}

void THeaderClickController::ToggleCurrent() {
  TZuqGrid* G = fSGrid;
  if (!G) return;
  const int Row = G->Selected();
  if (Row < 0) return;
  // A radio column toggles its radio; in any other column the row's check is toggled instead.
  if (TRadioColumn* R = G->RadioColumn(G->CurrentColumn())) {
    R->UpdateRowCount(G->RowCount());
    if (R->CellEnabled(Row) && !RowPredicate(G, G->IsResolvedRow, Row)) ToggleRadio(R, Row);
    return;
  }
  if (!fCheckedCol) return;
  fCheckedCol->UpdateRowCount(G->RowCount());
  if (fCheckedCol->CellEnabled(Row) && !RowPredicate(G, G->IsResolvedRow, Row)) ToggleCheck(Row);
}

void THeaderClickController::ToggleCheck(int Row) {
  // Column 0 is written first so that CellChanged reads back and reports the new state.
  SetGridRowCheckState(fSGrid, Row, !GetGridRowCheckState(fSGrid, Row));
  fCheckedCol->CellChanged(Row);
  fSGrid->viewport()->update();
}

void THeaderClickController::ToggleRadio(TRadioColumn* Radio, int Row) {
  Radio->CellChanged(Row, !Radio->Checked(Row));
  fSGrid->viewport()->update();
}

// ---------------------------------------------------------------------------------------------------------
// Row drawing and row helpers

void SetCustomGridDrawing(TZuqGrid* AGrid, TRowPredicate AIsShadedRow, TRowPredicate AIsResolvedRow) {
  if (!AGrid) return;
  AGrid->IsShadedRow = std::move(AIsShadedRow);
  AGrid->IsResolvedRow = std::move(AIsResolvedRow);
  AGrid->SetCustomDrawing(true);
}

void ResetGridDrawing(TZuqGrid* AGrid) {
  if (!AGrid) return;
  AGrid->IsShadedRow = nullptr;
  AGrid->IsResolvedRow = nullptr;
  AGrid->IsKeptFileRow = nullptr;
  AGrid->SetCustomDrawing(false);
}

void SetGridHeaderStyle(TZuqGrid* AGrid, const QString& AStyleLookup) {
  if (!AGrid) return;
  QHeaderView* H = AGrid->Header();
  // The header's style is unpolished and polished again so it re-reads the changed property.
  H->setProperty("zuqStyle", AStyleLookup);
  H->style()->unpolish(H);
  H->style()->polish(H);
  H->viewport()->update();
}

void ResetGridSelection(TZuqGrid* AGrid) {
  if (AGrid) AGrid->SetSelected(-1);
}

bool GetGridRowCheckState(const TZuqGrid* AGrid, int ARow) {
  // True only for the text "1"; a missing grid, bad row or grid with no columns gives false before
  // GetCells could throw.
  return AGrid && ARow >= 0 && ARow < AGrid->RowCount() && AGrid->ColumnCount() > 0 &&
         AGrid->GetCells(0, ARow) == QLatin1String("1");
}

void SetGridRowCheckState(TZuqGrid* AGrid, int ARow, bool AChecked) {
  // Writes "1" or "0", which SetCells turns into the check state of column 0; bad input changes
  // nothing.
  if (AGrid && ARow >= 0 && ARow < AGrid->RowCount() && AGrid->ColumnCount() > 0)
    AGrid->SetCells(0, ARow, AChecked ? QStringLiteral("1") : QStringLiteral("0"));
}
