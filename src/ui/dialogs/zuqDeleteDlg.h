#pragma once
// The delete dialog TfmDelete: the checked duplicates go to the trash (the default) or are deleted for good.
// After Yes (6) the command reads rbDeletePermanently. A click on either picture picks its choice. With a
// plug-in that cannot delete files only the trash can be chosen.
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

  QWidget* layInBin = nullptr;
  QLabel* imgBin = nullptr;
  QRadioButton* rbMoveToRecycleBin = nullptr;
  QLabel* Label1 = nullptr;
  QWidget* layNotToBin = nullptr;
  QLabel* imgBinNo = nullptr;
  QRadioButton* rbDeletePermanently = nullptr;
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
