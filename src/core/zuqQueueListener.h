#pragma once
// The running instance's end of the command-line queue: a local socket in the queue's user-only folder. It is a
// unit of its own, linked only by the window (see core/zuqUtilsQueue.h).
//
// Any program of the same user can connect, so a connection is held only briefly: one that has not sent a
// complete message within IdleTimeoutMs is closed, at most MaxConnections are open at once (a new one pushes out
// the oldest), and an accept that fails (no descriptor left) neither ends listening nor spins: accepting resumes
// a moment later. Every message taken is answered with the line QueueMessageTaken, which is how a sender knows.
#include "core/zuqUtilsQueue.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class QSocketNotifier;

// The main window creates it once (after CheckSingleInstance said it is the first instance) and sets the two
// callbacks; both run on the thread that owns the listener.
class TQueueListener : public QObject {
  Q_OBJECT
 public:
  static constexpr int MaxConnections = 16;
  static constexpr int IdleTimeoutMs = 2000;

  explicit TQueueListener(QObject* Parent = nullptr);
  ~TQueueListener() override;

  // Starts listening (removing a stale socket left by an instance that died). False when it cannot.
  bool Start();
  void Stop();
  bool IsListening() const;
  // The connections open now (for tests and the cap).
  int ConnectionCount() const { return static_cast<int>(fConnections.size()); }

  std::function<void()> OnQueueAdd;  // the queue holds new arguments (CheckShellQueue)
  std::function<void()> OnActivate;  // a second start asks for the main window

 private:
  class TConnection;
  bool Listen();
  void CloseListener();
  void AcceptPending();
  void ReadFrom(TConnection* Connection);
  void Drop(TConnection* Connection);

  QString fPath;
  int fListenFd = -1;
  std::unique_ptr<QSocketNotifier> fNotifier;
  // Accepting again after a failed accept, or listening again after the socket broke.
  QTimer fRetry;
  std::list<std::unique_ptr<TConnection>> fConnections;  // oldest first
  std::vector<std::unique_ptr<TConnection>> fClosed;     // closed, freed by fReap
  QTimer fReap;
};
