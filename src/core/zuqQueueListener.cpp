#include "core/zuqQueueListener.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 64;
// How soon accepting is tried again after an accept failed, and listening after the socket broke.
constexpr int kRetryMs = 200;
// Accepts per wake-up: a client that connects without pause must not keep the window's thread to itself.
constexpr int kAcceptBurst = 64;

}  // namespace

// One accepted connection: its descriptor, what it has sent so far and the time it has left.
class TQueueListener::TConnection : public QObject {
 public:
  TConnection(int Fd, TQueueListener* Owner) : fFd(Fd), fNotifier(Fd, QSocketNotifier::Read) {
    QObject::connect(&fNotifier, &QSocketNotifier::activated, Owner, [Owner, this] { Owner->ReadFrom(this); });
    fDeadline.setSingleShot(true);
    QObject::connect(&fDeadline, &QTimer::timeout, Owner, [Owner, this] { Owner->Drop(this); });
    fDeadline.start(IdleTimeoutMs);
  }
  ~TConnection() override { Close(); }

  void Close() {
    fNotifier.setEnabled(false);
    fDeadline.stop();
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }
  int Fd() const { return fFd; }
  TQueueMessageParser Parser;

 private:
  int fFd;
  QSocketNotifier fNotifier;
  QTimer fDeadline;
};

TQueueListener::TQueueListener(QObject* Parent) : QObject(Parent) {
  fReap.setSingleShot(true);
  fReap.setInterval(0);
  connect(&fReap, &QTimer::timeout, this, [this] { fClosed.clear(); });
  fRetry.setSingleShot(true);
  connect(&fRetry, &QTimer::timeout, this, [this] {
    if (fListenFd < 0) {
      if (!Listen()) fRetry.start(kRetryMs);
    } else if (fNotifier) {
      fNotifier->setEnabled(true);
      AcceptPending();
    }
  });
}

TQueueListener::~TQueueListener() { Stop(); }

bool TQueueListener::Start() {
  Stop();
  fPath = QueueSocketPath();
  if (fPath.isEmpty()) return false;
  return Listen();
}

bool TQueueListener::Listen() {
  CloseListener();
  const QByteArray native = QFile::encodeName(fPath);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (native.isEmpty() || native.size() >= static_cast<qsizetype>(sizeof(addr.sun_path))) return false;
  std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only the single instance listens; a socket file left behind by an instance that died is stale.
  ::unlink(native.constData());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(native.constData(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
    ::close(fd);
    return false;
  }
  fListenFd = fd;
  fNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(fNotifier.get(), &QSocketNotifier::activated, this, &TQueueListener::AcceptPending);
  return true;
}

void TQueueListener::CloseListener() {
  fNotifier.reset();
  if (fListenFd >= 0) ::close(fListenFd);
  fListenFd = -1;
}

void TQueueListener::Stop() {
  fRetry.stop();
  const bool wasListening = fListenFd >= 0;
  CloseListener();
  if (wasListening) ::unlink(QFile::encodeName(fPath).constData());
  fConnections.clear();
  fReap.stop();
  fClosed.clear();
}

bool TQueueListener::IsListening() const { return fListenFd >= 0; }

void TQueueListener::AcceptPending() {
  for (int i = 0; i < kAcceptBurst && fListenFd >= 0; ++i) {
    const int fd = ::accept4(fListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      // No descriptor or memory for one more connection: the waiting ones stay queued and are taken a moment
      // later (the notifier would report them again at once). Any other error means the socket broke: listen
      // anew then.
      if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) CloseListener();
      else if (fNotifier) fNotifier->setEnabled(false);
      fRetry.start(kRetryMs);
      return;
    }
    if (!PeerIsSameUser(fd)) {
      ::close(fd);
      continue;
    }
    // Full: the oldest connection has had the longest to send its line; it makes room.
    if (static_cast<int>(fConnections.size()) >= MaxConnections) Drop(fConnections.front().get());
    fConnections.push_back(std::make_unique<TConnection>(fd, this));
  }
}

void TQueueListener::ReadFrom(TConnection* Connection) {
  QList<TQueueMessage> messages;
  bool keep = true;
  char buf[512];
  for (;;) {
    const ssize_t n = ::recv(Connection->Fd(), buf, sizeof(buf), 0);
    if (n > 0) {
      if (!Connection->Parser.Feed(buf, n, messages)) {
        keep = false;  // a line without an end that is longer than ours: not one of our senders
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    keep = false;  // the peer closed, or the connection failed
    break;
  }
  // The answer tells the sender its message was taken; it is written before the message is acted on, because
  // acting may open a message box that waits for the user.
  for (TQueueMessage m : messages) {
    if (m == TQueueMessage::Unknown) {
      keep = false;  // not one of our senders
      continue;
    }
    static const QByteArray reply = QByteArray(QueueMessageTaken) + '\n';
    (void)::send(Connection->Fd(), reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (!keep) Drop(Connection);
  // Last: a callback may run a nested event loop in which this listener changes or goes.
  const auto onQueueAdd = OnQueueAdd;
  const auto onActivate = OnActivate;
  for (TQueueMessage m : messages) {
    if (m == TQueueMessage::QueueAdd && onQueueAdd) onQueueAdd();
    else if (m == TQueueMessage::Activate && onActivate) onActivate();
  }
}

void TQueueListener::Drop(TConnection* Connection) {
  for (auto it = fConnections.begin(); it != fConnections.end(); ++it) {
    if (it->get() != Connection) continue;
    // The descriptor is closed now; the object goes a moment later, as this may run inside one of its signals.
    (*it)->Close();
    fClosed.push_back(std::move(*it));
    fConnections.erase(it);
    fReap.start();
    return;
  }
}
