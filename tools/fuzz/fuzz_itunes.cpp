// The music library file's reader on any bytes: the file is read as the playlist picker and a scan read it, and
// every playlist, its tracks and their columns are asked for.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "plugins/media/zuqScanITunes.h"

namespace {

void Walk(TiTunesXMLfs& P, const IVirtualFolderPtr& AFolder, int ADepth) {
  if (ADepth > 64) return;
  for (const IVirtualFolderPtr& F : P.GetVirtualSubFolders(AFolder)) {
    P.VirtualFolderFromPath(F->DisplayPath());
    for (const IVirtualFilePtr& T : P.GetVirtualFiles(F)) {
      P.VirtualFileExists(T);
      P.GetRealPath(T);
      for (int C = 0; C < P.GetColumnCount(); ++C) {
        P.GetColumnValueAsString(T, C);
        P.GetColumnValueAsVariant(T, C);
      }
    }
    Walk(P, F, ADepth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  const twinlark::fuzz::TInputBudget Heap(Size);
  static twinlark::fuzz::TMemoryFile File;
  File.Write(Data, Size);
  TiTunesXMLfs P;
  P.fWarningShown = true;
  P.LibraryFileOverride = File.Name();
  if (P.Init()) Walk(P, nullptr, 0);
  return 0;
}
