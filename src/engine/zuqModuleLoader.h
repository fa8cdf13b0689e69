#pragma once
// Loading a module of the program (a shared library of its own that a mode loads the first time it needs it, so no
// other mode and no tool maps the libraries it brings). A module is looked for beside the program only, in a folder
// "modules": of the program's own folder (the installed program in lib/twinlark), of ../lib/twinlark (a tool
// installed in bin, and the build tree's executables one folder down) and of ../../lib/twinlark (those two folders
// down). Never through the loader's search path, the current folder or the environment, and only a regular file
// owned by root or by the user that nobody else may write, in a folder nobody else may write; it is loaded through
// the descriptor it was checked on, and one of another interface number is not used.
#include <QByteArray>
#include <QString>

namespace twinlark::engine {

struct TLoadedModule {
  void* Handle = nullptr;  // kept loaded for the life of the process
  QString Path;            // where it was loaded from, or where it was refused
  QString Detail;          // why it could not be loaded (the loader's words), or the places looked in
  bool NotFound = false;
};

// Loads the module FileName ("libtwinlark-....so"); its function AbiSymbol must return Abi.
TLoadedModule LoadModuleBesideProgram(const QByteArray& FileName, const char* AbiSymbol, int Abi);
// A symbol of a loaded module (nullptr when it has none).
void* ModuleSymbol(const TLoadedModule& Module, const char* Name);
// Why a module could not be used, for the log: "not found in <the places looked in>" or "<path>: <why>".
QString ModuleLogText(const TLoadedModule& Module);
// The same for the user, after Lead (what the mode cannot do without it) and the module's file name.
QString ModuleUserText(const TLoadedModule& Module, const QString& Lead, const char* FileName);

}  // namespace twinlark::engine
