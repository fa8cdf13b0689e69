// The comparer of the plug-in modes (7, 9, 11): the tag or cloud comparer where the plug-in supports them,
// else the checksum comparer.
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqComparers.h"

TVirtualFileComparer::TVirtualFileComparer() = default;

TVirtualFileComparer::~TVirtualFileComparer() = default;

// Chooses the tag comparer where the plug-in supports music tags, else the cloud comparer where it
// supports virtual files. It returns null when neither applies or Prepare has not made it. Each
// call copies this comparer's run settings onto the choice, so it reads the current files,
// counters and progress.
TFileComparerClass* TVirtualFileComparer::Delegate() {
  const IScannerPluginPtr& P = fPlugin;
  TFileComparerClass* D = nullptr;
  if (fTagsComparer && P && P->SupportsMusicTags())
    D = fTagsComparer.get();
  else if (fCloudsComparer && P && P->SupportsVirtualFiles())
    D = fCloudsComparer.get();
  if (D) {
    D->fFiles = fFiles;
    D->fCompareOptions = fCompareOptions;
    D->fMusicTags = fMusicTags;
    D->fCompareMode = fCompareMode;
    D->fScanThread = fScanThread;
    D->fCounters = fCounters;
    D->fProgress = fProgress;
    D->fNoteUnreadable = fNoteUnreadable;
  }
  return D;
}

void TVirtualFileComparer::Prepare() {
  fPlugin = FindScannerPlugin(fCompareMode);
  // Each sub-comparer is made once and kept for later runs; a plug-in that supports both gets
  // both, though Delegate prefers tags.
  if (fPlugin && fPlugin->SupportsMusicTags() && !fTagsComparer) fTagsComparer = std::make_unique<TFileComparerTags>();
  if (fPlugin && fPlugin->SupportsVirtualFiles() && !fCloudsComparer)
    fCloudsComparer = std::make_unique<TFileComparerClouds>();
  if (TFileComparerClass* D = Delegate())
    D->Prepare();
  else
    TFileComparerCRC::Prepare();
}

int TVirtualFileComparer::Compare(PFileItem Left, PFileItem Right) {
  // Without a delegate, the checksum comparer decides.
  if (TFileComparerClass* D = Delegate()) return D->Compare(Left, Right);
  return TFileComparerCRC::Compare(Left, Right);
}

void TVirtualFileComparer::FindDuplicates() {
  if (TFileComparerClass* D = Delegate())
    D->FindDuplicates();
  else
    TFileComparerCRC::FindDuplicates();
}
