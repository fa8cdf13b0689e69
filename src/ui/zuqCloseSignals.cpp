#include "ui/zuqCloseSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler writes the flag");
std::unique_ptr<QSocketNotifier> gNotifier;
std::function<void(int)> gOnSignal;

constexpr int Signals[] = {SIGTERM, SIGHUP};

extern "C" void OnCloseSignal(int Signal) {
  const int Saved = errno;
  gSignal.store(Signal);
  const unsigned char B = static_cast<unsigned char>(Signal);
  // A full pipe already holds a wake-up; nothing is lost by a failed write.
  [[maybe_unused]] const ssize_t N = ::write(gPipe[1], &B, 1);
  errno = Saved;
}

void ReadPipe() {
  unsigned char Buf[64];
  int Last = 0;
  for (;;) {
    const ssize_t N = ::read(gPipe[0], Buf, sizeof Buf);
    if (N <= 0) break;
    Last = Buf[N - 1];
  }
  if (Last != 0 && gOnSignal) gOnSignal(Last);
}

}  // namespace

void InstallCloseSignals(std::function<void(int Signal)> OnSignal) {
  gOnSignal = std::move(OnSignal);
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gPipe[0] = gPipe[1] = -1;
    return;  // without the pipe the default actions stay: the program ends as before
  }
  if (!gNotifier) {
    gNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(gNotifier.get(), &QSocketNotifier::activated, [] { ReadPipe(); });
  }
  struct sigaction Sa {};
  Sa.sa_handler = OnCloseSignal;
  sigemptyset(&Sa.sa_mask);
  Sa.sa_flags = SA_RESTART;
  for (const int S : Signals) ::sigaction(S, &Sa, nullptr);
}

void RemoveCloseSignals() {
  struct sigaction Sa {};
  Sa.sa_handler = SIG_DFL;
  sigemptyset(&Sa.sa_mask);
  for (const int S : Signals) ::sigaction(S, &Sa, nullptr);
  gNotifier.reset();
  gOnSignal = nullptr;
  // The pipe stays: a signal that arrived meanwhile still finds it.
}

int CloseSignalReceived() { return gSignal.load(); }
