#pragma once
// The please-wait window: a small borderless window that stays on top of the main window while the user-interface
// thread does a long piece of work with no progress display of its own. Callers never create or free it: they
// open a level with ExecuteWaitProgress and close it with CloseWaitProgress (or every level with ClearProgress);
// nested callers share one window and one stack of status texts, and the label shows the oldest text that is not
// empty.
//
//   TfmWaitProgress::ExecuteWaitProgress(QString());
//   ... long work, pumping events now and then ...
//   TfmWaitProgress::CloseWaitProgress();
#include <QWidget>

class QLabel;
class QTimer;

// The spinning busy indicator.
class TAniIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit TAniIndicator(QWidget* Parent = nullptr);
  int Angle() const { return fAngle; }

 protected:
  void paintEvent(QPaintEvent* E) override;
  void showEvent(QShowEvent* E) override;
  void hideEvent(QHideEvent* E) override;

 private:
  QTimer* fTimer = nullptr;
  int fAngle = 0;
};

class TfmWaitProgress : public QWidget {
  Q_OBJECT
 public:
  // Opens a level with Text: creates the window when none exists, keeps it on top and shows it.
  static void ExecuteWaitProgress(const QString& Text);
  // Closes the newest level; the last one frees the window and makes the main window active again.
  static void CloseWaitProgress();
  // Closes every level at once.
  static void ClearProgress();

  // The shared window (nullptr while closed) and the number of open levels.
  static TfmWaitProgress* Instance();
  static int LevelCount();

  // Shows the oldest status text that is not empty; hides the label when there is none.
  void UpdateStatus();

  TAniIndicator* AniIndicator1 = nullptr;
  QLabel* lbStatProgress = nullptr;
  QWidget* layProgressWait = nullptr;
  QWidget* layAniIndicator = nullptr;
  QWidget* Rectangle1 = nullptr;
  QLabel* lbStatus = nullptr;

 private:
  TfmWaitProgress();
  void FormCreate();
};
