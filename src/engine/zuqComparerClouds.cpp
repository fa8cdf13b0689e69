// The comparer of cloud and other purely virtual files: items compare by the fingerprint their plug-in gives.
#include "engine/zuqComparerBase.h"

#include <QHash>

#include "engine/zuqScanEngineIntf.h"

using namespace twinlark::engine_detail;

void TFileComparerClouds::Prepare() {
  if (!fFiles) return;
  IScannerPluginPtr P = FindScannerPlugin(fCompareMode);
  // Groups need equal sizes, so a file whose size no other file has is never fingerprinted (a fingerprint
  // may cost a download).
  QHash<std::int64_t, int> SizeCount;
  for (PFileItem I : fFiles->List())
    if (!I->fExcluded) ++SizeCount[I->Size];
  for (PFileItem I : fFiles->List()) {
    if (I->fExcluded || I->CRC32Valid || fProgress->Cancelled()) continue;
    if (SizeCount.value(I->Size) < 2) continue;
    if (!P || !I->fVirtualFile) continue;
    I->CRC32 = P->GetFileUID(I->fVirtualFile);
    I->CRC32Valid = true;
    // No fingerprint is no evidence of equal content.
    if (I->CRC32 == 0) I->fExcluded = true;
  }
}

int TFileComparerClouds::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  // A fingerprint may cover only the start of a file: equal content needs equal size as well.
  if (Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  if (DropUnfinishedOnStop(*fProgress, Left, Right, [](PFileItem I) { return !I->CRC32Valid; })) return 0;
  IScannerPluginPtr P = FindScannerPlugin(fCompareMode);
  for (PFileItem I : {Left, Right})
    if (!I->CRC32Valid && !I->fExcluded) {
      if (P && I->fVirtualFile) {
        I->CRC32 = P->GetFileUID(I->fVirtualFile);
        I->CRC32Valid = true;
      }
      if (!I->CRC32Valid || I->CRC32 == 0) I->fExcluded = true;
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerClouds::FindDuplicates() { RenumberAndSplitByNameSizeOptions(); }
