#pragma once
// Running work on the user-interface thread from any thread.
#include <functional>

// Runs Action on the user-interface thread (queued when an application object exists), else at once.
void RunOnUiThread(std::function<void()> Action);
