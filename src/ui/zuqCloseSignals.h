#pragma once
// A logout is a close: SIGTERM (what a desktop session sends its programs when it ends) and SIGHUP (the terminal
// went away) become a close request on the user-interface thread. The handler itself only notes the signal and
// writes one byte to a pipe; the window reads the pipe from its event loop, so no window code ever runs inside
// the handler.
#include <functional>

// Installs the handlers; OnSignal runs on the user-interface thread, once per signal received. A second call
// replaces OnSignal.
void InstallCloseSignals(std::function<void(int Signal)> OnSignal);
// Puts the default actions back and stops reading the pipe.
void RemoveCloseSignals();
// The signal received last (0: none). Safe to ask at any time, also before the event loop has read the pipe:
// a long action asks between two files.
int CloseSignalReceived();
