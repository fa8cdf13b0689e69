#pragma once
// The iTunes dead-track cleaner window: Start runs the clean-up on a worker thread (plugins/media/zuqCleanerCore)
// whose messages a 10 ms timer moves into the status list and the progress bar; Stop (the same button) asks the
// worker to stop. Closing the window stops the worker and waits for it.
#include <thread>

#include "ui/zuqControlUtils.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class TAniIndicator;

class TfmCleaner : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmCleaner(QWidget* Parent = nullptr);
  ~TfmCleaner() override;

  void StartCleanup();
  void StopCleanup();
  bool Running() const { return bStartTag == 1; }
  // One tick of the message timer.
  void Timer1Timer();
  void AddLogLine(const QString& Text, bool NewLine);

  QLabel* txtInfo = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QListWidget* lbMessageLog = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* bStart = nullptr;
  TAniIndicator* AniIndicator = nullptr;
  QPushButton* bClose = nullptr;
  QTimer* Timer1 = nullptr;
  int bStartTag = 0;  // 1 while a clean-up runs

 public slots:
  void done(int r) override;

 private:
  void CleanupTerminated();
  void JoinWorker();
  std::thread fCleanupThread;
};

// Shows the cleaner modally (the main window's tools command).
void CleanUpTool();
