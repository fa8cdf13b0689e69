// Twinlark: program entry point.
#include "ui/zuqProgram.h"

int main(int argc, char** argv) { return ProgramStartup(argc, argv); }
