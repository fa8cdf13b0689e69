#pragma once
// The hover tooltip: one small pale-yellow window that follows the mouse over a control, appears from the third
// 100 ms tick over it and goes away for good after about ten seconds.
//
// How windows use it: call ShowToolTip(control, TranslateText("...")) on mouse enter (TZuqForm::SetHoverHelp
// does this for you) and FreeToolTip() when the window closes. The text is plain text.
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class QTimer;

class TfmToolTip : public QWidget {
  Q_OBJECT
 public:
  explicit TfmToolTip(QWidget* Parent = nullptr);

  QLabel* lToolTip = nullptr;
  QTimer* Timer = nullptr;
  unsigned FCounter = 0;
  QPoint FMousePoint;
  QRect FScreenRect;  // the screen the tooltip was requested on
  QPointer<QWidget> TargetControl;
  QPointer<QWidget> TargetForm;

  // One tick of the 100 ms timer, with the mouse at Cursor (global coordinates).
  void TimerTimer(const QPoint& Cursor);

 protected:
  void paintEvent(QPaintEvent* E) override;
};

// Nothing for a null control; exceptions are swallowed.
void ShowToolTip(QWidget* AControl, const QString& AText);
void FreeToolTip();
// The shared tooltip window, nullptr when none exists (tests).
TfmToolTip* CurrentToolTip();
// The mouse position the tooltip timer reads; tests replace it (an empty function restores QCursor::pos).
void SetToolTipCursorSource(std::function<QPoint()> Source);
