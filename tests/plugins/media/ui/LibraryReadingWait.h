// The wait window shown while the picker reads the library: a scripted answer that waits, as the real window
// does, until the reading has ended.
#pragma once

#include <QCoreApplication>
#include <QDialog>

#include "plugins/media/ui/zuqiTunesFolderBrowse.h"
#include "ui/zuqMsgDlgButtons.h"

namespace twinlark::test {

inline int WaitForLibraryReading(QDialog& Dlg) {
  auto& W = static_cast<TfmReadLibrary&>(Dlg);
  while (!W.Finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return int(mrOk);
}

}  // namespace twinlark::test
