#include "ui/zuqMainWidgets.h"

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

void TElidedLabel::paintEvent(QPaintEvent* Event) {
  const QRect Room = contentsRect();
  if (fontMetrics().horizontalAdvance(text()) <= Room.width()) {
    QLabel::paintEvent(Event);
    return;
  }
  QPainter P(this);
  const QString Shown = fontMetrics().elidedText(text(), Qt::ElideRight, Room.width());
  style()->drawItemText(&P, Room, int(alignment()), palette(), isEnabled(), Shown, foregroundRole());
}

QSize TLayoutButton::sizeHint() const {
  const QSize S = layout() ? layout()->sizeHint() : QPushButton::sizeHint();
  return S.expandedTo(minimumSize());
}

}  // namespace MainWidgets
