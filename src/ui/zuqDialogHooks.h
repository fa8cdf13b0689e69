#pragma once
// Points the message and picker hooks of the core units (settings, engine, undo, media libraries, shell
// utilities) at Dialogs(), so their questions use the same windows and the same scripted answers in tests.
void InstallDialogHooks();
