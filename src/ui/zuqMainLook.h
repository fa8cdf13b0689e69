#pragma once
// The main window's finished look: the guided tips (balloons 1 to 15 while tip mode is on) and the hover texts
// of the controls, the button widths and font sizes per language, and the step-3 layout that moves "Modify
// Selection" and "Export List" between the control block (wide) and the header (narrow) and hides the "Files
// Scanned" pair of the status bar when it is too narrow. The decisions are in zuqMainLookLogic.
#include <QObject>
#include <QSet>
#include <QPoint>
#include <QPointF>
#include <QString>

#include "ui/zuqBalloonHint.h"
#include "ui/zuqMainParts.h"

class QPushButton;
class QWidget;

class TMainLook : public QObject {
  Q_OBJECT
 public:
  TMainLook(TMainWindowDoor* Main, TScanPartDoor* Scan, TActionsPartDoor* Actions, TListsControls* Lists,
            TPreviewPartDoor* Preview);
  ~TMainLook() override;

  // Shows guided tip ATip at APoint of AControl (local coordinates) while tip mode is on and the control shows.
  void ShowTipBalloon(QWidget* AControl, QPointF APoint, TBalloonArrowType AArrow, int ATip);
  // The hover text at AControl and, when ASetStatus, the status text (AStatusText, or AText when empty).
  void ShowHoverText(QWidget* AControl, const QString& AText, bool ASetStatus, const QString& AStatusText = {});
  // Hides the balloon and, when no preview shows, asks for one again.
  void HideBalloonAndRefresh();
  // The tip shown last (0 for none) since the last hide; for tests.
  int ShownTip() const { return fShownTip; }
  // A tip the user closed with its close mark does not come back while the program runs; the timed tip of
  // step 3 shows once.
  bool TipClosed(int ATip) const { return fClosedTips.contains(ATip); }

  // The pictures of the window's controls, in a fixed order; the first one missing ends the loading and it and
  // the ones after it keep the look they were built with. Backgrounds and the step buttons' pictures are part
  // of the window's style sheet.
  void LoadControlImages();

  // Widths and font sizes per language, and the wide or narrow step-3 layout for the window's current size.
  void ApplyLanguageLook();
  // The step button's labels at their sizes for the language.
  void ApplyStepButtonLook(QPushButton* AButton);
  void ArrangeStep3Buttons();
  bool WideLayout() const { return fWide; }
  double CategoryScale() const { return fCategoryScale; }
  // Both header captions show (neither button is reduced to its picture).
  bool HeaderCaptions() const { return fHeaderCaptions; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  TScanPartDoor* Scan() const { return fScan; }
  void Enter(QWidget* W);
  // Mouse moves over the header's step-3 group (its coordinates): the help of Undo while it is disabled.
  void Step3ButtonsMouseMove(QPoint APos);
  bool IsCategoryButton(const QWidget* W) const;
  static void SetCategoryCaptionColor(QWidget* W, unsigned Color);
  void Leave(QWidget* W);
  void Watch(QWidget* W);
  void LayoutStatusBar();
  // Draws the category bar at AScale of its width (1 = as designed).
  void SqueezeCategoryBar(double AScale);
  // Clear Results and Undo in the header with their captions, or with their pictures only.
  void SetHeaderCaptions(bool AClearResults, bool AUndo);

  TMainWindowDoor* fMain;
  TScanPartDoor* fScan;
  TActionsPartDoor* fActions;
  TListsControls* fLists;
  TPreviewPartDoor* fPreview;
  int fShownTip = 0;
  // A tip was just closed by the user: no tip shows until the pointer leaves a control.
  bool fTipsWaitForLeave = false;
  bool fInEnter = false;  // the tip asked for comes from the pointer entering a control
  // The control the pointer was over when the current tip showed: a tip may point at another control (the path
  // edit's tip points at the folder button), and going on from either onto the tip keeps it.
  QPointer<QWidget> fTipHoverSource;
  QSet<int> fClosedTips;
  bool fWide = true;
  bool fArranging = false;
  bool fDisabledUndoHovered = false;
  double fCategoryScale = 1.0;
  bool fHeaderCaptions = true;
};
