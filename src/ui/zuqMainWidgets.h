#pragma once
// Builders the main window's parts share: named labels, buttons whose face is a row of labels, and plain named
// widgets with a box layout, made the same way wherever the window builds them.
#include <QLabel>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QWidget>

namespace MainWidgets {

// A plain-text label named Name (file names never render as markup).
QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& Text = QString());

// A one-line label whose font shrinks until the text fits its room (down to a readable least size), for a word
// that must show whole in a fixed place, whatever the language makes of it.
class TShrinkLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
  // The pixel size the text is drawn at in the present room.
  int FittedPixelSize() const;

 protected:
  void paintEvent(QPaintEvent* Event) override;
};

// A button whose face is a row of labels inside it: it is as large as that row, so a translated caption fits.
class TLayoutButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // A button reached with the keyboard shows a ring inside its edge: its picture style draws no focus frame.
  void paintEvent(QPaintEvent* E) override;
};

// A plain widget named Name under Parent, stored in AWidget, with a box layout of kind TBox without margins
// (Spacing when not negative); returns the layout.
template <typename TBox>
TBox* NewBox(QWidget*& AWidget, QWidget* Parent, const char* Name, int Spacing = -1) {
  AWidget = new QWidget(Parent);
  AWidget->setObjectName(QLatin1String(Name));
  auto* Box = new TBox(AWidget);
  Box->setContentsMargins(0, 0, 0, 0);
  if (Spacing >= 0) Box->setSpacing(Spacing);
  return Box;
}

}  // namespace MainWidgets
