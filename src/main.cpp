// Twinlark: program entry point.
#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Twinlark");
  QTextStream(stdout) << "Twinlark " << TWINLARK_VERSION
                      << ": the main window is not built yet; use tools/twinlark-scan for scans.\n";
  return 0;
}
