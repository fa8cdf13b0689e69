#pragma once
// The tools drive the main window from outside, as its tests do: a control the window keeps to itself is found
// by its object name.
#include <QApplication>
#include <QElapsedTimer>
#include <QLatin1String>
#include <QObject>
#include <QPushButton>

#include <cstdio>

#include "engine/zuqScanEngine.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainScan.h"

template <typename T>
T* Control(QObject* Window, const char* Name) {
  T* C = Window->findChild<T*>(QLatin1String(Name));
  if (!C) std::fprintf(stderr, "no control %s\n", Name);
  return C;
}

// Lets the windows work for Ms milliseconds.
inline void Wait(int Ms) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Shows Main at the size of the pictures, scans Folder from step 1 as a user would and opens step 3 once the
// scan has ended (or TimeoutMs has passed).
inline void ScanFolderInWindow(TfmMain& Main, const QString& Folder, int TimeoutMs) {
  Main.resize(1048, 766);
  Main.show();
  Wait(500);
  Main.AddIncludeFolder(Folder);
  Control<QPushButton>(&Main, "crbStart")->click();
  QElapsedTimer T;
  T.start();
  while ((Main.Scan()->StartTag() != 0 || IsScanRunning()) && T.elapsed() < TimeoutMs) Wait(50);
  Wait(1600);
  Main.SetActiveStep(3, true);
}
