// The engine's media-library side: which libraries hold a found item, and the reader threads that build the
// look-up lists during a scan.
#include "core/zuqSettings.h"
#include "core/zuqModes.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXPrivate.h"

std::uint8_t TScanEngine::DetectMediaInfo(PFileItem AItem) {
  if (!AItem) return 0;
  std::uint8_t result = 0;
  if (IScannerPluginPtr plugin = FindScannerPlugin(fCompareMode)) {
    try {
      result = plugin->GetMediaInfo(AItem->fVirtualFile);
    } catch (...) {
      result = 0;
    }
  }
  if (!IsPhotoLibraryMode(fCompareMode) && AItem->Category != fcMusic && AItem->Category != fcPictures &&
      AItem->Category != fcVideo)
    return result;
  const QString name = RemoveLongPathPrefix(AItem->Path) + QLatin1Char('/') + AItem->Name;
  switch (ModeLibrary(fCompareMode)) {
    case TModeLibrary::mlITunes: result |= MediaInfoITunes; break;
    case TModeLibrary::mlIPhoto: result |= MediaInfoIPhoto; break;
    case TModeLibrary::mlPhotos: result |= MediaInfoPhotos; break;
    case TModeLibrary::mlNone: {
      if (IsFileInITunesLibrary(name)) result |= MediaInfoITunes;
      int index = -1;
      if (FindIPhotoLibraryItem(name, index)) result |= MediaInfoIPhoto;
    }
  }
  if (IsFileInWMPLibrary(name)) result |= MediaInfoWMP;
  return result;
}

void TScanEngine::StartMediaLibReaders() {
  // A new scan: the lists of the last one are dropped (a reader still running for them cannot publish).
  FreeMediaLibFileLists();
  fITunesThread.reset();
  fWMPThread.reset();
  twinlark::engine_detail::RefreshIdleRequest(*this);
  if (IsScanCancelled() || fFiles.Count() == 0 || !fRequest.ShowMediaLib) return;
  // In the iTunes-library mode every item is an iTunes track: no list is needed.
  if (ModeLibrary(fCompareMode) != TModeLibrary::mlITunes) fITunesThread = TMediaLibReaderThread::Start(TMediaLibReaderThread::lrITunes);
  fWMPThread = TMediaLibReaderThread::Start(TMediaLibReaderThread::lrWMP);
}

void TScanEngine::DetectAllMediaInfo() {
  twinlark::engine_detail::RefreshIdleRequest(*this);
  if (IsScanCancelled() || !fRequest.ShowMediaLib) return;
  if (!fITunesThread && !fWMPThread) StartMediaLibReaders();
  auto cancelled = [this] { return IsScanCancelled(); };
  // A reader that overruns its wait keeps running on its own; its list is then simply not used this scan.
  if (fITunesThread) fITunesThread->WaitFor(60, 500, cancelled);
  if (fWMPThread) fWMPThread->WaitFor(60, 500, cancelled);
  fITunesThread.reset();
  fWMPThread.reset();
  for (int i = 0; i < fFiles.Count(); ++i) {
    if (IsScanCancelled()) break;
    PFileItem item = fFiles[i];
    item->MediaInfo = DetectMediaInfo(item);
  }
}
