#pragma once
// Small services shared by the engine and the windows, split by concern: file-system tests and special folders,
// and formatting / parsing / encoding routines. Include this header for all of them, or one part directly.
#include "core/zuqUtilsFs.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsQueue.h"
#include "core/zuqUtilsShell.h"
