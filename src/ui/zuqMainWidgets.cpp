#include "ui/zuqMainWidgets.h"

#include <QLayout>

namespace MainWidgets {

QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& Text) {
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(QLatin1String(Name));
  L->setTextFormat(Qt::PlainText);
  return L;
}

QSize TLayoutButton::sizeHint() const {
  const QSize S = layout() ? layout()->sizeHint() : QPushButton::sizeHint();
  return S.expandedTo(minimumSize());
}

}  // namespace MainWidgets
