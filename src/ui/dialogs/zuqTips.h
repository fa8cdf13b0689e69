#pragma once
// The quick tips TfrmQTips: one of six tips with Previous and Next; each opening starts at the tip after the one
// where the previous opening started (the settings' QuickTipIndex, -1 until a tip was first shown).
//
//   ShowQuickTips();   // the start-up's tips after the welcome screen's link; the modal result (1 Get Started)
#include <QStringList>

#include <functional>

#include "ui/zuqControlUtils.h"

class QLabel;
class QPushButton;
class TClickLabel;

// The tip table: 12 texts, a tip's text at an even position and its hint (without "Hint: ") after it, empty when
// the tip has none. Translate gives the shown text of an English one (the program's translation by default).
// From the second tip on the first paragraph break is dropped; the text is cut before the translated word
// "Hint" (case-sensitive), and the hint is what follows it and the two characters after it.
QStringList BuildQuickTips(const std::function<QString(const QString&)>& Translate = {});
// The six English tip sources.
QStringList QuickTipSources();
// The index a tip window shows for Index over Count tips: the last for a negative index, Index mod Count above.
int NormalizeQuickTipIndex(int Index, int Count);

class TfrmQTips : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfrmQTips(const QStringList& Tips, QWidget* Parent = nullptr);

  // Shows the tip QuickTipIndex selects (normalising the index in the settings).
  void ShowTip();
  void txtNextMouseDown();
  void txtPreviousMouseDown();

  QLabel* imgBackground = nullptr;
  TClickLabel* imgClose = nullptr;
  QPushButton* Image4 = nullptr;
  QLabel* txtGetStarted = nullptr;
  QLabel* lblText = nullptr;
  QLabel* txtHint = nullptr;
  QLabel* lblTextHint = nullptr;
  TClickLabel* txtPrevious = nullptr;
  TClickLabel* txtNext = nullptr;
  TClickLabel* Image2 = nullptr;
  TClickLabel* Image3 = nullptr;

 private:
  void PlaceArrows();
  void FitHeightToTips();
  QStringList fTips;
  int fHeight = 0;
};

// Builds the table; with an empty one returns 2 and shows nothing; else advances QuickTipIndex by one and shows
// the tips modally. The modal result.
int ShowQuickTips();
