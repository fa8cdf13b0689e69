#pragma once
// The start and end of the program's headless units, in the order they depend on each other: the hooks that
// the settings file reads through are installed before the settings are loaded, the source plug-ins register
// after the settings know the comparison mode, and everything ends in the reverse order.
#include <QString>

// Loads the settings (from $XDG_CONFIG_HOME/Twinlark/Twinlark.settings), wires the search filter, the
// mail/photo bridging and media-library look-ups into the engine, and registers the built-in source plug-ins.
// ProgramPath is the program file's own path (empty: the running executable).
void InitTwinlarkUnits(const QString& ProgramPath = QString());

// Frees the engine if one exists, ends the media-library look-ups, the plug-in registry, the log and the
// settings record, in that order.
void FinalizeTwinlarkUnits();
