#pragma once
// The dead-track cleaner window: Start runs the search on a worker thread (plugins/media/zuqCleanerCore) whose
// messages a 10 ms timer moves into the status list and the progress bar, all that have come at each tick; Stop (the same button) asks the worker
// to stop. The list holds whole paths, can be copied or saved as text, and the window can be resized. Closing
// the window stops the worker (also while it reads the library file) and waits for it.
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
  // The dead tracks' paths of the status list, one a line, without the status lines; what Copy List puts on the
  // clipboard and Save List writes.
  QString ListText() const;
  // Asks for a file and writes the list to it; False when cancelled or not written (the user is told).
  bool SaveList();

  QLabel* txtInfo = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QListWidget* lbMessageLog = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* bStart = nullptr;
  TAniIndicator* AniIndicator = nullptr;
  QPushButton* bCopy = nullptr;
  QPushButton* bSave = nullptr;
  QPushButton* bClose = nullptr;
  QTimer* Timer1 = nullptr;
  int bStartTag = 0;  // 1 while a clean-up runs

 public slots:
  void done(int r) override;

 private:
  void AddLogLine(const QString& Text, bool NewLine, bool IsPath, bool Scroll);
  void CleanupTerminated();
  void JoinWorker();
  std::thread fCleanupThread;
};

// Shows the cleaner modally (the main window's tools command).
void CleanUpTool();
