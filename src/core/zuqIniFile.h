#pragma once
// The ini file class lives in the platform layer (the per-user key/value store is built on it); this name is
// kept for the files that still include it from here.
#include "platform/zuqIniFile.h"
