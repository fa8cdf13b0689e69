// The comparer of cloud and other purely virtual files: items compare by the fingerprint their plug-in gives.
#include "engine/zuqComparerBase.h"

#include <QHash>

#include "engine/zuqReadPool.h"
#include "engine/zuqScanEngineIntf.h"

#include <algorithm>

using namespace twinlark::engine_detail;

namespace {
// The reason a file's content could not be read, for the run to count and tell (nothing unread is a complete
// scan); empty when it was read, the file has no content to read, or the run stops.
QString UnreadReason(TScannerPlugin* Base, PFileItem I, const TScanEngineProgressInfo& Progress) {
  if (!Base || Progress.Cancelled()) return QString();
  return Base->UnreadReason(I->fVirtualFile);
}
}  // namespace

void TFileComparerClouds::Prepare() {
  if (!fFiles) return;
  IScannerPluginPtr P = FindScannerPlugin(fCompareMode);
  if (!P) return;
  // Groups need equal sizes, so a file whose size no other file has is never fingerprinted (a fingerprint
  // may cost a download).
  QHash<std::int64_t, int> SizeCount;
  for (PFileItem I : fFiles->List())
    if (!I->fExcluded) ++SizeCount[I->Size];
  std::vector<PFileItem> Wanted;
  for (PFileItem I : fFiles->List())
    if (!I->fExcluded && !I->CRC32Valid && I->fVirtualFile && SizeCount.value(I->Size) >= 2) Wanted.push_back(I);
  auto* Base = dynamic_cast<TScannerPlugin*>(P.get());
  // A plug-in that downloads its fingerprints reads a few files at a time, as its service allows.
  const unsigned Threads = static_cast<unsigned>(std::clamp(Base ? Base->ParallelFileUIDs() : 1, 1, 8));
  fProgress->FilesToCompare.fetch_add(static_cast<std::int64_t>(Wanted.size()), std::memory_order_relaxed);
  ParallelFor(
      Wanted.size(),
      [&](std::size_t K) {
        if (fProgress->Cancelled()) return;
        PFileItem I = Wanted[K];
        I->CRC32 = P->GetFileUID(I->fVirtualFile);
        I->CRC32Valid = true;
        // No fingerprint is no evidence of equal content.
        if (I->CRC32 == 0) {
          I->fExcluded = true;
          if (const QString Why = UnreadReason(Base, I, *fProgress); !Why.isEmpty() && fNoteUnreadable) fNoteUnreadable(Why);
        }
        fProgress->FilesCompared.fetch_add(1, std::memory_order_relaxed);
      },
      Threads);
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
        if (I->CRC32 == 0)
          if (const QString Why = UnreadReason(dynamic_cast<TScannerPlugin*>(P.get()), I, *fProgress);
              !Why.isEmpty() && fNoteUnreadable)
            fNoteUnreadable(Why);
      }
      if (!I->CRC32Valid || I->CRC32 == 0) I->fExcluded = true;
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerClouds::FindDuplicates() { RenumberAndSplitByNameSizeOptions(); }
