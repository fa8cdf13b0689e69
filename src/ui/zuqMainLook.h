#pragma once
// The main window's finished look: the guided tips (balloons 1 to 15 while tip mode is on) and the hover texts
// of the controls, the button widths and font sizes per language, and the step-3 layout that moves "Modify
// Selection" and "Export List" between the control block (wide) and the header (narrow) and hides the "Files
// Scanned" pair of the status bar when it is too narrow. The decisions are in zuqMainLookLogic.
#include <QObject>
#include <QPointF>
#include <QString>

#include "ui/zuqBalloonHint.h"

class QWidget;
class TfmMain;
class TMainPreview;
class TMainScan;

class TMainLook : public QObject {
  Q_OBJECT
 public:
  TMainLook(TfmMain* Main, TMainPreview* Preview);

  // Shows guided tip ATip at APoint of AControl (local coordinates) while tip mode is on and the control shows.
  void ShowTipBalloon(QWidget* AControl, QPointF APoint, TBalloonArrowType AArrow, int ATip);
  // The hover text at AControl and, when ASetStatus, the status text (AStatusText, or AText when empty).
  void ShowHoverText(QWidget* AControl, const QString& AText, bool ASetStatus, const QString& AStatusText = {});
  // Hides the balloon and, when no preview shows, asks for one again.
  void HideBalloonAndRefresh();
  // The tip shown last (0 for none) since the last hide; for tests.
  int ShownTip() const { return fShownTip; }

  // Widths and font sizes per language, and the wide or narrow step-3 layout for the window's current size.
  void ApplyLanguageLook();
  void ArrangeStep3Buttons();
  bool WideLayout() const { return fWide; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  TMainScan* Scan() const;
  void Enter(QWidget* W);
  void Leave(QWidget* W);
  void Watch(QWidget* W);
  void LayoutStatusBar();

  TfmMain* fMain;
  TMainPreview* fPreview;
  int fShownTip = 0;
  bool fWide = true;
  bool fArranging = false;
};
