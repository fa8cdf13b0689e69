/*
 * Keeps one balloon hint for the program in gBalloon. PrepareBalloon replaces the balloon when the
 * target changes and sets how the arrow is chosen. ShowBalloon makes the balloon a child of the
 * target's window and installs either the default title and body or a caller's widget as content.
 * Relayout then sizes it, and SetArrowDest places it so the arrow's tip lands on the given point.
 * The widget is ArrowSize taller than the bubble, with the arrow strip above or below the bubble.
 * HideBalloon gives borrowed content back to its old parent and resets the balloon's settings.
 */
#include "ui/zuqBalloonHint.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>
#include <utility>

#include "ui/zuqCustomFonts.h"
#include "ui/zuqUtilsGui.h"

namespace {

// A QPointer, so it reads null once the widget has been destroyed.
QPointer<TfmBalloonHint> gBalloon;
// Called only by mouseReleaseEvent and CloseBalloonByUser; a timer hide or HideBalloonHint never
// runs it.
std::function<void()> gClosedByUser;

// Width of the default content. ApplyBodyHeight keeps its height at MinBaseHeight or more.
constexpr int BaseWidth = 425;
constexpr int MinBaseHeight = 137;
constexpr int BodyMargin = 3;  // layBodyTitle's margins on every side
// Left strip of the default content for the question or warning picture; the title and body start
// to its right.
constexpr int IconColumn = 114;
constexpr int TitleLeft = 5, TitleTop = 25, TitleRight = 20, TitleBottom = 15;
constexpr int BodyLeft = 5, BodyRight = 20;
const QString BalloonFamily = QStringLiteral("HelveticaNeueLT Com 65 Md");

QColor TopColor() { return QColor::fromRgba(0xFFFFB435); }
QColor BottomColor() { return QColor::fromRgba(0xFFFF9423); }

// Top puts the arrow above the bubble. Left puts the tip at the left end of the triangle.
bool IsTop(TBalloonArrowType T) { return T == atLeftTop || T == atRightTop; }
bool IsLeft(TBalloonArrowType T) { return T == atLeftTop || T == atLeftBottom; }

// The balloon's pictures, drawn for the program: a question mark and a warning sign, white on the orange.
QPixmap BalloonPicture(bool Question) {
  // Drawn at the screen's pixel ratio so the 64-pixel picture stays sharp; the ratio is 1 when no
  // application object exists.
  const qreal Dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  const int S = 64;
  QPixmap Pm(static_cast<int>(S * Dpr), static_cast<int>(S * Dpr));
  Pm.setDevicePixelRatio(Dpr);
  Pm.fill(Qt::transparent);
  QPainter P(&Pm);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QPen(Qt::white, 4));
  P.setBrush(Qt::NoBrush);
  QFont F = ZuqFont(QStringLiteral("Helvetica"), 38, true);
  P.setFont(F);
  if (Question) {
    P.drawEllipse(QRectF(4, 4, 56, 56));
    P.setPen(Qt::white);
    P.drawText(QRectF(0, 2, S, S), Qt::AlignCenter, QStringLiteral("?"));
  } else {
    QPainterPath Tri;
    Tri.moveTo(32, 5);
    Tri.lineTo(60, 56);
    Tri.lineTo(4, 56);
    Tri.closeSubpath();
    P.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.drawPath(Tri);
    P.setPen(Qt::white);
    P.drawText(QRectF(0, 14, S, 44), Qt::AlignCenter, QStringLiteral("!"));
  }
  return Pm;
}

QLabel* MakeLabel(QWidget* Parent, const char* Name, int PixelSize) {
  auto* L = new QLabel(Parent);
  L->setObjectName(QLatin1String(Name));
  L->setProperty("zuqNoTranslate", true);  // callers pass translated texts
  L->setTextFormat(Qt::PlainText);
  L->setFont(ZuqFont(BalloonFamily, PixelSize, true));
  QPalette Pal = L->palette();
  Pal.setColor(QPalette::WindowText, Qt::white);
  L->setPalette(Pal);
  // The labels let the mouse through to the balloon, so its press, move and close-mark handling
  // cover the whole bubble.
  L->setAttribute(Qt::WA_TransparentForMouseEvents);
  return L;
}

}  // namespace

// Starts hidden and without a parent. ShowBalloon reparents it into the target window, and
// HideBalloon makes it top-level again.
TfmBalloonHint::TfmBalloonHint() : QWidget(nullptr) {
  setObjectName(QStringLiteral("layBalloon"));
  // Only the painted bubble, arrow and cross show; the corners and the area beside the arrow stay
  // see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  hide();

  fBody = new QWidget(this);
  fBody->setObjectName(QStringLiteral("layBodyTitle"));
  fBody->setMouseTracking(true);
  // The content area also lets the mouse through, so clicks on it reach mousePressEvent, which
  // swallows them.
  fBody->setAttribute(Qt::WA_TransparentForMouseEvents);

  layBaseBalloon = new QWidget(fBody);
  layBaseBalloon->setObjectName(QStringLiteral("layBaseBalloon"));
  layBaseBalloon->resize(BaseWidth, MinBaseHeight);
  imgBallQuest = new QLabel(layBaseBalloon);
  imgBallQuest->setObjectName(QStringLiteral("imgBallQuest"));
  imgBallQuest->setPixmap(BalloonPicture(true));
  imgBalloonWarn = new QLabel(layBaseBalloon);
  imgBalloonWarn->setObjectName(QStringLiteral("imgBalloonWarn"));
  imgBalloonWarn->setPixmap(BalloonPicture(false));
  // Both pictures share one spot, centred in the icon column: (114 - 64) / 2 = 25 pixels from the
  // left and 29 from the top. SetBalloonType shows just one of them.
  for (QLabel* I : {imgBallQuest, imgBalloonWarn}) I->setGeometry((IconColumn - 64) / 2, TitleTop + 4, 64, 64);
  lbTitleBalloon = MakeLabel(layBaseBalloon, "lbTitleBalloon", 15);
  lbBodyBalloon = MakeLabel(layBaseBalloon, "lbBodyBalloon", 13);
  lbBodyBalloon->setWordWrap(true);
  lbBodyBalloon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Single-shot timer. ShowBalloon replaces this 3000 ms with the caller's pause, and it does not
  // start the timer when that pause is 0.
  timerHideBallon = new QTimer(this);
  timerHideBallon->setObjectName(QStringLiteral("timerHideBallon"));
  timerHideBallon->setSingleShot(true);
  timerHideBallon->setInterval(3000);
  connect(timerHideBallon, &QTimer::timeout, this, &TfmBalloonHint::HideBalloon);

  // The empty texts size the default content through ApplyBodyHeight before the first Relayout.
  SetBalloonType(btInfo);
  SetBalloonTitle(QString());
  SetBalloonBody(QString());
  Relayout();
}

TfmBalloonHint::~TfmBalloonHint() {
  // The caller's own content goes back to where it came from.
  if (fLayInfo && fLayInfo != layBaseBalloon) {
    fLayInfo->hide();
    fLayInfo->setParent(fLayInfoOldParent);
    fLayInfo->setGeometry(fLayInfoOldGeometry);
  }
}

// With no control attached, the window is compared; with neither attached, any non-null AControl
// counts as a change.
bool TfmBalloonHint::isChangeControl(QObject* AControl) const {
  QObject* Current = fControlObj ? static_cast<QObject*>(fControlObj.data()) : fFormDest.data();
  return AControl != Current;
}

// A window becomes the destination itself. Any other widget becomes the control, and its top-level
// window the destination, so ShowBalloon can map the point from the control into that window.
bool TfmBalloonHint::Attach(QWidget* Target) {
  if (!Target) return false;
  if (Target->isWindow()) {
    fFormDest = Target;
    fControlObj = nullptr;
  } else {
    fControlObj = Target;
    fFormDest = Target->window();
  }
  return true;
}

// Content plus BodyMargin on both sides, without the arrow strip: the default 137 gives 143.
qreal TfmBalloonHint::BubbleHeight() const {
  const QWidget* Content = fLayInfo ? fLayInfo.data() : layBaseBalloon;
  return Content->height() + 2 * BodyMargin;
}

// While shown, the balloon is a child of fFormDest, so pos() and this rectangle are in that
// window's coordinates.
QRectF TfmBalloonHint::BubbleRect() const {
  const qreal W = width();
  const qreal H = BubbleHeight();
  const qreal Y = IsTop(fActiveArrow) ? ArrowSize : 0;
  return QRectF(pos().x(), pos().y() + Y, W, H);
}

// The tip sits at fArrowX for left arrows and at fArrowX + ArrowSize for right ones, ArrowSize
// beyond the bubble's top or bottom. This matches the triangle paintEvent draws.
QPointF TfmBalloonHint::ArrowTip() const {
  const QRectF B = BubbleRect();
  const qreal X = B.x() + fArrowX + (IsLeft(fActiveArrow) ? 0 : ArrowSize);
  const qreal Y = IsTop(fActiveArrow) ? B.top() - ArrowSize : B.bottom() + ArrowSize;
  return QPointF(X, Y);
}

// A 15-pixel square 5 pixels inside the content area's top-right corner, moved down by the arrow
// strip when the arrow is on top. The mouse handlers widen it by 3 pixels on every side.
QRectF TfmBalloonHint::CloseRect() const {
  const qreal Y = IsTop(fActiveArrow) ? ArrowSize : 0;
  return QRectF(width() - BodyMargin - 5 - 15, Y + BodyMargin + 5, 15, 15);
}

// With atAuto, the arrow shown stays as it was. Relayout then puts the content under or over the
// arrow strip.
void TfmBalloonHint::SetArrowType(TBalloonArrowType Value) {
  fArrowType = Value;
  if (Value != atAuto) fActiveArrow = Value;
  Relayout();
}

// Left and right keep the arrow one padding (20) from the bubble's edge, and centre puts its
// middle at half the width. At the default width of 431: centre gives 431 / 2 - 24 = 191.5, and
// right gives 431 - 20 - 48 = 363.
void TfmBalloonHint::SetArrowAllign(TArrowAlign Value) {
  fArrowAlign = Value;
  const qreal W = width();
  switch (Value) {
    case alLeft: fArrowX = fArrPaddingLeft; break;
    case alCenter: fArrowX = W / 2 - ArrowSize / 2.0; break;
    case alRight: fArrowX = W - fArrPaddingRigth - ArrowSize; break;
  }
  update();
}

// Value is in the window's coordinates. The method picks the arrow when it is automatic, aligns
// it, and then moves the widget so the tip lies on Value.
void TfmBalloonHint::SetArrowDest(QPointF Value) {
  fArrowDest = Value;
  const qreal X = Value.x(), Y = Value.y();
  const qreal W = width();
  const qreal H = BubbleHeight();
  // With no window, both tests stay true, so an automatic arrow becomes atLeftTop.
  bool LeftHalf = true, RoomBelow = true;
  if (fFormDest) {
    LeftHalf = fFormDest->width() / 2.0 > X;
    RoomBelow = fFormDest->height() - (H + ArrowSize) > Y;
  }
  // Example: in an 800 by 600 window with a 143-pixel bubble, the point (100, 500) is in the left
  // half. The test 600 - (143 + 48) = 409 > 500 fails, so atRightBottom is chosen and the bubble
  // goes above the point.
  if (fAutoArrowType) {
    if (LeftHalf && RoomBelow) SetArrowType(atLeftTop);
    else if (LeftHalf) SetArrowType(atRightBottom);
    else if (!RoomBelow) SetArrowType(atLeftBottom);
    else SetArrowType(atRightTop);
  }
  const qreal WinW = fFormDest ? fFormDest->width() : 0;
  qreal XOff = 0, YOff = 0;
  // Right arrows add ArrowSize because their tip is the triangle's right end. Bottom arrows lift
  // the bubble by its height plus the arrow. Centre alignment is kept only while half the bubble
  // fits between the point and that window edge.
  switch (fActiveArrow) {
    case atLeftTop:
      YOff = ArrowSize;
      SetArrowAllign(X - W / 2 > 0 ? alCenter : alLeft);
      break;
    case atRightTop:
      XOff = ArrowSize;
      YOff = ArrowSize;
      SetArrowAllign(WinW > X + W / 2 ? alCenter : alRight);
      break;
    case atLeftBottom:
      YOff = -(ArrowSize + H);
      SetArrowAllign(X - W / 2 > 0 ? alCenter : alLeft);
      break;
    case atRightBottom:
      XOff = ArrowSize;
      YOff = -(ArrowSize + H);
      SetArrowAllign(WinW > X + W / 2 ? alCenter : alRight);
      break;
    case atAuto: break;
  }
  // The tip of the visible arrow lies on the point: the bubble below it for the top arrows, above for the
  // bottom ones. The widget also holds the arrow, above or below the bubble.
  const qreal BubbleTop = Y + YOff;
  const qreal Top = IsTop(fActiveArrow) ? BubbleTop - ArrowSize : BubbleTop;
  // Example: atLeftTop at (300, 100) with width 431 is centred, so fArrowX is 191.5. The widget
  // moves to x 300 - 191.5 = 108.5, rounded to 109, and y 100 + 48 - 48 = 100. Its top-left tip
  // then sits at about 300.
  move(static_cast<int>(std::lround(X - fArrowX - XOff)), static_cast<int>(std::lround(Top)));
}

// The title is stored as given and shown in upper case; an empty title hides the label. The
// content height is then recomputed.
void TfmBalloonHint::SetBalloonTitle(const QString& Value) {
  fBalloonTitle = Value;
  lbTitleBalloon->setText(Value.toUpper());
  lbTitleBalloon->setVisible(!Value.isEmpty());
  ApplyBodyHeight();
}

void TfmBalloonHint::SetBalloonBody(const QString& Value) {
  fBalloonBody = Value;
  lbBodyBalloon->setText(Value);
  lbBodyBalloon->setVisible(!Value.isEmpty());
  ApplyBodyHeight();
}

// Only btConfirmation shows the question mark; info, warning and error all show the warning sign.
void TfmBalloonHint::SetBalloonType(TBalloonType Value) {
  fBalloonType = Value;
  imgBallQuest->setVisible(Value == btConfirmation);
  imgBalloonWarn->setVisible(Value != btConfirmation);
}

// Divides the text's width by the body label's 425 - 114 - 5 - 20 = 286 pixels, then rounds what
// is left over. A ratio of 2.3 counts 3 lines, 2.6 counts 4, an exact 2.0 counts 2, and an empty
// text counts 0.
int TfmBalloonHint::BodyLineCount(const QString& Text) const {
  const qreal LabelWidth = BaseWidth - IconColumn - BodyLeft - BodyRight;
  const qreal Ratio = GetTextWidth(lbBodyBalloon->font(), Text) / LabelWidth;
  const qreal Whole = std::floor(Ratio);
  const qreal Fraction = Ratio - Whole;
  if (Fraction == 0) return static_cast<int>(Whole);
  // A last line more than half full counts as two.
  return static_cast<int>(Whole) + 1 + static_cast<int>(std::lrint(Fraction));
}

// The default content's height follows the body text: title, the counted lines and the margins, at least 137.
void TfmBalloonHint::ApplyBodyHeight() {
  // One line height, measured on the body's first line (or on "X" for an empty body), is used for
  // every counted line.
  const qreal LineHeight = GetTextHeight(lbBodyBalloon->font(), fBalloonBody.isEmpty() ? QStringLiteral("X") : fBalloonBody.section(QLatin1Char('\n'), 0, 0));
  int Lines = 0;
  // Each part between "\n" counts at least one line, so blank lines still take room. An empty body
  // splits into one empty part that would count 1, so the next line sets the count back to 0.
  for (const QString& Part : fBalloonBody.split(QLatin1Char('\n'))) Lines += std::max(1, BodyLineCount(Part));
  if (fBalloonBody.isEmpty()) Lines = 0;
  const qreal TitleHeight = GetTextHeight(lbTitleBalloon->font(), QStringLiteral("X"));
  const qreal TitleFull = TitleHeight + TitleTop + TitleBottom;
  // Example: a title 18 pixels high and three 16-pixel lines give 18 + 25 + 15 + 48 + 25 + 3 =
  // 134, so the height becomes the 137 minimum.
  const qreal H = TitleFull + LineHeight * Lines + TitleTop + BodyMargin;
  layBaseBalloon->resize(BaseWidth, static_cast<int>(std::ceil(std::max<qreal>(H, MinBaseHeight))));
  // Parts of the default content.
  const int TextLeft = IconColumn + TitleLeft;
  const int TextWidth = BaseWidth - IconColumn - TitleLeft - TitleRight;
  lbTitleBalloon->setGeometry(TextLeft, TitleTop, TextWidth, static_cast<int>(std::ceil(TitleHeight)));
  // The body starts below the whole title block when there is a title, else at the title's own
  // top.
  const int BodyTop = lbTitleBalloon->isVisible() || !fBalloonTitle.isEmpty()
                          ? static_cast<int>(std::ceil(TitleFull))
                          : TitleTop;
  lbBodyBalloon->setGeometry(IconColumn + BodyLeft, BodyTop, BaseWidth - IconColumn - BodyLeft - BodyRight,
                             layBaseBalloon->height() - BodyTop - BodyMargin);
  // The balloon is resized only when the default content is in use; a caller's content keeps the
  // size the caller gave it.
  if (!fLayInfo || fLayInfo == layBaseBalloon) Relayout();
}

// The widget's size is the content plus BodyMargin all round, plus the arrow strip. The content
// sits under the strip for top arrows and at the top otherwise. A change of size reaches
// resizeEvent, which realigns the arrow.
void TfmBalloonHint::Relayout() {
  QWidget* Content = fLayInfo ? fLayInfo.data() : layBaseBalloon;
  const int W = Content->width() + 2 * BodyMargin;
  const int H = Content->height() + 2 * BodyMargin;
  const int Y = IsTop(fActiveArrow) ? ArrowSize : 0;
  resize(W, H + ArrowSize);
  fBody->setGeometry(BodyMargin, Y + BodyMargin, Content->width(), Content->height());
  update();
}

// The arrow's X depends on the width, so each resize applies the current alignment again.
void TfmBalloonHint::resizeEvent(QResizeEvent* E) {
  QWidget::resizeEvent(E);
  SetArrowAllign(fArrowAlign);
}

void TfmBalloonHint::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const qreal Top = IsTop(fActiveArrow) ? ArrowSize : 0;
  const QRectF Bubble(0, Top, width(), BubbleHeight());
  QLinearGradient G(Bubble.topLeft(), Bubble.bottomLeft());
  G.setColorAt(0, TopColor());
  G.setColorAt(1, BottomColor());
  P.setPen(Qt::NoPen);
  P.setBrush(G);
  P.drawRoundedRect(Bubble, 7, 7);
  // The arrow: a right triangle whose tip is the corner named by its type.
  QPainterPath A;
  // L and R are the arrow's ends, ArrowSize apart. The tip is above or below L for left arrows and
  // R for right ones, and the right angle lies straight under or over the tip.
  const qreal L = fArrowX, R = fArrowX + ArrowSize;
  if (IsTop(fActiveArrow)) {
    const qreal Base = Top + 1;  // overlaps the bubble's edge by one pixel, so no seam shows
    if (IsLeft(fActiveArrow)) {
      A.moveTo(L, 0);
      A.lineTo(R, Base);
      A.lineTo(L, Base);
    } else {
      A.moveTo(R, 0);
      A.lineTo(R, Base);
      A.lineTo(L, Base);
    }
    // Top arrows take the gradient's top colour and bottom arrows its bottom colour, so each
    // matches the edge of the bubble it touches.
    P.setBrush(TopColor());
  } else {
    // One pixel inside the bubble's bottom, for the same seamless join as on top.
    const qreal Base = Bubble.bottom() - 1;
    const qreal Tip = Bubble.bottom() + ArrowSize;
    if (IsLeft(fActiveArrow)) {
      A.moveTo(L, Tip);
      A.lineTo(L, Base);
      A.lineTo(R, Base);
    } else {
      A.moveTo(R, Tip);
      A.lineTo(L, Base);
      A.lineTo(R, Base);
    }
    P.setBrush(BottomColor());
  }
  A.closeSubpath();
  P.drawPath(A);
  // The close image: a white cross, with a soft shadow while the mouse is over it.
  const QRectF C = CloseRect();
  if (fCloseHover) {
    P.setBrush(QColor(0, 0, 0, 60));
    P.drawEllipse(C.adjusted(-3, -3, 3, 3).translated(1, 1));
  }
  P.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(C.topLeft() + QPointF(2, 2), C.bottomRight() - QPointF(2, 2));
  P.drawLine(C.topRight() + QPointF(-2, 2), C.bottomLeft() + QPointF(2, -2));
}

void TfmBalloonHint::mousePressEvent(QMouseEvent* E) {
  // The close mark acts on the release: the balloon keeps the press and its release, so nothing under it
  // (a grid row) takes the click.
  if (E->button() == Qt::LeftButton && CloseRect().adjusted(-3, -3, 3, 3).contains(E->position())) {
    fClosePressed = true;
    E->accept();
    return;
  }
  // Outside the close mark, a press on the bubble is swallowed. A press on the see-through area
  // beside the arrow is ignored, so it goes on to the parent.
  const qreal Top = IsTop(fActiveArrow) ? ArrowSize : 0;
  if (QRectF(0, Top, width(), BubbleHeight()).contains(E->position())) {
    E->accept();  // a click on the content is swallowed
    return;
  }
  E->ignore();
}

// Closes only when both the press and this release were on the widened close mark with the left
// button. std::exchange clears the press flag on every release.
void TfmBalloonHint::mouseReleaseEvent(QMouseEvent* E) {
  E->accept();
  if (!std::exchange(fClosePressed, false) || E->button() != Qt::LeftButton ||
      !CloseRect().adjusted(-3, -3, 3, 3).contains(E->position()))
    return;
  // The handler learns of the close while the balloon still shows what the user closed: hiding it first would let
  // the control under the pointer show its own tip before.
  if (gClosedByUser) gClosedByUser();
  HideBalloon();
}

// The hand cursor and the shadow follow the same widened area that press and release test. The
// widget repaints only when that state changes.
void TfmBalloonHint::mouseMoveEvent(QMouseEvent* E) {
  const bool Over = CloseRect().adjusted(-3, -3, 3, 3).contains(E->position());
  if (Over != fCloseHover) {
    fCloseHover = Over;
    setCursor(Over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
}

// The pointer has left the balloon, so no move event will clear the shadow.
void TfmBalloonHint::leaveEvent(QEvent*) {
  if (fCloseHover) {
    fCloseHover = false;
    update();
  }
}

// Does nothing without an attached window. aLayInfo is a caller's widget to borrow as content, or
// nullptr for the default title and body. A pause of 0 leaves the balloon up until it is hidden.
void TfmBalloonHint::ShowBalloon(QPointF aDestArr, QWidget* aLayInfo, int aHintHidePause) {
  if (!fFormDest) return;
  QWidget* Content = aLayInfo ? aLayInfo : layBaseBalloon;
  timerHideBallon->stop();
  hide();
  // As a child of the target window, the balloon is positioned in that window's coordinates.
  setParent(fFormDest);
  // A previous content of the caller's goes back; the new one is remembered with where it came from.
  if (fLayInfo && fLayInfo != Content && fLayInfo != layBaseBalloon) {
    fLayInfo->hide();
    fLayInfo->setParent(fLayInfoOldParent);
    fLayInfo->setGeometry(fLayInfoOldGeometry);
  }
  // The old parent and geometry are taken only for new content. Showing the same borrowed widget
  // again therefore keeps its real origin rather than the balloon.
  if (Content != fLayInfo) {
    fLayInfoOldParent = Content->parentWidget();
    fLayInfoOldGeometry = Content->geometry();
    fLayInfo = Content;
  }
  Content->setParent(fBody);
  Content->move(0, 0);
  Content->show();
  // The default content is hidden while a caller's widget is shown.
  layBaseBalloon->setVisible(Content == layBaseBalloon);
  Relayout();
  QPointF Dest = aDestArr;
  // A point given in the control's coordinates is shifted by the control's offset in the window.
  if (fControlObj) Dest = QPointF(fControlObj->mapTo(fFormDest, QPoint(0, 0))) + aDestArr;
  SetArrowDest(Dest);
  // Placement runs again after this Relayout, so it uses the size and arrow the first pass left.
  Relayout();
  SetArrowDest(Dest);
  show();
  raise();
  if (aHintHidePause != 0) {
    timerHideBallon->setInterval(aHintHidePause);
    timerHideBallon->start();
  }
}

// Hands back borrowed content and resets the balloon: automatic arrow, 20-pixel paddings,
// atRightTop at (0, 0), and no parent. The next ShowBalloon starts from these settings.
void TfmBalloonHint::HideBalloon() {
  timerHideBallon->stop();
  if (fLayInfo && fLayInfo != layBaseBalloon) {
    fLayInfo->hide();
    fLayInfo->setParent(fLayInfoOldParent);
    fLayInfo->setGeometry(fLayInfoOldGeometry);
  }
  fLayInfo = nullptr;
  fLayInfoOldParent = nullptr;
  layBaseBalloon->setParent(fBody);
  layBaseBalloon->show();
  hide();
  fFormDest = nullptr;
  fControlObj = nullptr;
  fAutoArrowType = true;
  fArrPaddingLeft = 20;
  fArrPaddingRigth = 20;
  // Only the width goes back to BaseWidth; the height stays until the next ApplyBodyHeight.
  layBaseBalloon->resize(BaseWidth, layBaseBalloon->height());
  SetArrowType(atRightTop);
  SetArrowDest(QPointF(0, 0));
  setParent(nullptr);
}

// ---------------------------------------------------------------------------------------------------------

namespace {
// A tip goes when another control's tip takes its place, which can happen inside the tip's own event handler
// (hiding it on a click of its close mark moves the pointer onto the control beneath, whose tip then shows): it
// stops being the current tip at once, gives its content back and hides, and is destroyed once that handler has
// returned.
void DeleteBalloon() {
  TfmBalloonHint* Old = gBalloon.data();
  // Cleared before the hide, so anything run during the hide already finds no current balloon.
  gBalloon = nullptr;
  if (!Old) return;
  Old->HideBalloon();
  Old->deleteLater();
}

// The same target keeps the balloon, and a repeat show updates it in place; a new target gets a
// new balloon attached to it.
TfmBalloonHint* PrepareBalloon(QWidget* Target, TBalloonArrowType ArrowType) {
  if (!Target) return nullptr;
  if (gBalloon && gBalloon->isChangeControl(Target)) DeleteBalloon();
  if (!gBalloon) {
    gBalloon = new TfmBalloonHint();
    gBalloon->Attach(Target);
  }
  // Only atAuto lets SetArrowDest choose the arrow; any other type stays fixed.
  gBalloon->SetAutoArrowType(ArrowType == atAuto);
  gBalloon->SetArrowType(ArrowType);
  return gBalloon;
}
}  // namespace

void ShowBalloonHint(QWidget* Target, QPointF Point, const QString& Title, const QString& Body,
                     TBalloonArrowType ArrowType, TBalloonType BalloonType, int HidePause) {
  TfmBalloonHint* B = PrepareBalloon(Target, ArrowType);
  if (!B) return;
  // Texts and kind are set before ShowBalloon, so the default content is already sized when the
  // balloon is placed.
  B->SetBalloonTitle(Title);
  B->SetBalloonBody(Body);
  B->SetBalloonType(BalloonType);
  B->ShowBalloon(Point, nullptr, HidePause);
}

void ShowStickyBalloonHint(QWidget* Control, QPointF Point, const QString& Title, const QString& Body,
                           TBalloonArrowType ArrowType, TBalloonType BalloonType) {
  ShowBalloonHint(Control, Point, Title, Body, ArrowType, BalloonType, 0);
}

void ShowLayoutBalloon(QWidget* Control, QPointF Point, QWidget* Layout, TBalloonArrowType ArrowType) {
  TfmBalloonHint* B = PrepareBalloon(Control, ArrowType);
  // The caller's widget becomes the content. The title, body and kind keep their last values,
  // hidden with the default content.
  if (B) B->ShowBalloon(Point, Layout, 0);
}

void HideBalloonHint() {
  // Any exception from the hide is swallowed, so callers can hide on every page change without
  // handling one.
  try {
    if (gBalloon) gBalloon->HideBalloon();
  } catch (...) {
  }
}

void FreeBalloonHint() {
  // The hide runs first; DeleteBalloon then frees the balloon later through deleteLater.
  HideBalloonHint();
  DeleteBalloon();
}

TfmBalloonHint* CurrentBalloonHint() { return gBalloon; }

void SetBalloonClosedByUserHandler(std::function<void()> Handler) { gClosedByUser = std::move(Handler); }

bool CloseBalloonByUser() {
  if (!gBalloon || !gBalloon->isVisible()) return false;
  // Same order as mouseReleaseEvent: the handler runs while the balloon still shows. gBalloon is
  // checked again because the handler may have cleared it.
  if (gClosedByUser) gClosedByUser();
  if (gBalloon) gBalloon->HideBalloon();
  return true;
}
