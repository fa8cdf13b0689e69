// The same-music comparer: every audio file is decoded for its print (in parallel) or its print is taken from the
// cache, the recordings are grouped through an index over the prints (zuqSoundGroups), and the sort then only
// brings each group's members together. A group's kept recording is the best copy: lossless over lossy, then the
// higher bitrate, then the longer, then the larger file, then the older one; each member carries its similarity to
// it.
#include "engine/zuqComparerBase.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "engine/zuqReadPool.h"
#include "engine/zuqSoundCache.h"
#include "engine/zuqSoundGroups.h"
#include "engine/zuqSoundPrint.h"

using namespace twinlark::engine_detail;
using namespace twinlark::sounds;

namespace {

// Prints read are handed to the cache in batches of this many, so a scan stopped or killed half way keeps most of
// its work.
constexpr std::size_t CacheBatch = 64;

bool KeepRather(const TSoundFacts& A, PFileItem IA, const TSoundFacts& B, PFileItem IB) {
  if (const int C = BetterCopy(A, B); C != 0) return C > 0;
  if (IA->Size != IB->Size) return IA->Size > IB->Size;
  if (IA->Modified != IB->Modified) return IA->Modified < IB->Modified;
  return false;
}

}  // namespace

void TFileComparerSound::Prepare() {
  if (!fFiles) return;
  std::vector<PFileItem> Jobs;
  for (PFileItem I : fFiles->List()) {
    I->SortGroup = 0;
    I->Sound = nullptr;
    // Files of other kinds take no part in this mode.
    if (!I->fExcluded && !IsSoundName(I->Name)) I->fExcluded = true;
    if (!I->fExcluded) Jobs.push_back(I);
  }
  SortByDiskOrder(Jobs);
  fProgress->FilesToCompare.fetch_add(static_cast<std::int64_t>(Jobs.size()), std::memory_order_relaxed);
  // Without the sound module no recording can be read: each is counted unread with that one reason (the loader
  // logged where it looked), and the scan ends with no group rather than a wrong one.
  if (QString Why; !Jobs.empty() && !SoundModuleLoads(Why)) {
    for (PFileItem I : Jobs) {
      I->fExcluded = true;
      if (fNoteUnreadable) fNoteUnreadable(Why);
    }
    fProgress->FilesCompared.fetch_add(static_cast<std::int64_t>(Jobs.size()), std::memory_order_relaxed);
    return;
  }

  std::vector<TSoundFacts> Facts(Jobs.size());
  std::vector<char> Read(Jobs.size(), 0);
  std::vector<QString> Errors(Jobs.size());
  TSoundCache Cache;
  Cache.Open(SoundCachePath());
  std::vector<char> Cached(Jobs.size(), 0);
  for (std::size_t K = 0; K < Jobs.size(); ++K) {
    const twinlark::platform::TFileIdentity Id = Jobs[K]->Identity.Get();
    if (Id.Known() && !Jobs[K]->IdentityFromList && Cache.Find(Id, Facts[K])) Cached[K] = Read[K] = 1;
  }
  std::mutex PendingLock;
  std::vector<TSoundFacts> Pending;
  std::atomic<std::int64_t> Counter{0};
  const unsigned Threads = std::max(1, QThread::idealThreadCount());
  ParallelFor(
      Jobs.size(),
      [&](std::size_t K) {
        if (fProgress->Cancelled()) return;
        PFileItem I = Jobs[K];
        if ((Counter.fetch_add(1, std::memory_order_relaxed) & 15) == 0) SetProgressPath(*fProgress, I->Name);
        if (!Cached[K]) {
          QString Why;
          if (ReadSoundFacts(I->NativeFullName(), Facts[K], Why)) {
            Read[K] = 1;
            std::vector<TSoundFacts> Batch;
            {
              std::lock_guard<std::mutex> L(PendingLock);
              Pending.push_back(Facts[K]);
              if (Pending.size() >= CacheBatch) Batch.swap(Pending);
            }
            if (!Batch.empty()) {
              std::lock_guard<std::mutex> L(PendingLock);
              Cache.Store(Batch);
            }
          } else {
            Errors[K] = Why;
          }
        }
        fProgress->FilesCompared.fetch_add(1, std::memory_order_relaxed);
      },
      Threads);
  Cache.Store(Pending);

  // What could not be read is listed with its reason, in list order.
  for (std::size_t K = 0; K < Jobs.size(); ++K) {
    if (Read[K]) continue;
    Jobs[K]->fExcluded = true;
    if (Errors[K].isEmpty()) continue;  // stopped before it was read
    GetLogger().WriteLog(QStringLiteral("[Music]: ") + Jobs[K]->ShownFullName() + QStringLiteral(": ") + Errors[K],
                         lsvWarning);
    if (fNoteUnreadable) fNoteUnreadable(Errors[K]);
  }
  if (fProgress->Cancelled()) return;

  std::vector<std::size_t> Place;  // the read recordings, as places in Jobs
  std::vector<const TSoundFacts*> Prints;
  for (std::size_t K = 0; K < Jobs.size(); ++K)
    if (Read[K]) {
      Place.push_back(K);
      Prints.push_back(&Facts[K]);
    }
  const std::vector<TSoundGroup> Groups = GroupSounds(
      Prints, fSoundLevel,
      [&](std::size_t A, std::size_t B) {
        return KeepRather(Facts[Place[A]], Jobs[Place[A]], Facts[Place[B]], Jobs[Place[B]]);
      },
      [this] { return fProgress->Cancelled(); });
  for (PFileItem I : Jobs) I->fExcluded = true;
  std::uint32_t G = 0;
  for (const TSoundGroup& Group : Groups) {
    ++G;
    for (const TSoundMember& M : Group) {
      const std::size_t K = Place[M.Index];
      PFileItem I = Jobs[K];
      auto Info = std::make_shared<TSoundInfo>();
      Info->DurationMs = Facts[K].DurationMs;
      Info->Bitrate = Facts[K].Bitrate;
      Info->Format = Facts[K].Format;
      Info->Lossless = Facts[K].Lossless;
      Info->Similarity = M.Similarity;
      Info->Kept = &M == &Group.front();
      Info->Print = std::move(Facts[K].Print);
      I->Sound = std::shared_ptr<const TSoundInfo>(std::move(Info));
      I->SortGroup = G;
      I->fExcluded = false;
    }
  }
}

int TFileComparerSound::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (Left->fExcluded || Right->fExcluded || Left->SortGroup == 0 || Right->SortGroup == 0)
    return CompareExcluded(Left, Right);
  if (Left->SortGroup != Right->SortGroup) return Cmp(Left->SortGroup, Right->SortGroup);
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerSound::FindDuplicates() { RenumberAndSplit(nullptr); }
