#include "engine/zuqLongWork.h"

#include <QCoreApplication>
#include <QThread>

namespace {
TWorkWaiter gWaiter;
bool gWaiting = false;
int gLongWorkRows = 50000;
}  // namespace

void SetWorkWaiter(TWorkWaiter Waiter) { gWaiter = std::move(Waiter); }
int LongWorkRows() { return gLongWorkRows; }
void SetLongWorkRows(int Rows) { gLongWorkRows = Rows; }

bool RunLongWork(TLongWorkKind Kind, int Rows, const std::function<void(TWorkProgress&)>& Work) {
  TWorkProgress Progress;
  // A second long work asked for while one waits (an event served by the wait) runs at once: two waits would
  // nest, and the inner one would hold the outer one's answer back.
  // Only the window's own thread waits: work asked for on another thread (a run of the engine's) is done there.
  const bool OnWindowThread =
      QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
  if (!OnWindowThread || !gWaiter || Rows < gLongWorkRows || gWaiting) {
    Work(Progress);
    return !Progress.Stopped();
  }
  gWaiting = true;
  struct TReset {
    ~TReset() { gWaiting = false; }
  } Reset;
  return gWaiter(Kind, Progress, [&] { Work(Progress); }) && !Progress.Stopped();
}
