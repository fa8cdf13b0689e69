/*
 * Hands a function to the application object's event loop, or runs it directly when no application
 * exists.
 */
#include "core/zuqUiThread.h"

#include <QCoreApplication>
#include <QMetaObject>

void RunOnUiThread(std::function<void()> Action) {
  if (!Action) return;
  if (QCoreApplication* App = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(App, std::move(Action), Qt::QueuedConnection);
    return;
  }
  Action();
}
