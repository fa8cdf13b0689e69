// The similar-pictures comparer: every picture's fingerprint is read (in parallel, from a reduced decode) or taken
// from the cache, the pictures are grouped through an index over the fingerprints (zuqPictureGroups), and the sort
// then only brings each group's members together. A group's kept picture is the original as a person picks it (see
// KeepRather), or by the setting the largest; each member carries its similarity to it.
#include "engine/zuqComparerBase.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "engine/zuqPictureCache.h"
#include "engine/zuqPictureDecode.h"
#include "engine/zuqPictureGroups.h"
#include "engine/zuqReadPool.h"

using namespace twinlark::engine_detail;
using namespace twinlark::pictures;

namespace {

// A is rather kept than B: by the pictures (KeepOrder), then the larger file, then the older one.
bool KeepRather(const TPictureFacts& A, PFileItem IA, const TPictureFacts& B, PFileItem IB, int Keep) {
  if (const int O = KeepOrder(A, B, Keep)) return O < 0;
  if (IA->Size != IB->Size) return IA->Size > IB->Size;
  if (IA->Modified != IB->Modified) return IA->Modified < IB->Modified;
  return false;
}

}  // namespace

void TFileComparerPictures::Prepare() {
  if (!fFiles) return;
  std::vector<PFileItem> Jobs;
  for (PFileItem I : fFiles->List()) {
    I->SortGroup = 0;
    I->Picture = nullptr;
    // Files of other kinds take no part in this mode.
    if (!I->fExcluded && !IsPictureName(I->Name)) I->fExcluded = true;
    if (!I->fExcluded) Jobs.push_back(I);
  }
  SortByDiskOrder(Jobs);
  fProgress->FilesToCompare.fetch_add(static_cast<std::int64_t>(Jobs.size()), std::memory_order_relaxed);

  std::vector<TPictureFacts> Facts(Jobs.size());
  std::vector<char> Read(Jobs.size(), 0);
  std::vector<QString> Errors(Jobs.size());
  TPictureCache Cache;
  Cache.Open(PictureCachePath());
  std::vector<char> Cached(Jobs.size(), 0);
  // The looks wait beside the cache file (on disk, where the temporary folder may be memory) for the second look.
  TLookStore Looks(Jobs.size(), QFileInfo(PictureCachePath()).absolutePath());
  TPictureLook Look;
  for (std::size_t K = 0; K < Jobs.size(); ++K) {
    const twinlark::platform::TFileIdentity Id = Jobs[K]->Identity.Get();
    if (Id.Known() && !Jobs[K]->IdentityFromList && Cache.Find(Id, Facts[K], &Look)) {
      Cached[K] = Read[K] = 1;
      Looks.Put(K, Look);
    }
  }
  std::atomic<std::int64_t> Counter{0}, Done{0};
  fPicturesFound = static_cast<std::int64_t>(Jobs.size());
  const unsigned Threads = std::max(1, QThread::idealThreadCount());
  ParallelFor(
      Jobs.size(),
      [&](std::size_t K) {
        if (fProgress->Cancelled()) return;
        PFileItem I = Jobs[K];
        if ((Counter.fetch_add(1, std::memory_order_relaxed) & 15) == 0) SetProgressPath(*fProgress, I->Name);
        if (!Cached[K]) {
          QString Why;
          TPictureLook Seen;
          if (ReadPictureFacts(I->NativeFullName(), Facts[K], Why, nullptr, &Seen)) {
            Read[K] = 1;
            Looks.Put(K, Seen);
          } else
            Errors[K] = Why;
        }
        fProgress->FilesCompared.fetch_add(1, std::memory_order_relaxed);
        Done.fetch_add(1, std::memory_order_relaxed);
      },
      Threads);
  fPicturesRead = Done.load();

  // What could not be read is listed with its reason, in list order; what was read is kept for the next scan.
  std::vector<TPictureFacts> NewFacts;
  std::vector<std::size_t> NewPlace;
  for (std::size_t K = 0; K < Jobs.size(); ++K) {
    if (Read[K]) {
      if (!Cached[K]) {
        NewFacts.push_back(Facts[K]);
        NewPlace.push_back(K);
      }
      continue;
    }
    Jobs[K]->fExcluded = true;
    if (Errors[K].isEmpty()) continue;  // stopped before it was read
    GetLogger().WriteLog(QStringLiteral("[Pictures]: ") + Jobs[K]->ShownFullName() + QStringLiteral(": ") + Errors[K],
                         lsvWarning);
    if (fNoteUnreadableFile)
      fNoteUnreadableFile(Jobs[K]->ShownFullName(), Errors[K]);
    else if (fNoteUnreadable)
      fNoteUnreadable(Errors[K]);
  }
  Cache.Store(NewFacts, [&](std::size_t k, TPictureLook& L) { Looks.Get(NewPlace[k], L); });
  if (fProgress->Cancelled()) return;

  std::vector<std::size_t> Place;  // the read pictures, as places in Jobs
  std::vector<TPicturePrint> Prints;
  for (std::size_t K = 0; K < Jobs.size(); ++K)
    if (Read[K]) {
      Place.push_back(K);
      Prints.push_back(Facts[K].Print);
    }
  const std::vector<TPictureGroup> Groups = GroupPictures(
      Prints, fPictureLevel,
      [&](std::size_t A, std::size_t B) {
        return KeepRather(Facts[Place[A]], Jobs[Place[A]], Facts[Place[B]], Jobs[Place[B]], fPictureKeep);
      },
      [this] { return fProgress->Cancelled(); },
      [&](std::size_t A, std::size_t B) {
        const TPictureFacts &FA = Facts[Place[A]], &FB = Facts[Place[B]];
        TPictureLook LA, LB;
        return Looks.Get(Place[A], LA) && Looks.Get(Place[B], LB) &&
               LooksLikeCrop(LA, FA.Width, FA.Height, LB, FB.Width, FB.Height, fPictureLevel);
      });
  for (PFileItem I : Jobs) I->fExcluded = true;
  std::uint32_t G = 0;
  for (const TPictureGroup& Group : Groups) {
    ++G;
    for (const TPictureMember& M : Group) {
      const std::size_t K = Place[M.Index];
      PFileItem I = Jobs[K];
      auto Info = std::make_shared<TPictureInfo>();
      Info->Width = Facts[K].Width;
      Info->Height = Facts[K].Height;
      Info->Similarity = M.Similarity;
      Info->Kept = &M == &Group.front();
      Info->Print = Facts[K].Print;
      I->Picture = std::shared_ptr<const TPictureInfo>(std::move(Info));
      I->SortGroup = G;
      I->fExcluded = false;
    }
  }
}

int TFileComparerPictures::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (Left->fExcluded || Right->fExcluded || Left->SortGroup == 0 || Right->SortGroup == 0)
    return CompareExcluded(Left, Right);
  if (Left->SortGroup != Right->SortGroup) return Cmp(Left->SortGroup, Right->SortGroup);
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerPictures::FindDuplicates() { RenumberAndSplit(nullptr); }
