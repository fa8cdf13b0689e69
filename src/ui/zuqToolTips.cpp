/*
 * One shared TfmToolTip is kept in gToolTip; the first ShowToolTip creates it and FreeToolTip
 * deletes it. ShowToolTip resets the tooltip, sizes it to the text, records the screen and the
 * target, and starts a 100 ms timer. On each TimerTimer tick while the cursor is over the target,
 * the tooltip moves to 10 pixels right of and below the cursor and counts the tick. It shows from
 * the third tick and stops after 101. The cursor position comes from gCursorSource when that is
 * set, else from QCursor::pos.
 */
#include "ui/zuqToolTips.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cmath>

#include "ui/zuqCustomFonts.h"

namespace {

// QPointer turns null if the window is deleted elsewhere, so the next ShowToolTip creates a new
// one.
QPointer<TfmToolTip> gToolTip;
std::function<QPoint()> gCursorSource;
// Set while FreeToolTip deletes the window, so a nested FreeToolTip returns at once.
bool gFreeing = false;

QPoint CursorPos() { return gCursorSource ? gCursorSource() : QCursor::pos(); }

}  // namespace

TfmToolTip::TfmToolTip(QWidget* Parent)
    : QWidget(Parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("TfmToolTip"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // ShowToolTip resizes the window to its text before each use.
  resize(600, 24);
  lToolTip = new QLabel(this);
  lToolTip->setObjectName(QStringLiteral("lToolTip"));
  lToolTip->setProperty("zuqNoTranslate", true);
  lToolTip->setTextFormat(Qt::PlainText);  // paths and file names are shown as they are
  lToolTip->setWordWrap(false);
  lToolTip->setFont(ZuqFont(QStringLiteral("Segoe UI"), 12));
  lToolTip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette P = lToolTip->palette();
  P.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
  lToolTip->setPalette(P);
  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(100);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(CursorPos()); });
}

void TfmToolTip::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.fillRect(rect(), QColor::fromRgba(0xFFFEFFCC));
  P.setPen(QColor::fromRgba(0xFF888888));
  P.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TfmToolTip::TimerTimer(const QPoint& Cursor) {
  // The timer stops for good once the target control or its window is gone.
  if (!TargetControl || !TargetForm) {
    Timer->stop();
    return;
  }
  const QPoint Local = TargetControl->mapFromGlobal(Cursor);
  if (TargetControl->isVisible() && TargetControl->rect().contains(Local)) {
    QPoint Pos = Cursor + QPoint(10, 10);
    // Kept on the screen it was asked on: it ends at that screen's right and bottom edges.
    if (FScreenRect.contains(Cursor)) {
      if (FScreenRect.right() + 1 < Pos.x() + width()) Pos.setX(FScreenRect.right() + 1 - width());
      if (FScreenRect.bottom() + 1 < Pos.y() + height()) Pos.setY(FScreenRect.bottom() + 1 - height());
    }
    move(Pos);
    ++FCounter;
    if (FCounter > 2 && !isVisible()) show();
  } else {
    // Leaving the target hides the tooltip and restarts the count, so it needs three more ticks
    // over the target to reappear.
    hide();
    FCounter = 0;
  }
  if (FCounter >= 101) {
    hide();
    Timer->stop();
  }
}

void ShowToolTip(QWidget* AControl, const QString& AText) {
  if (!AControl) return;
  try {
    if (!gToolTip) gToolTip = new TfmToolTip();
    TfmToolTip* T = gToolTip;
    T->Timer->stop();
    T->hide();
    // The leading space pads the text. The width is the text's advance plus 5 and 6 pixels; for
    // example, an advance of 100.4 gives 111. The label starts at x 3.
    T->lToolTip->setText(QStringLiteral(" ") + AText);
    const QPoint Mouse = CursorPos();
    QScreen* Sc = QGuiApplication::screenAt(Mouse);
    // When no screen lies under the cursor, the control's screen is used; if that is also missing,
    // the rectangle is empty.
    if (!Sc) Sc = AControl->screen();
    T->FScreenRect = Sc ? Sc->geometry() : QRect();
    const qreal W = QFontMetricsF(T->lToolTip->font()).horizontalAdvance(T->lToolTip->text());
    T->resize(static_cast<int>(std::lround(W)) + 5 + 6, 20);
    T->lToolTip->setGeometry(3, 0, T->width() - 3, 20);
    T->TargetControl = AControl;
    QWidget* Win = AControl->window();
    // A control that is itself a top-level window leaves TargetForm null.
    T->TargetForm = Win != AControl ? Win : nullptr;
    T->FCounter = 0;
    T->FMousePoint = Mouse;
    T->Timer->start();
  } catch (...) {
  }
}

void FreeToolTip() {
  // Nothing happens when no tooltip exists or the application is closing down. gToolTip is cleared
  // before the delete, so CurrentToolTip returns null from then on.
  if (gFreeing || !gToolTip || QCoreApplication::closingDown()) return;
  gFreeing = true;
  TfmToolTip* T = gToolTip;
  gToolTip = nullptr;
  try {
    delete T;
  } catch (...) {
  }
  gFreeing = false;
}

TfmToolTip* CurrentToolTip() { return gToolTip; }

void SetToolTipCursorSource(std::function<QPoint()> Source) { gCursorSource = std::move(Source); }
