// The music-tag comparer (mode 3): items with tags compare by the checksum of their tag key; items without
// compare by content where the options (or the plug-in) say so, else all alike.
#include "engine/zuqComparerBase.h"

#include <vector>

#include "core/zuqSettings.h"
#include "engine/zuqFileReader.h"
#include "engine/zuqReadPool.h"
#include "engine/zuqScanEngineIntf.h"

using namespace twinlark::engine_detail;

namespace {
bool TagsUseContent(std::uint8_t Mode) {
  if (Settings.MusicTagsOptions.Contains(mtCombined)) return true;
  IScannerPluginPtr P = FindScannerPlugin(Mode);
  return P && P->SupportsMusicTags();
}

// The tag value of an item: the checksum of its lower-cased key as UTF-16LE bytes.
void SetTagValue(PFileItem I) {
  const QString Lower = I->AudioTagValues.toLower();
  QByteArray Bytes;
  Bytes.reserve(Lower.size() * 2);
  for (QChar C : Lower) {
    Bytes.append(static_cast<char>(C.unicode() & 0xFF));
    Bytes.append(static_cast<char>(C.unicode() >> 8));
  }
  I->CRC32 = CrcOf(0, Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
  I->CRC32Valid = true;
}

TReadResult HashWhole(PFileItem I, int& Err, const std::atomic<bool>& Cancel) {
  I->ShortCRC32Valid = false;
  return HashFull(I, Err, Cancel);
}
}  // namespace

void TFileComparerTags::Prepare() {
  if (!fFiles) return;
  const bool Content = TagsUseContent(fCompareMode);
  std::vector<PFileItem> Jobs;
  for (PFileItem I : fFiles->List()) {
    if (I->fExcluded || I->CRC32Valid) continue;
    if (!I->AudioTagValues.isEmpty())
      SetTagValue(I);
    else if (Content)
      Jobs.push_back(I);
    else {
      I->CRC32 = 0xFFFFFFFFu;
      I->CRC32Valid = true;
    }
  }
  std::int64_t Bound = 0;
  for (PFileItem I : Jobs) Bound += std::max<std::int64_t>(I->Size, 0);
  fProgress->BytesToRead.fetch_add(Bound, std::memory_order_relaxed);
  fProgress->FilesToCompare.fetch_add(static_cast<std::int64_t>(Jobs.size()), std::memory_order_relaxed);
  HashInParallel(Jobs, *fFiles, *fProgress,
                 [this](PFileItem I, int& Err) { return HashWhole(I, Err, fProgress->Cancel); });
}

int TFileComparerTags::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (DropUnfinishedOnStop(*fProgress, Left, Right, [](PFileItem I) { return !I->CRC32Valid; })) return 0;
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  for (PFileItem I : {Left, Right})
    if (!I->CRC32Valid) {
      if (!I->AudioTagValues.isEmpty()) {
        SetTagValue(I);
      } else if (TagsUseContent(fCompareMode)) {
        int Err = 0;
        const TReadResult RR = HashWhole(I, Err, fProgress->Cancel);
        if (RR == rrCancelled) {
          I->fExcluded = true;
          return 0;
        }
        if (RR == rrError) {
          std::vector<std::pair<PFileItem, int>> Errors{{I, Err}};
          ReportReadErrors(Errors, *fFiles);
        }
      } else {
        I->CRC32 = 0xFFFFFFFFu;
        I->CRC32Valid = true;
      }
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerTags::FindDuplicates() { RenumberAndSplitByNameSizeOptions(); }
