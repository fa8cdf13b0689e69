// twinlark-scan: runs the duplicate engine headless on folders and prints the groups as one JSON object.
// A developer tool for benchmarks and checks; it uses a throwaway settings folder unless --settings-dir is
// given, so it never writes the user's settings. Its options and report are twinlark-cli's "scan" (CliScan).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

#include <malloc.h>
#include <sys/resource.h>

#include "CliScan.h"
#include "engine/zuqFileScanUnits.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "imaging/zuqPictureReader.h"
#include "plugins/media/zuqScanITunes.h"

using namespace twinlark::cli;

int main(int argc, char** argv) {
  // The scan grows its heaps in many steps (items, names, the reading threads' lists); the C library would pad
  // every step of every thread's heap by 128 KiB that mostly stays unused.
  mallopt(M_TOP_PAD, 0);
  // Setting the padding also fixes the size from which a heap's free top goes back to the system at its
  // default of 128 KiB, where it would otherwise grow with the blocks freed. The byte-by-byte readers free and
  // take again a buffer fitted to each size class's files: handed back every time, each read would fault its
  // pages in anew (a third more processor time on a tree of many size classes).
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
  // The scan keeps the folders whose files it reads open, as many as the limit of open files allows (see the
  // engine's folder handles); the soft limit goes up to the hard one, as nothing here uses select().
  rlimit Files{};
  if (::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
    Files.rlim_cur = Files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &Files);
  }
  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("twinlark-scan"));

  QCommandLineParser P;
  P.setApplicationDescription(QStringLiteral(
      "Finds duplicate files in FOLDER... with the scan engine and prints the groups as JSON. Options not given "
      "take the settings' defaults."));
  P.addHelpOption();
  P.addPositionalArgument(QStringLiteral("folders"), QStringLiteral("Folders to scan."), QStringLiteral("FOLDER..."));
  TScanOptions Options("twinlark-scan");
  Options.AddTo(P);
  // Result files: --save writes the scan's result as a ".dup" file; --load reads one instead of scanning.
  const QCommandLineOption OSave(QStringLiteral("save"), QStringLiteral("Write the result as a \".dup\" file."),
                                 QStringLiteral("FILE"));
  const QCommandLineOption OLoad(QStringLiteral("load"),
                                 QStringLiteral("Read a \".dup\" file instead of scanning and print its groups."),
                                 QStringLiteral("FILE"));
  P.addOption(OSave);
  P.addOption(OLoad);
  P.process(App);

  const QStringList Folders = P.positionalArguments();
  if (Folders.isEmpty() && !P.isSet(OLoad)) {
    std::fprintf(stderr, "twinlark-scan: no folder given (see --help)\n");
    return 2;
  }
  if (!Options.PrepareSettings(P)) return 2;
  // Files only: the mail, contact and photo-library sources, and the libraries they load, stay out; the iTunes
  // library's files are scanned as before.
  InstallITunesPlugin();
  InitFileScanUnits();
  twinlark::pictures::InstallFormatPictureDecoder();

  std::unique_ptr<TScanEngine> Engine = Options.MakeEngine(P, Folders, P.isSet(OLoad));
  if (!Engine) return 2;

  QElapsedTimer Timer;
  Timer.start();
  if (P.isSet(OLoad)) {
    QString Error;
    if (!Engine->LoadFromFile(P.value(OLoad), Engine->CompareMode(), &Error)) {
      // The cause, with the file and the limit it passed.
      std::fprintf(stderr, "twinlark-scan: cannot load %s\n", qPrintable(Error));
      return 1;
    }
    Engine->RecalcSummary();
  } else {
    RunScan(*Engine, "twinlark-scan");
  }
  if (P.isSet(OSave)) {
    try {
      const int LeftOut = Engine->SaveToFile(P.value(OSave), Engine->CompareMode());
      if (LeftOut > 0) std::fprintf(stderr, "twinlark-scan: %d item(s) could not be written\n", LeftOut);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "twinlark-scan: saving failed: %s\n", E.what());
      return 1;
    }
  }
  const double Seconds = static_cast<double>(Timer.nsecsElapsed()) / 1e9;
  WriteJsonReport(stdout, *Engine, P.isSet(OLoad), Seconds);
  FinalizeFileScanUnits();
  return 0;
}
