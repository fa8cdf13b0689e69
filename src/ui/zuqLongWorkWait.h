#pragma once
// The window's wait for long work on the results (zuqLongWork.h): the work runs on a thread of its own while
// this thread keeps painting; after a moment a progress window with Stop appears over Window. Until the work
// ends the window takes no input (a click or key could change the list the work reads), but Escape, like Stop,
// asks the work to stop.
class QWidget;

// Makes Window's wait the one the results' long work uses; InstallWorkWaiter(nullptr) goes back to working at
// once.
void InstallWorkWaiter(QWidget* Window);

// How long the work may run before the progress window shows (ms).
constexpr int WorkProgressDelayMs = 200;
