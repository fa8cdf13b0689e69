#pragma once
// The delete dialog TfmDelete: the checked duplicates go to the trash (the default) or are deleted for good.
// After Yes (6) the command reads rbDeletePermanently. A click on either picture picks its choice. With a
// plug-in that cannot delete files only the trash can be chosen. In the content modes two more choices give the
// space back while every name stays: Replace with Hard Link and Share Storage (rbReplaceWithHardLink,
// rbShareStorage), each with a line saying what it does and what it keeps.
#include "ui/zuqControlUtils.h"

class QLabel;
class QPushButton;
class QRadioButton;

class TfmDelete : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmDelete(QWidget* Parent = nullptr);
  // The question names how many files the command acts on, and follows the choice: moved to the trash or
  // deleted for good.
  void SetFileCount(int Count);
  // Shows the two choices that keep every name (the content modes only); hidden until asked.
  void OfferSpaceActions(bool Offer);
  // Replace with Hard Link or Share Storage was chosen.
  bool SpaceActionChosen() const;

  QWidget* layInBin = nullptr;
  QLabel* imgBin = nullptr;
  QRadioButton* rbMoveToRecycleBin = nullptr;
  QLabel* Label1 = nullptr;
  QWidget* layNotToBin = nullptr;
  QLabel* imgBinNo = nullptr;
  QRadioButton* rbDeletePermanently = nullptr;
  QWidget* laySpace = nullptr;
  QRadioButton* rbReplaceWithHardLink = nullptr;
  QLabel* lbHardLinkInfo = nullptr;
  QRadioButton* rbShareStorage = nullptr;
  QLabel* lbShareStorageInfo = nullptr;
  QWidget* layBtnWin = nullptr;
  QLabel* Text1 = nullptr;
  QPushButton* bYes = nullptr;  // 6
  QPushButton* bNo = nullptr;   // 7

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  void UpdateQuestion();
  int fFileCount = -1;  // -1 until SetFileCount: the question stays the general one
};
