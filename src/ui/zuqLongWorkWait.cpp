/*
 * Runs long work on the results on a thread of its own while this thread spins an event loop, so
 * the window keeps painting. An application-wide event filter swallows the user's input to
 * everything but the progress window and turns Escape into a stop request. A 15 ms timer polls the
 * worker's finished flag; once the work outlasts WorkProgressDelayMs it creates the progress
 * window and feeds it from the shared progress counters. InstallWorkWaiter hands this wait, bound
 * to one window, to the long work.
 */
#include "ui/zuqLongWorkWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <thread>

#include "core/zuqTranslate.h"
#include "engine/zuqLongWork.h"

namespace {

// Swallows the user's input to every window but the progress window while the work runs; Escape asks it to stop.
class TInputGate : public QObject {
 public:
  TInputGate(TWorkProgress& P, bool Stoppable) : fProgress(P), fStoppable(Stoppable) {}
  QPointer<QWidget> Allowed;

 protected:
  bool eventFilter(QObject* Target, QEvent* E) override {
    switch (E->type()) {
      case QEvent::ShortcutOverride:  // comes first for every key, before a shortcut can take it
      case QEvent::KeyPress:
        // Escape is consumed for every target, the progress window included; only a stoppable kind
        // of work turns it into a stop request, otherwise it does nothing.
        if (static_cast<QKeyEvent*>(E)->key() == Qt::Key_Escape) {
          if (fStoppable) fProgress.Stop = true;
          return true;
        }
        [[fallthrough]];
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::Drop:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd: {
        // The progress window's own (its Stop button, and its Escape shortcut) pass.
        for (const QObject* O = Target; Allowed && O; O = O->parent())
          if (O == Allowed) return false;
        return true;
      }
      case QEvent::Close:
        // The window stays until the work has ended: it owns what the work reads.
        if (Target->isWidgetType() && static_cast<QWidget*>(Target)->isWindow() && Target != Allowed) {
          E->ignore();
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  TWorkProgress& fProgress;
  bool fStoppable;
};

QString Caption(TLongWorkKind Kind) {
  switch (Kind) {
    case TLongWorkKind::lwSort: return ZuqTranslate(QStringLiteral("Sorting the results..."));
    case TLongWorkKind::lwFilter: return ZuqTranslate(QStringLiteral("Filtering the results..."));
    case TLongWorkKind::lwFind: return ZuqTranslate(QStringLiteral("Searching the results..."));
    case TLongWorkKind::lwImport: return ZuqTranslate(QStringLiteral("Reading the list..."));
    case TLongWorkKind::lwSelect: return ZuqTranslate(QStringLiteral("Checking the rows by the rule..."));
    case TLongWorkKind::lwCount: return ZuqTranslate(QStringLiteral("Counting the results..."));
  }
  return QString();
}

bool WaitForWork(QWidget* Window, TLongWorkKind Kind, TWorkProgress& Progress, const std::function<void()>& Work) {
  std::exception_ptr Failure;
  std::atomic<bool> Finished{false};
  // The worker captures Failure and Finished by reference, so Worker.join() below must run before
  // this function returns. An exception from the work is kept and rethrown on this thread after
  // the join.
  std::thread Worker([&] {
    try {
      Work();
    } catch (...) {
      Failure = std::current_exception();
    }
    Finished = true;
  });
  const bool Stoppable = LongWorkStoppable(Kind);
  TInputGate Gate(Progress, Stoppable);
  qApp->installEventFilter(&Gate);
  QEventLoop Loop;
  QProgressDialog* Dialog = nullptr;
  QElapsedTimer Clock;
  Clock.start();
  QTimer Tick;
  Tick.setInterval(15);
  QObject::connect(&Tick, &QTimer::timeout, &Loop, [&] {
    if (Finished) {
      Loop.quit();
      return;
    }
    // Work that ends within the delay shows no window at all.
    if (!Dialog && Clock.elapsed() >= WorkProgressDelayMs) {
      Dialog = new QProgressDialog(Caption(Kind), ZuqTranslate(QStringLiteral("Stop")), 0, 1000, Window);
      Dialog->setObjectName(QStringLiteral("dlgLongWork"));
      Dialog->setWindowTitle(QCoreApplication::applicationName());
      Dialog->setWindowModality(Qt::WindowModal);
      Dialog->setAutoClose(false);
      Dialog->setAutoReset(false);
      Dialog->setMinimumDuration(0);
      if (Stoppable)
        QObject::connect(Dialog, &QProgressDialog::canceled, Dialog, [&Progress] { Progress.Stop = true; });
      else
        Dialog->setCancelButton(nullptr);
      Gate.Allowed = Dialog;
      Dialog->show();
    }
    if (Dialog) {
      const std::int64_t Total = Progress.Total.load(), Done = Progress.Done.load();
      if (Progress.Stopped()) Dialog->setLabelText(ZuqTranslate(QStringLiteral("Stopping ...")));
      // Done 250 of Total 1000 gives 250 of 1000 steps. The value is capped at 999, so the bar
      // never looks full before the work has ended. A Total of 0 shows 0.
      Dialog->setValue(Total > 0 ? static_cast<int>(std::min<std::int64_t>(999, Done * 1000 / Total)) : 0);
    }
  });
  Tick.start();
  // Returns only when a tick sees Finished; the timer is stopped and the worker joined before the
  // filter and the window go.
  Loop.exec();
  Tick.stop();
  Worker.join();
  qApp->removeEventFilter(&Gate);
  delete Dialog;
  if (Failure) std::rethrow_exception(Failure);
  return !Progress.Stopped();
}

}  // namespace

void InstallWorkWaiter(QWidget* Window) {
  if (!Window) {
    SetWorkWaiter(nullptr);
    return;
  }
  QPointer<QWidget> W(Window);
  SetWorkWaiter([W](TLongWorkKind Kind, TWorkProgress& Progress, const std::function<void()>& Work) {
    // Once the window is destroyed, the work runs at once on the calling thread, with no gate and
    // no progress window.
    if (!W) {
      Work();
      return !Progress.Stopped();
    }
    return WaitForWork(W, Kind, Progress, Work);
  });
}
