#pragma once
// The summary chart of step 3: a pie of the listed items by file category (one slice per category with items,
// largest first) and under it a legend of the categories shown with their percentages. The figures come from
// MainScanLogic::PieEntries / LegendEntries; this widget only draws them.
//
// Object names as the main window's tests find them: the chart area "layChart", the chart "StatsChart", the
// series "Series1", the legend "layLegend" with its grid "layLegCentered" and the six cells "layLegArchive" ...
// "layLegOther", whose value labels are "lbLegArhiveVal" ... "lbLegOtherValue".
#include <QWidget>

#include <vector>

#include "ui/zuqMainScanLogic.h"

class QChart;
class QChartView;
class QGridLayout;
class QLabel;
class QPieSeries;

class TSummaryChart : public QWidget {
  Q_OBJECT
 public:
  explicit TSummaryChart(QWidget* Parent = nullptr);

  // Empties the pie and hides the legend.
  void Clear();
  // One slice per entry, in the order given (largest first), coloured by category.
  void SetSlices(const std::vector<MainScanLogic::TPieStatInfo>& Entries);
  // The legend cells of the entries, in their order; shows the legend and lays it out.
  void SetLegend(const std::vector<MainScanLogic::TPieStatInfo>& Entries);
  // Lays the legend out for the current width: one row, or as many rows as needed; hidden when the chart area
  // is not higher than the legend would be.
  void layLegendResize();

  QPieSeries* Series1() const { return fSeries; }
  QChartView* StatsChart() const { return fView; }
  QWidget* layLegend() const { return fLegend; }
  QWidget* LegendCell(int Category) const;
  QLabel* LegendValue(int Category) const;
  // The categories whose cells are in the legend, in their order.
  std::vector<int> LegendOrder() const { return fLegendOrder; }

 protected:
  void resizeEvent(QResizeEvent* E) override;

 private:
  QChart* fChart = nullptr;
  QChartView* fView = nullptr;
  QPieSeries* fSeries = nullptr;
  QWidget* fLegend = nullptr;
  QWidget* fRectangle6 = nullptr;
  QWidget* fCentered = nullptr;
  QGridLayout* fCenteredGrid = nullptr;
  QWidget* fCells[7] = {};
  QLabel* fValues[7] = {};
  std::vector<int> fLegendOrder;
  bool fInResize = false;
};
