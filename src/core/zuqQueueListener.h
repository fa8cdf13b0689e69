#pragma once
// The running instance's end of the command-line queue: a local socket in the queue's user-only folder. It is a
// unit of its own because it needs Qt Network, which only the window links (see core/zuqUtilsQueue.h).
#include "core/zuqUtilsQueue.h"

#include <QObject>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// The main window creates it once (after CheckSingleInstance said it is the first instance) and sets the two
// callbacks; both run on the thread that owns the listener.
class TQueueListener : public QObject {
  Q_OBJECT
 public:
  explicit TQueueListener(QObject* Parent = nullptr);
  ~TQueueListener() override;

  // Starts listening (removing a stale socket left by an instance that died). False when it cannot.
  bool Start();
  void Stop();
  bool IsListening() const;

  std::function<void()> OnQueueAdd;  // the queue holds new arguments (CheckShellQueue)
  std::function<void()> OnActivate;  // a second start asks for the main window

 private:
  void HandleConnection();
  void HandleData(QLocalSocket* Socket);
  std::unique_ptr<QLocalServer> fServer;
};
