// The music-tag comparer (mode 3): items with tags compare by the checksum of their tag key; items without
// compare by content where the options (or the plug-in) say so, else all alike. A checksum match alone never
// makes a group: each key, and each content read, also gets a strong sum with this run's seed (as in the
// checksum comparer), and a key never meets a content.
#include "engine/zuqComparerBase.h"

#include <vector>

#include "core/zuqSettings.h"
#include "engine/zuqFileReader.h"
#include "engine/zuqReadPool.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/tags/zuqAudioTag.h"

using namespace twinlark::engine_detail;

struct TFileComparerTags::TSums {
  std::uint64_t Seed = NewContentSeed();
  std::vector<TContentSum> Of;  // place 0 unused
  TContentSum* Find(PFileItem I) {
    return I->SortGroup != 0 && I->SortGroup < Of.size() ? &Of[I->SortGroup] : nullptr;
  }
};

namespace {
bool TagsUseContent(std::uint8_t Mode, TMusicTagsOptions Options) {
  if (Options.Contains(mtCombined)) return true;
  IScannerPluginPtr P = FindScannerPlugin(Mode);
  return P && P->SupportsMusicTags();
}

// Tag keys are summed with a seed of their own, so a key never has the sum of a file's content.
constexpr std::uint64_t TagKeySeedMix = 0x9E3779B97F4A7C15ull;

// The tag value of an item: the checksum of its lower-cased key as UTF-16LE bytes, and their sum. The key is read
// in Unicode's composed form first: a title tagged on a Mac (decomposed) is the same title.
void SetTagValue(PFileItem I, TContentSum* Sum, std::uint64_t Seed) {
  const QString& Key = I->AudioTagValues;
  const QString Lower = MusicTagKeyFolded(Key);
  QByteArray Bytes;
  Bytes.reserve(Lower.size() * 2);
  for (QChar C : Lower) {
    Bytes.append(static_cast<char>(C.unicode() & 0xFF));
    Bytes.append(static_cast<char>(C.unicode() >> 8));
  }
  I->CRC32 = CrcOf(0, Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
  I->CRC32Valid = true;
  if (Sum) *Sum = ContentSumOf(Bytes.constData(), static_cast<std::size_t>(Bytes.size()), Seed ^ TagKeySeedMix);
}

TReadResult HashWhole(PFileItem I, int& Err, const std::atomic<bool>& Cancel, TContentSum* Sum,
                      std::uint64_t Seed) {
  I->ShortCRC32Valid = false;
  return HashFull(I, Err, Cancel, Sum, Seed);
}
}  // namespace

TFileComparerTags::TFileComparerTags() = default;

TFileComparerTags::~TFileComparerTags() = default;

void TFileComparerTags::Prepare() {
  fSums.reset();
  if (!fFiles) return;
  fSums = std::make_unique<TSums>();
  TSums& S = *fSums;
  S.Of.resize(static_cast<std::size_t>(fFiles->Count()) + 1);
  std::uint32_t Place = 0;
  for (PFileItem I : fFiles->List()) I->SortGroup = ++Place;
  // A value computed before this run has no sum of this run's seed: it is computed again.
  for (PFileItem I : fFiles->List()) I->CRC32Valid = false;
  const bool Content = TagsUseContent(fCompareMode, fMusicTags);
  std::vector<PFileItem> Jobs;
  for (PFileItem I : fFiles->List()) {
    if (I->fExcluded || I->CRC32Valid) continue;
    if (!I->AudioTagValues.isEmpty())
      SetTagValue(I, S.Find(I), S.Seed);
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
  HashInParallel(Jobs, *fFiles, *fProgress, [this, &S](PFileItem I, int& Err) {
    return HashWhole(I, Err, fProgress->Cancel, S.Find(I), S.Seed);
  }, fCounters);
}

int TFileComparerTags::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (DropUnfinishedOnStop(*fProgress, Left, Right, [](PFileItem I) { return !I->CRC32Valid; })) return 0;
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  for (PFileItem I : {Left, Right})
    if (!I->CRC32Valid) {
      TContentSum* Sum = fSums ? fSums->Find(I) : nullptr;
      const std::uint64_t Seed = fSums ? fSums->Seed : 0;
      if (!I->AudioTagValues.isEmpty()) {
        SetTagValue(I, Sum, Seed);
      } else if (TagsUseContent(fCompareMode, fMusicTags)) {
        int Err = 0;
        const TReadResult RR = HashWhole(I, Err, fProgress->Cancel, Sum, Seed);
        if (RR == rrCancelled) {
          I->fExcluded = true;
          return 0;
        }
        if (RR == rrError) {
          std::vector<std::pair<PFileItem, int>> Errors{{I, Err}};
          ReportReadErrors(Errors, *fFiles, fCounters);
        }
      } else {
        I->CRC32 = 0xFFFFFFFFu;
        I->CRC32Valid = true;
      }
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  const TContentSum* L = fSums ? fSums->Find(Left) : nullptr;
  const TContentSum* Rs = fSums ? fSums->Find(Right) : nullptr;
  // Without a sum a match cannot be confirmed: the two stay apart, in a stable order.
  if (!L || !Rs) return CompareExcluded(Left, Right);
  if (*L != *Rs) return *L < *Rs ? -1 : 1;
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerTags::FindDuplicates() {
  RenumberAndSplitByNameSizeOptions();
  fSums.reset();
}
