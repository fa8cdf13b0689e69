#pragma once
// The headless units a scan of files needs, without the mail, contact and photo-library sources: a program
// that only compares files starts these and does not load the libraries those sources bring with them.
#include <QString>

// Loads the settings (from $XDG_CONFIG_HOME/Twinlark/Twinlark.settings) after the hooks they read through, wires
// the search filter and media-library look-ups into the engine, and registers the built-in source plug-ins.
// ProgramPath is the program file's own path (empty: the running executable).
void InitFileScanUnits(const QString& ProgramPath = QString());

// Ends the media-library look-ups, the plug-in registry, the log and the settings record, in that order.
void FinalizeFileScanUnits();
