/*
 * Builds the main window's shared small widgets: a named plain-text label, a label that shrinks
 * its font until one line fits its width, and a button sized by its inner layout that draws its
 * own keyboard focus ring.
 */
#include "ui/zuqMainWidgets.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <QLayout>
#include <QPainter>
#include <QStyle>

namespace MainWidgets {

QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& Text) {
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(QLatin1String(Name));
  L->setTextFormat(Qt::PlainText);
  return L;
}

// Steps down one pixel at a time from the set pixel size, or from the size a point font resolves
// to, until the text fits the contents width. It stops at 9 even if the text still overflows: 14
// px text that fits at 11 px returns 11.
int TShrinkLabel::FittedPixelSize() const {
  QFont F = font();
  int Px = F.pixelSize() > 0 ? F.pixelSize() : QFontInfo(F).pixelSize();
  const int Room = contentsRect().width();
  while (Px > 9) {
    F.setPixelSize(Px);
    if (QFontMetrics(F).horizontalAdvance(text()) <= Room) break;
    --Px;
  }
  return Px;
}

void TShrinkLabel::paintEvent(QPaintEvent* Event) {
  const int Px = FittedPixelSize();
  if (Px == font().pixelSize()) {
    QLabel::paintEvent(Event);
    return;
  }
  QPainter P(this);
  QFont F = font();
  F.setPixelSize(Px);
  P.setFont(F);
  style()->drawItemText(&P, contentsRect(), int(alignment()), palette(), isEnabled(), text(), foregroundRole());
}

QSize TLayoutButton::sizeHint() const {
  const QSize S = layout() ? layout()->sizeHint() : QPushButton::sizeHint();
  return S.expandedTo(minimumSize());
}

void TLayoutButton::paintEvent(QPaintEvent* E) {
  QPushButton::paintEvent(E);
  // The ring shows only while focused and only after the window has seen keyboard focus movement,
  // so a mouse click draws none.
  if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QPen(QColor::fromRgba(0xFFFFB435), 2, Qt::DashLine));
  P.setBrush(Qt::NoBrush);
  P.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -1), 6, 6);
}

}  // namespace MainWidgets
