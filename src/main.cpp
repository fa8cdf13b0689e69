// Twinlark: program entry point.
#include <QCoreApplication>
#include <QTextStream>

#include "engine/zuqUnits.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Twinlark");
  QCoreApplication::setApplicationVersion(TWINLARK_VERSION);
  InitTwinlarkUnits();
  QTextStream(stdout) << "Twinlark " << TWINLARK_VERSION
                      << ": the main window is not built yet; use tools/twinlark-scan for scans.\n";
  FinalizeTwinlarkUnits();
  return 0;
}
