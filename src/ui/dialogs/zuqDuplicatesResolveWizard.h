#pragma once
// The resolve assistant TfmDuplicatesResolveWizard: turns a finished file scan into one bulk action in three
// steps: which copy of each group to keep (the oldest, the newest, or the selection the user made), what to do
// with the others (remove, rename or move them), and "Get Started". On Get Started it stores the options of all
// three actions in the settings (the main window's actions then use them instead of their own dialogs) and
// returns the two choices.
//
//   TSelectMethod Keep; TResolveMethod Action;
//   if (ExecuteResolveWizard(Grid, Keep, Action)) ...   // the main window selects and acts
#include <QLabel>
#include <QPointer>

#include <cstdint>
#include <initializer_list>

#include "engine/zuqScanEngine.h"
#include "ui/zuqControlUtils.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

enum TResolveMethod : std::uint8_t { rmDeleteDuplicates, rmMoveDuplicates, rmRenameDuplicates, rmCreateSymbolicLinks };

// A picture or caption the user clicks; it also reports the mouse entering and leaving it.
class TClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();
  void entered();
  void left();

 protected:
  void mouseReleaseEvent(QMouseEvent* E) override;
  void enterEvent(QEnterEvent* E) override;
  void leaveEvent(QEvent* E) override;
};

class TfmDuplicatesResolveWizard : public TZuqForm {
  Q_OBJECT
 public:
  // Grid: the main window's result grid, for the safety lock of the choice "Original".
  explicit TfmDuplicatesResolveWizard(TResultGridModel* Grid, QWidget* Parent = nullptr);

  TSelectMethod SelectMethod() const { return FSelectMethod; }
  TResolveMethod ResolveMethod() const { return FResolveMethod; }
  // The step shown (1 keep, 2 action, 3 ready).
  int ActiveStep() const { return fActiveStep; }

  // Step 1 again (also "Start Over").
  void StartOver();
  void imgOldestClick();
  void imgNewestClick();
  void imgOriginalsClick();
  void imgRemoveClick();
  void imgRenameClick();
  void imgMoveClick();
  void imgCreateSymLinkClick();
  void imgBackClick();
  void imgGetStartedClick();
  void imgCloseClick();
  void sbSelectClick();
  // The rename options' title and example follow the affix and the prefix choice.
  void rbPrefixChange();
  // FormCloseQuery for Get Started (1), then FormClose: the options are stored only on 1.
  void done(int R) override;

  QLabel* imgBackground = nullptr;
  QLabel* txtAssistant = nullptr;
  TClickLabel* imgClose = nullptr;
  QWidget* layStepHeader = nullptr;
  QLabel* lbStep = nullptr;
  QLabel* lbStepCaption = nullptr;
  TClickLabel* imgOldest = nullptr;
  TClickLabel* imgNewest = nullptr;
  TClickLabel* imgOriginals = nullptr;
  TClickLabel* imgRemove = nullptr;
  TClickLabel* imgRename = nullptr;
  TClickLabel* imgMove = nullptr;
  TClickLabel* imgCreateSymLink = nullptr;
  TClickLabel* lbOldest = nullptr;
  TClickLabel* lbNewest = nullptr;
  TClickLabel* lbOriginals = nullptr;
  TClickLabel* lbRemove = nullptr;
  TClickLabel* lbRename = nullptr;
  TClickLabel* lbMove = nullptr;
  TClickLabel* lbCreateSymLink = nullptr;
  QWidget* ltGetStarted = nullptr;
  QPushButton* imgGetStarted = nullptr;
  QLabel* txtGetStarted = nullptr;
  QWidget* ltMoveOptions = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* edFolder = nullptr;
  QPushButton* sbSelect = nullptr;
  QCheckBox* chkKFS = nullptr;
  QWidget* ltRemoveOptions = nullptr;
  QRadioButton* rbMoveToRecycleBin = nullptr;
  QLabel* Label1 = nullptr;
  QRadioButton* rbDeletePermanently = nullptr;
  QWidget* ltRenameOptions = nullptr;
  QRadioButton* rbPostfix = nullptr;
  QRadioButton* rbPrefix = nullptr;
  QLabel* lTitle = nullptr;
  QLineEdit* edPrefix = nullptr;
  QLabel* lExample = nullptr;
  QCheckBox* chkRenameAsOriginal = nullptr;
  QWidget* layStep3Desc = nullptr;
  QLabel* Text1 = nullptr;
  QLabel* txtSelectMethod = nullptr;
  QLabel* Text3 = nullptr;
  QLabel* txtResolveMethod = nullptr;
  TClickLabel* layBtnBack = nullptr;
  QLabel* imgBack = nullptr;
  QLabel* lbBack = nullptr;
  TClickLabel* layBtnStartOver = nullptr;
  QLabel* lbStartOver = nullptr;

 private:
  TClickLabel* NewChoice(const char* PictureName, const char* LabelName, const char* Resource, const char* Caption,
                         void (TfmDuplicatesResolveWizard::*Click)());
  void SelectKeepMethod(TSelectMethod AMethod);
  void SelectResolveMethod(TResolveMethod AMethod);
  void SetActiveStep(int AStep);
  void ShowChoices(std::initializer_list<TClickLabel*> Pictures, bool ShowBack);
  void ShowOptions(QWidget* APanel);
  void ArrangeSummary();
  void FitSummaryFont();
  void ApplyLanguageFonts();
  void PlaceBottomButtons();
  static void SetUnderline(QLabel* ALabel, bool AOn);

  QPointer<TResultGridModel> fGrid;
  TSelectMethod FSelectMethod = smSelectAllLeaveOldest;
  TResolveMethod FResolveMethod = rmDeleteDuplicates;
  int fActiveStep = 1;
  bool fEnglish = true;
};

// Shows the assistant modally; true with both choices set when it closed with Get Started.
bool ExecuteResolveWizard(TResultGridModel* Grid, TSelectMethod& ASelectMethod, TResolveMethod& AResolveMethod);
