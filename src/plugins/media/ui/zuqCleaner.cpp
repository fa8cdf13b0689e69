#include "plugins/media/ui/zuqCleaner.h"

#include <QApplication>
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
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }
}  // namespace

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
  QString Info = T("Press Start to find and delete invalid track references from iTunes.\r\nNOTE: $APP_NAME$ will "
                   "need to close iTunes when the cleanup is complete.");
  Info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  txtInfo->setText(Info);
  V->addWidget(txtInfo);

  GroupBox1 = new QGroupBox(QStringLiteral("Status"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  auto* G = new QVBoxLayout(GroupBox1);
  lbMessageLog = new QListWidget(GroupBox1);
  lbMessageLog->setObjectName(QStringLiteral("lbMessageLog"));
  lbMessageLog->setProperty("zuqNoTranslate", true);
  SetZuqStyle(lbMessageLog, QStringLiteral("lbMessageLogStyle1"));
  lbMessageLog->setMinimumHeight(15 * 4);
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
  B->addWidget(bStart);
  B->addWidget(AniIndicator);
  B->addStretch(1);
  B->addWidget(bClose);
  V->addLayout(B);
  setFixedSize(415, 260);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(10);
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(bStart, &QPushButton::clicked, this, [this] {
    if (Running())
      StopCleanup();
    else
      StartCleanup();
  });
  connect(bClose, &QPushButton::clicked, this, [this] {
    CleanerCancelFlag = true;
    lbMessageLog->clear();
    done(mrClose);
  });
  RegisterForTranslation();
}

TfmCleaner::~TfmCleaner() {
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
  QDialog::done(r == 0 ? mrCancel : r);
}

void TfmCleaner::StartCleanup() {
  JoinWorker();  // a finished run's thread
  ClearCleanerMessages();
  Timer1->start();
  bStartTag = 1;
  AniIndicator->show();
  bStart->setText(T("Stop"));
  CleanerCancelFlag = false;
  lbMessageLog->clear();
  ProgressBar->setValue(0);
  fCleanupThread = std::thread([this] {
    try {
      DoCleanup();
    } catch (...) {
    }
    QMetaObject::invokeMethod(this, [this] { CleanupTerminated(); }, Qt::QueuedConnection);
  });
}

void TfmCleaner::StopCleanup() { CleanerCancelFlag = true; }

void TfmCleaner::CleanupTerminated() {
  if (CleanerCancelFlag) PostCleanerMessage(-1, T("Operation canceled by user."), false);
  bStartTag = 0;
  AniIndicator->hide();
  bStart->setText(T("Start"));
  if (!Timer1->isActive()) Timer1->start();
}

void TfmCleaner::Timer1Timer() {
  Timer1->stop();
  int Progress = -1;
  QString Text;
  bool NewLine = false;
  const bool Taken = TakeCleanerMessage(Progress, Text, NewLine);
  if (Progress != -1) ProgressBar->setValue(Progress);
  if (!Text.isEmpty()) AddLogLine(Text, NewLine);
  if (Taken || Running()) Timer1->start();
}

void TfmCleaner::AddLogLine(const QString& Text, bool NewLine) {
  const int N = lbMessageLog->count();
  if (N > 0 && !NewLine)
    lbMessageLog->item(N - 1)->setText(Text);
  else
    lbMessageLog->addItem(Text);
  ScrollListBoxItemIntoView(lbMessageLog, lbMessageLog->count() - 1);
}

void CleanUpTool() {
  try {
    TfmCleaner W(ZuqMainWindow());
    Dialogs().ExecModal(W);
  } catch (...) {
  }
}
