/*
 * Builds the step-3 pie widget: a chart view with one pie series and, below it, a legend holding
 * six hidden cells, one for each category id 1 to 6, each with a colour chip, a percentage label
 * and a name. SetSlices refills the series from the entries. SetLegend writes the percentages,
 * records the categories to show in fLegendOrder and calls layLegendResize. Every resize event
 * also calls layLegendResize, which places those cells in the centred grid using the columns and
 * sizes from LegendLayout. Clear empties both the series and fLegendOrder, so a later resize
 * leaves the legend hidden.
 */
#include "ui/zuqSummaryChart.h"

#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QVBoxLayout>

#include <cmath>

#include "ui/zuqLanguageController.h"

using namespace MainScanLogic;

namespace {

// One background colour for the widget's palette, the chart, the view and the legend rectangle, so
// the chart area reads as one surface.
constexpr QRgb ChartBack = 0xFFFBFBFB;
constexpr QRgb LegendText = 0xFF404040;

// The colour chip of a legend cell: a rounded square of the category's colour.
class TColorChip : public QWidget {
 public:
  // The fixed 18x18 size keeps the chip square inside the cell's vertical layout, where it is
  // centred horizontally.
  TColorChip(QRgb Color, QWidget* Parent) : QWidget(Parent), fColor(Color) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor::fromRgba(fColor).darker(115), 1));
    P.setBrush(QColor::fromRgba(fColor));
    // The 1.5-pixel inset keeps the antialiased 1-pixel border inside the widget. The border is
    // the fill made 15% darker, with corner radius 4.
    P.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
  }

 private:
  QRgb fColor;
};

}  // namespace

// The whole widget tree is built once here. The legend and every cell start hidden until SetLegend
// and layLegendResize place them.
TSummaryChart::TSummaryChart(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("layChart"));
  setAutoFillBackground(true);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Window, QColor::fromRgba(ChartBack));
  setPalette(Pal);
  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(0, 0, 0, 0);
  V->setSpacing(0);

  fChart = new QChart();
  fChart->setBackgroundBrush(QColor::fromRgba(ChartBack));
  fChart->setBackgroundRoundness(0);
  fChart->setMargins(QMargins(6, 6, 6, 6));
  // The chart's own legend is off because the category legend below the view takes its place.
  fChart->legend()->setVisible(false);
  fChart->setAnimationOptions(QChart::NoAnimation);
  fSeries = new QPieSeries(fChart);
  fSeries->setObjectName(QStringLiteral("Series1"));
  // The pie takes 0.86 of the plot area, leaving a ring of background around the circle.
  fSeries->setPieSize(0.86);
  fChart->addSeries(fSeries);
  fView = new QChartView(fChart, this);
  fView->setObjectName(QStringLiteral("StatsChart"));
  fView->setRenderHint(QPainter::Antialiasing);
  fView->setFrameShape(QFrame::NoFrame);
  fView->setBackgroundBrush(QColor::fromRgba(ChartBack));
  fView->setMinimumSize(120, 120);
  V->addWidget(fView, 1);

  fLegend = new QWidget(this);
  fLegend->setObjectName(QStringLiteral("layLegend"));
  // This height holds only until the first layout, which sets it from LegendLayout's LegendHeight.
  fLegend->setFixedHeight(100);
  auto* LV = new QVBoxLayout(fLegend);
  LV->setContentsMargins(0, 0, 0, 0);
  fRectangle6 = new QWidget(fLegend);
  fRectangle6->setObjectName(QStringLiteral("Rectangle6"));
  fRectangle6->setAutoFillBackground(true);
  fRectangle6->setPalette(Pal);
  LV->addWidget(fRectangle6);
  auto* RV = new QVBoxLayout(fRectangle6);
  RV->setContentsMargins(0, 18, 0, 18);
  fCentered = new QWidget(fRectangle6);
  fCentered->setObjectName(QStringLiteral("layLegCentered"));
  fCenteredGrid = new QGridLayout(fCentered);
  fCenteredGrid->setContentsMargins(0, 0, 0, 0);
  fCenteredGrid->setSpacing(0);
  RV->addWidget(fCentered, 0, Qt::AlignHCenter | Qt::AlignTop);

  QFont ValueFont(QStringLiteral("Helvetica"));
  ValueFont.setPixelSize(13);
  QFont NameFont(QStringLiteral("Helvetica"));
  NameFont.setPixelSize(11);
  NameFont.setBold(true);
  // The cells are made once and reused. The arrays have seven slots so the category id indexes
  // them directly, and slot 0 stays null.
  for (int Id = 1; Id <= 6; ++Id) {
    auto* Cell = new QWidget(fCentered);
    Cell->setObjectName(QString::fromLatin1(CategoryLegendLayout(Id)));
    Cell->setFixedSize(static_cast<int>(LegendCellWidth), static_cast<int>(LegendCellHeight));
    auto* CV = new QVBoxLayout(Cell);
    CV->setContentsMargins(2, 2, 2, 2);
    CV->setSpacing(1);
    auto* Chip = new TColorChip(CategoryColor(Id), Cell);
    // SetLegend overwrites this text with FormatPercent of the entry's value.
    auto* Value = new QLabel(QStringLiteral("5.23%"), Cell);
    Value->setObjectName(QString::fromLatin1(CategoryLegendValue(Id)));
    Value->setFont(ValueFont);
    Value->setAlignment(Qt::AlignCenter);
    Value->setStyleSheet(QStringLiteral("color: #404040;"));
    auto* Name = new QLabel(QString::fromLatin1(CategoryName(Id)), Cell);
    Name->setFont(NameFont);
    Name->setAlignment(Qt::AlignCenter);
    Name->setStyleSheet(QStringLiteral("color: #404040;"));
    CV->addWidget(Chip, 0, Qt::AlignHCenter);
    CV->addWidget(Value);
    CV->addWidget(Name);
    Cell->setVisible(false);
    fCells[Id] = Cell;
    fValues[Id] = Value;
  }
  V->addWidget(fLegend);
  fLegend->setVisible(false);
}

// Ids outside 1 to 6, including 0, give nullptr, because only slots 1 to 6 hold widgets.
QWidget* TSummaryChart::LegendCell(int Category) const {
  return Category >= 1 && Category <= 6 ? fCells[Category] : nullptr;
}

QLabel* TSummaryChart::LegendValue(int Category) const {
  return Category >= 1 && Category <= 6 ? fValues[Category] : nullptr;
}

void TSummaryChart::Clear() {
  fSeries->clear();
  // The legend of the last drawing goes too, so that a resize does not bring it back over an empty chart.
  fLegendOrder.clear();
  fLegend->setVisible(false);
}

// Shown counts only the entries with a positive value, yet every entry gets a slice. Example:
// values 10 and 0 give Shown = 1, so the single visible slice is bordered in its own colour.
// Values 10 and 5 give grey borders on both slices.
void TSummaryChart::SetSlices(const std::vector<TPieStatInfo>& Entries) {
  fSeries->clear();
  int Shown = 0;
  for (const TPieStatInfo& E : Entries) Shown += E.Value > 0 ? 1 : 0;
  for (const TPieStatInfo& E : Entries) {
    auto* S = new QPieSlice(E.Name, E.Value, fSeries);
    S->setColor(QColor::fromRgba(CategoryColor(E.id)));
    // A whole circle has no edges between slices: its border would draw a line from the centre to the top.
    S->setBorderColor(Shown > 1 ? QColor::fromRgba(0xFFA3A3A3) : S->color());
    S->setBorderWidth(1);
    S->setLabelVisible(false);
    // Each slice carries its category id under the dynamic property "Category".
    S->setProperty("Category", E.id);
    fSeries->append(S);
  }
}

void TSummaryChart::SetLegend(const std::vector<TPieStatInfo>& Entries) {
  // Every cell is hidden and taken out of the grid first, so a category missing from Entries does
  // not stay visible from an earlier call.
  for (int Id = 1; Id <= 6; ++Id) {
    fCells[Id]->setVisible(false);
    fCenteredGrid->removeWidget(fCells[Id]);
  }
  fLegendOrder.clear();
  for (const TPieStatInfo& E : Entries) {
    // Entries with an id outside 1 to 6 have no cell and are skipped, both here and in the order.
    if (E.id < 1 || E.id > 6) continue;
    fValues[E.id]->setText(FormatPercent(E.Value));
    fLegendOrder.push_back(E.id);
  }
  // A legend of no category would be an empty frame under an empty chart.
  fLegend->setVisible(!fLegendOrder.empty());
  layLegendResize();
}

void TSummaryChart::layLegendResize() {
  // fInResize blocks a nested call while the legend's visibility and sizes change. A hidden widget
  // is laid out by a later resize event instead.
  if (fInResize || isHidden() || fLegendOrder.empty()) return;
  fInResize = true;
  // The legend is shown first; L.Hidden may hide it again at the end.
  fLegend->setVisible(true);
  const int N = static_cast<int>(fLegendOrder.size());
  // The chart area is what is left above a legend of that height.
  const TLegendLayout L = LegendLayout(N, width(), height() - 0.0);
  for (int Id = 1; Id <= 6; ++Id) fCenteredGrid->removeWidget(fCells[Id]);
  // At least one column keeps the divisions below defined. Example: N = 5 and Columns = 3 place
  // the cells at (0,0), (0,1), (0,2), (1,0) and (1,1).
  const int Columns = std::max(1, L.Columns);
  for (int I = 0; I < N; ++I) {
    QWidget* Cell = fCells[fLegendOrder[static_cast<std::size_t>(I)]];
    fCenteredGrid->addWidget(Cell, I / Columns, I % Columns);
    Cell->setVisible(true);
  }
  fCentered->setFixedSize(static_cast<int>(L.CenteredWidth), static_cast<int>(L.CenteredHeight));
  fLegend->setFixedHeight(static_cast<int>(L.LegendHeight));
  if (L.Hidden) fLegend->setVisible(false);
  fInResize = false;
}

// The base class handles the resize first, then the legend is laid out again for the new size.
void TSummaryChart::resizeEvent(QResizeEvent* E) {
  QWidget::resizeEvent(E);
  layLegendResize();
}
