/*
 * Keeps one please-wait window for the whole program. ExecuteWaitProgress creates it on first use
 * and pushes a status text onto the shared gStack; CloseWaitProgress pops one text and deletes the
 * window when gStack.Pop returns true. UpdateStatus copies gStack's StatusText into the label
 * after each change. TAniIndicator animates with a timer that runs only while the indicator is
 * shown.
 */
#include "ui/dialogs/zuqWaitProgress.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/zuqControlUtils.h"
#include "ui/zuqMainScanLogic.h"

namespace {
// The shared window and its stack of status texts: one for the whole program.
QPointer<TfmWaitProgress> gInstance;
// Lives outside the window, so the stack of texts keeps its levels across the window being deleted
// and recreated.
MainScanLogic::TWaitProgressStack gStack;
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Busy indicator

TAniIndicator::TAniIndicator(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("AniIndicator1"));
  setAttribute(Qt::WA_TranslucentBackground);
  fTimer = new QTimer(this);
  // 40 ms per tick and 12 degrees per tick give 30 ticks, or 1.2 s, per full turn.
  fTimer->setInterval(40);
  connect(fTimer, &QTimer::timeout, this, [this] {
    fAngle = (fAngle + 12) % 360;
    update();
  });
}

void TAniIndicator::showEvent(QShowEvent* E) {
  QWidget::showEvent(E);
  // The timer runs only while the indicator is shown, so a hidden window causes no repaints.
  fTimer->start();
}

void TAniIndicator::hideEvent(QHideEvent* E) {
  fTimer->stop();
  QWidget::hideEvent(E);
}

void TAniIndicator::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  // The card is the largest centred square inset by 18 px on each side. For 187×161: Side 161, so
  // the card is at (31, 18) and is 125 px across.
  const int Side = std::min(width(), height());
  const QRectF Card((width() - Side) / 2.0 + 18, (height() - Side) / 2.0 + 18, Side - 36, Side - 36);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(255, 255, 255, 235));
  P.drawRoundedRect(Card, 14, 14);
  // Twelve spokes, the leading one darkest.
  const QPointF C = Card.center();
  // Spokes run from 16% to 30% of the card width; a 125 px card gives 20 to 37.5 px from the
  // centre.
  const double Outer = Card.width() * 0.30;
  const double Inner = Card.width() * 0.16;
  for (int I = 0; I < 12; ++I) {
    P.save();
    P.translate(C);
    P.rotate(fAngle + I * 30);
    QColor Col = QColor::fromRgba(0xFF00B5FF);
    // Alpha rises from 0.15 at I=0 to 1.0 at I=11.
    Col.setAlphaF(0.15 + 0.85 * I / 11.0);
    P.setPen(QPen(Col, 5, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(0, -Inner), QPointF(0, -Outer));
    P.restore();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Window

TfmWaitProgress::TfmWaitProgress()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("TfmWaitProgress"));
  setAttribute(Qt::WA_TranslucentBackground);
  // The window appears without taking focus from the window that is doing the work.
  setAttribute(Qt::WA_ShowWithoutActivating);
  layProgressWait = new QWidget(this);
  layProgressWait->setObjectName(QStringLiteral("layProgressWait"));
  layProgressWait->setGeometry(0, 0, 207, 191);
  layAniIndicator = new QWidget(layProgressWait);
  layAniIndicator->setObjectName(QStringLiteral("layAniIndicator"));
  layAniIndicator->setGeometry(10, 15, 187, 161);
  AniIndicator1 = new TAniIndicator(layAniIndicator);
  AniIndicator1->setGeometry(0, 0, 187, 161);
  lbStatProgress = new QLabel(QStringLiteral("Please wait ..."), layAniIndicator);
  lbStatProgress->setObjectName(QStringLiteral("lbStatProgress"));
  lbStatProgress->setGeometry(0, 120, 187, 41);
  lbStatProgress->setAlignment(Qt::AlignCenter);
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(14);
  lbStatProgress->setFont(F);
  lbStatProgress->setVisible(false);
  Rectangle1 = new QWidget(this);
  Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
  auto* V = new QVBoxLayout(Rectangle1);
  V->setContentsMargins(10, 0, 10, 10);
  lbStatus = new QLabel(Rectangle1);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setTextFormat(Qt::PlainText);
  V->addWidget(lbStatus);
  Rectangle1->setGeometry(0, 151, 207, 40);
  Rectangle1->setVisible(false);
  FormCreate();
}

void TfmWaitProgress::FormCreate() {
  // The window takes the size of layProgressWait, 207×191.
  resize(qRound(static_cast<double>(layProgressWait->width())), qRound(static_cast<double>(layProgressWait->height())));
  AlignCenter(this, ZuqMainWindow());
}

TfmWaitProgress* TfmWaitProgress::Instance() { return gInstance.data(); }

int TfmWaitProgress::LevelCount() { return gStack.Count(); }

void TfmWaitProgress::ExecuteWaitProgress(const QString& Text) {
  // The QPointer turns null when the window is deleted, so a later call builds a new one.
  if (!gInstance) gInstance = new TfmWaitProgress();
  // setWindowFlag can hide a window that is already shown, which is why show() follows it.
  gInstance->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // The push comes before UpdateStatus so that the new text is taken into account.
  gStack.Push(Text);
  gInstance->show();
  gInstance->UpdateStatus();
}

void TfmWaitProgress::CloseWaitProgress() {
  if (gStack.Pop()) {
    if (TfmWaitProgress* W = gInstance.data()) {
      // The pointer is cleared before the delete, so Instance() returns nullptr while the window
      // is being destroyed.
      gInstance = nullptr;
      delete W;
    }
    if (QWidget* Main = ZuqMainWindow()) Main->activateWindow();
  }
  // After a pop that leaves the window open, the label is refreshed from the remaining texts.
  if (gInstance) gInstance->UpdateStatus();
}

void TfmWaitProgress::ClearProgress() {
  gStack.Clear();
  // CloseWaitProgress runs on the emptied stack, and its Pop result decides whether the window is
  // freed.
  CloseWaitProgress();
}

void TfmWaitProgress::UpdateStatus() {
  lbStatus->setVisible(false);
  const QString S = gStack.StatusText();
  lbStatus->setText(S);
  // An empty status text hides the label.
  lbStatus->setVisible(!S.isEmpty());
}
