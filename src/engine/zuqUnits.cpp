/*
 * Starts the scan engine bridge before the file-scan units, and frees the engine before finalizing
 * those units.
 */
#include "engine/zuqUnits.h"

#include "engine/zuqFileScanUnits.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineBridge.h"

void InitTwinlarkUnits(const QString& ProgramPath) {
  InitScanEngineBridge();
  InitFileScanUnits(ProgramPath);
}

void FinalizeTwinlarkUnits() {
  FreeScanEngine();
  FinalizeFileScanUnits();
}
