#pragma once
// The balloon hint: an orange speech bubble with an arrow, a title, a text and a close button, drawn inside the
// window of the control it points at. One balloon exists for the whole program.
//
// How windows use it: ShowBalloonHint(control, point in the control's coordinates, title, body, arrow side,
// kind, hide pause in ms or 0); ShowStickyBalloonHint for one that stays until closed; ShowLayoutBalloon to
// show a widget of your own as its content; HideBalloonHint() when the window changes its page. Texts are
// plain text (pass them translated).
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

enum class TBalloonArrowType { atAuto, atLeftTop, atRightTop, atLeftBottom, atRightBottom };
using enum TBalloonArrowType;
enum class TArrowAlign { alLeft, alCenter, alRight };
using enum TArrowAlign;
enum class TBalloonType { btInfo, btWarning, btError, btConfirmation };
using enum TBalloonType;

class TfmBalloonHint : public QWidget {
  Q_OBJECT
 public:
  static constexpr int ArrowSize = 48;

  TfmBalloonHint();
  ~TfmBalloonHint() override;

  // The parts, by their given names.
  QWidget* layBaseBalloon = nullptr;  // the default content
  QLabel* lbTitleBalloon = nullptr;
  QLabel* lbBodyBalloon = nullptr;
  QLabel* imgBallQuest = nullptr;
  QLabel* imgBalloonWarn = nullptr;
  QTimer* timerHideBallon = nullptr;

  void ShowBalloon(QPointF aDestArr, QWidget* aLayInfo, int aHintHidePause);
  void HideBalloon();
  // True when AControl is not the current target (the control, or the window when there is no control).
  bool isChangeControl(QObject* AControl) const;
  // Attaches the balloon to a control or a window; nothing for anything else.
  bool Attach(QWidget* Target);

  TBalloonArrowType ArrowType() const { return fArrowType; }
  void SetArrowType(TBalloonArrowType Value);
  bool AutoArrowType() const { return fAutoArrowType; }
  void SetAutoArrowType(bool Value) { fAutoArrowType = Value; }
  QPointF ArrowDest() const { return fArrowDest; }
  void SetArrowDest(QPointF Value);
  TArrowAlign ArrowAllign() const { return fArrowAlign; }
  void SetArrowAllign(TArrowAlign Value);
  qreal ArrPaddingLeft() const { return fArrPaddingLeft; }
  qreal ArrPaddingRight() const { return fArrPaddingRigth; }
  TBalloonType BalloonType() const { return fBalloonType; }
  void SetBalloonType(TBalloonType Value);
  QString BalloonTitle() const { return fBalloonTitle; }
  void SetBalloonTitle(const QString& Value);
  QString BalloonBody() const { return fBalloonBody; }
  void SetBalloonBody(const QString& Value);

  // The arrow shown (atAuto when none) and its tip in the window's coordinates.
  TBalloonArrowType ActiveArrow() const { return fActiveArrow; }
  QPointF ArrowTip() const;
  // The bubble (without its arrow) in the window's coordinates.
  QRectF BubbleRect() const;
  QWidget* TargetWindow() const { return fFormDest; }
  QWidget* TargetControl() const { return fControlObj; }
  QRectF CloseRect() const;
  // The number of text lines the body's height rule counts for Text at the body label's width.
  int BodyLineCount(const QString& Text) const;

 protected:
  void paintEvent(QPaintEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void leaveEvent(QEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  void Relayout();
  void ApplyBodyHeight();
  qreal BubbleHeight() const;

  QPointer<QWidget> fFormDest;
  QPointer<QWidget> fControlObj;
  QPointF fArrowDest;
  TBalloonArrowType fActiveArrow = atRightTop;
  TBalloonArrowType fArrowType = atRightTop;
  TArrowAlign fArrowAlign = alCenter;
  qreal fArrPaddingLeft = 20;
  qreal fArrPaddingRigth = 20;
  qreal fArrowX = 0;  // the visible arrow's X inside the bubble
  QPointer<QWidget> fLayInfo;
  QPointer<QWidget> fLayInfoOldParent;
  QRect fLayInfoOldGeometry;
  TBalloonType fBalloonType = btInfo;
  QString fBalloonTitle;
  QString fBalloonBody;
  bool fAutoArrowType = true;
  bool fCloseHover = false;
  bool fClosePressed = false;  // the press was on the close mark: the release there closes
  QWidget* fBody = nullptr;  // the content area ("layBodyTitle")
};

void ShowBalloonHint(QWidget* Target, QPointF Point, const QString& Title, const QString& Body,
                     TBalloonArrowType ArrowType, TBalloonType BalloonType, int HidePause);
void ShowStickyBalloonHint(QWidget* Control, QPointF Point, const QString& Title, const QString& Body,
                           TBalloonArrowType ArrowType, TBalloonType BalloonType);
void ShowLayoutBalloon(QWidget* Control, QPointF Point, QWidget* Layout, TBalloonArrowType ArrowType);
void HideBalloonHint();
// Frees the shared balloon (the program's end; tests).
void FreeBalloonHint();
// The shared balloon, nullptr when none exists.
TfmBalloonHint* CurrentBalloonHint();
// Called after the user closed the balloon with its close mark (not when it hid itself or was hidden).
void SetBalloonClosedByUserHandler(std::function<void()> Handler);
// Closes a shown balloon as its close mark does (Escape); false when none is shown.
bool CloseBalloonByUser();
