/*
 * Lists the tracks whose files are missing, in a resizable window. Start clears the shared message
 * queue, starts the single-shot 10 ms timer and runs DoCleanup on fCleanupThread. Each Timer1Timer
 * tick moves the waiting messages (TakeCleanerMessage) into lbMessageLog and ProgressBar. When the
 * worker returns, CleanupTerminated is queued onto the window's thread to reset the button.
 * CleanerCancelFlag is the one stop signal: Stop, Close, done and the destructor all set it, and
 * all but Stop join the thread before the window can go.
 */
#include "plugins/media/ui/zuqCleaner.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSaveFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "plugins/media/zuqCleanerCore.h"
#include "ui/dialogs/zuqWaitProgress.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {
// For texts set by code on widgets marked zuqNoTranslate, whose captions the automatic translation
// leaves alone.
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }
// Set on every line AddLogLine writes, true only for path lines; ListText keeps only those.
constexpr int PathRole = Qt::UserRole + 1;  // the line is a dead track's path
}  // namespace

// CustomizeWindowHint with only WindowTitleHint gives a title bar without its buttons, so the
// window is left through Close or done.
TfmCleaner::TfmCleaner(QWidget* Parent)
    : TZuqForm(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("TfmCleaner"));
  setWindowTitle(QStringLiteral("iTunes Dead Track Cleaner"));
  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(10, 10, 10, 10);
  V->setSpacing(8);
  txtInfo = new QLabel(this);
  txtInfo->setObjectName(QStringLiteral("txtInfo"));
  txtInfo->setWordWrap(true);
  txtInfo->setProperty("zuqNoTranslate", true);  // set translated below
  txtInfo->setText(T("Press Start to list the tracks of the music library whose file no longer exists.\nThe "
                     "library file is only read: no track is removed from it."));
  V->addWidget(txtInfo);

  GroupBox1 = new QGroupBox(QStringLiteral("Status"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  auto* G = new QVBoxLayout(GroupBox1);
  lbMessageLog = new QListWidget(GroupBox1);
  lbMessageLog->setObjectName(QStringLiteral("lbMessageLog"));
  lbMessageLog->setProperty("zuqNoTranslate", true);
  SetZuqStyle(lbMessageLog, QStringLiteral("lbMessageLogStyle1"));
  lbMessageLog->setMinimumHeight(15 * 4);
  // Whole paths: a long line scrolls instead of being cut short; lines can be selected and copied.
  lbMessageLog->setTextElideMode(Qt::ElideNone);
  lbMessageLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lbMessageLog->setSelectionMode(QAbstractItemView::ExtendedSelection);
  G->addWidget(lbMessageLog, 1);
  ProgressBar = new QProgressBar(GroupBox1);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  G->addWidget(ProgressBar);
  V->addWidget(GroupBox1, 1);

  auto* B = new QHBoxLayout();
  bStart = new QPushButton(QStringLiteral("Start"), this);
  bStart->setObjectName(QStringLiteral("bStart"));
  bStart->setProperty("zuqNoTranslate", true);  // the caption follows the state, translated by code
  bStart->setText(T("Start"));
  AniIndicator = new TAniIndicator(this);
  AniIndicator->setObjectName(QStringLiteral("AniIndicator"));
  AniIndicator->setFixedSize(24, 24);
  AniIndicator->hide();
  bClose = new QPushButton(QStringLiteral("Close"), this);
  bClose->setObjectName(QStringLiteral("bClose"));
  bCopy = new QPushButton(QStringLiteral("Copy List"), this);
  bCopy->setObjectName(QStringLiteral("bCopy"));
  bSave = new QPushButton(QStringLiteral("Save List..."), this);
  bSave->setObjectName(QStringLiteral("bSave"));
  B->addWidget(bStart);
  B->addWidget(AniIndicator);
  B->addStretch(1);
  B->addWidget(bCopy);
  B->addWidget(bSave);
  B->addWidget(bClose);
  V->addLayout(B);
  setMinimumSize(415, 260);
  resize(640, 420);
  setSizeGripEnabled(true);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Single-shot: each tick restarts it only while messages come or a run is on, so it stops by
  // itself after a run.
  Timer1->setInterval(10);
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // One button for both, chosen by bStartTag through Running().
  connect(bStart, &QPushButton::clicked, this, [this] {
    if (Running())
      StopCleanup();
    else
      StartCleanup();
  });
  connect(bCopy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(ListText()); });
  connect(bSave, &QPushButton::clicked, this, [this] { SaveList(); });
  // done sets the flag again and joins; clearing first drops the list's items before the window
  // closes.
  connect(bClose, &QPushButton::clicked, this, [this] {
    CleanerCancelFlag = true;
    lbMessageLog->clear();
    done(mrClose);
  });
  RegisterForTranslation();
}

TfmCleaner::~TfmCleaner() {
  // The worker's lambda captures this: it must have ended before the members it touches are
  // destroyed.
  CleanerCancelFlag = true;
  JoinWorker();
}

void TfmCleaner::JoinWorker() {
  if (fCleanupThread.joinable()) fCleanupThread.join();
}

void TfmCleaner::done(int r) {
  // The worker's end handler uses this window: stop the worker and wait for it before the window goes.
  CleanerCancelFlag = true;
  JoinWorker();
  // 0 is QDialog's Rejected (Escape), mapped to mrCancel.
  QDialog::done(r == 0 ? mrCancel : r);
}

void TfmCleaner::StartCleanup() {
  // Assigning a new std::thread to one still joinable would call std::terminate, and a finished
  // run's thread stays joinable until joined.
  JoinWorker();  // a finished run's thread
  // Leftover messages of an earlier run are dropped before the new run can post any.
  ClearCleanerMessages();
  Timer1->start();
  // Set before the thread starts, so a tick that finds no message yet still restarts the timer.
  bStartTag = 1;
  AniIndicator->show();
  bStart->setText(T("Stop"));
  // Reset before the thread starts; otherwise the last Stop or Close would end the new run at
  // once.
  CleanerCancelFlag = false;
  lbMessageLog->clear();
  ProgressBar->setValue(0);
  fCleanupThread = std::thread([this] {
    // An escaping exception would terminate the program from a std::thread; swallowing it lets the
    // end handler still run.
    try {
      DoCleanup();
    } catch (...) {
    }
    // Queued so the widgets are touched only on the window's thread.
    QMetaObject::invokeMethod(this, [this] { CleanupTerminated(); }, Qt::QueuedConnection);
  });
}

void TfmCleaner::StopCleanup() { CleanerCancelFlag = true; }

// Example: two path lines "a" and "b" give "a\nb\n". A list without path lines gives an empty
// string.
QString TfmCleaner::ListText() const {
  QStringList Lines;
  for (int I = 0; I < lbMessageLog->count(); ++I)
    if (lbMessageLog->item(I)->data(PathRole).toBool()) Lines << lbMessageLog->item(I)->text();
  return Lines.isEmpty() ? QString() : Lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool TfmCleaner::SaveList() {
  QString Name = QStringLiteral("dead-tracks.txt");
  if (!Dialogs().PickSaveFile(T("Save List"), QStringLiteral("Text files (*.txt)|*.txt|All files (*)|*"),
                              QStringLiteral(".txt"), this, Name))
    return false;
  QSaveFile F(Name);
  // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file as it
  // was.
  if (F.open(QIODevice::WriteOnly) && F.write(ListText().toUtf8()) >= 0 && F.commit()) return true;
  MessageDlg(T("The list cannot be saved to \"%1\": %2").arg(Name, F.errorString()), mtError, mbOK);
  return false;
}

// Runs on the window's thread after the worker has returned.
void TfmCleaner::CleanupTerminated() {
  if (CleanerCancelFlag) PostCleanerMessage(-1, T("Operation canceled by user."), false);
  bStartTag = 0;
  AniIndicator->hide();
  bStart->setText(T("Start"));
  // Running() is false from here on, so a tick finding nothing would not restart; this start lets
  // a last tick take the remaining messages.
  if (!Timer1->isActive()) Timer1->start();
}

void TfmCleaner::Timer1Timer() {
  Timer1->stop();
  // Everything that has come since the last tick, for at most a few milliseconds, so the list keeps up with the
  // worker and the window still answers between the ticks.
  QElapsedTimer Budget;
  Budget.start();
  TMessageRec M;
  bool Taken = false, Added = false;
  lbMessageLog->setUpdatesEnabled(false);
  // At most 25 ms per tick, as the window's budget; whatever remains is taken at the next tick.
  while (Budget.elapsed() < 25 && TakeCleanerMessage(M)) {
    Taken = true;
    // -1 leaves the bar as it is.
    if (M.Progress != -1) ProgressBar->setValue(M.Progress);
    if (!M.Text.isEmpty()) {
      AddLogLine(M.Text, M.NewLine, M.IsPath, false);
      Added = true;
    }
  }
  lbMessageLog->setUpdatesEnabled(true);
  // Scrolls once per batch; the lines themselves were added with Scroll false.
  if (Added) ScrollListBoxItemIntoView(lbMessageLog, lbMessageLog->count() - 1);
  if (Taken || Running()) Timer1->start();
}

// A status line, never a path, shown at once.
void TfmCleaner::AddLogLine(const QString& Text, bool NewLine) { AddLogLine(Text, NewLine, false, true); }

void TfmCleaner::AddLogLine(const QString& Text, bool NewLine, bool IsPath, bool Scroll) {
  const int N = lbMessageLog->count();
  QListWidgetItem* Item = nullptr;
  // NewLine false overwrites the last line in place; on an empty list a first line is added
  // instead.
  if (N > 0 && !NewLine) {
    Item = lbMessageLog->item(N - 1);
    Item->setText(Text);
  } else {
    Item = new QListWidgetItem(Text);
    lbMessageLog->addItem(Item);
  }
  // Also set on an overwritten line, so it takes the new line's path flag.
  Item->setData(PathRole, IsPath);
  if (Scroll) ScrollListBoxItemIntoView(lbMessageLog, lbMessageLog->count() - 1);
}

void CleanUpTool() {
  try {
    // On the stack: leaving the scope runs the destructor, which stops and joins any worker.
    TfmCleaner W(ZuqMainWindow());
    Dialogs().ExecModal(W);
  } catch (...) {
  }
}
