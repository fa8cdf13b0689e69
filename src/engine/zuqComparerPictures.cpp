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
#include <mutex>
#include <vector>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "engine/zuqPictureCache.h"
#include "engine/zuqPictureDecode.h"
#include "engine/zuqPictureGroups.h"
#include "engine/zuqMemoryTrim.h"
#include "engine/zuqReadPool.h"

using namespace twinlark::engine_detail;
using namespace twinlark::pictures;

namespace {

// What chooses a group's kept picture, beside the fingerprint: held for every picture through the grouping, so kept
// small.
struct TKeepFacts {
  int Width = 0, Height = 0;
  bool Turned = false, CameraData = false, Framed = false, Upscaled = false;
};

TKeepFacts KeepFactsOf(const TPictureFacts& F) { return {F.Width, F.Height, F.Turned, F.CameraData, F.Framed, F.Upscaled}; }

// A is rather kept than B: by the pictures (KeepOrder), then the larger file, then the older one. Scratch holds the
// two pictures' facts as KeepOrder reads them (the grouping asks from one thread).
bool KeepRather(const TKeepFacts& A, PFileItem IA, const TKeepFacts& B, PFileItem IB, int Keep,
                TPictureFacts (&Scratch)[2]) {
  const auto Fill = [](TPictureFacts& F, const TKeepFacts& K) {
    F.Width = K.Width;
    F.Height = K.Height;
    F.Turned = K.Turned;
    F.CameraData = K.CameraData;
    F.Framed = K.Framed;
    F.Upscaled = K.Upscaled;
  };
  Fill(Scratch[0], A);
  Fill(Scratch[1], B);
  if (const int O = KeepOrder(Scratch[0], Scratch[1], Keep)) return O < 0;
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

  // Each picture's fingerprint is held once, here: the grouping reads this array in place. Of the rest that was read,
  // the facts that choose the kept picture stay; the identity a picture was read with only until the cache has it.
  const std::size_t N = Jobs.size();
  std::vector<TPicturePrint> Prints(N);
  std::vector<TKeepFacts> Keep(N);
  std::vector<twinlark::platform::TFileIdentity> ReadAs(N);
  enum : char { NotRead, ReadNow, FromCache, Unreadable };
  std::vector<char> State(N, NotRead);
  // The reasons, for the few pictures that have one.
  std::mutex ErrorLock;
  std::vector<std::pair<std::size_t, QString>> Errors;
  TPictureCache Cache;
  Cache.Open(PictureCachePath());
  // The looks wait beside the cache file (on disk, where the temporary folder may be memory) for the second look.
  TLookStore Looks(N, QFileInfo(PictureCachePath()).absolutePath());
  {
    TPictureFacts F;
    TPictureLook Look;
    for (std::size_t K = 0; K < N; ++K) {
      const twinlark::platform::TFileIdentity Id = Jobs[K]->Identity.Get();
      if (Id.Known() && !Jobs[K]->IdentityFromList && Cache.Find(Id, F, &Look)) {
        State[K] = FromCache;
        Prints[K] = F.Print;
        Keep[K] = KeepFactsOf(F);
        Looks.Put(K, Look);
      }
    }
  }
  std::atomic<std::int64_t> Counter{0};
  fPicturesFound = static_cast<std::int64_t>(N);
  const unsigned Threads = std::max(1, QThread::idealThreadCount());
  ParallelFor(
      N,
      [&](std::size_t K) {
        if (fProgress->Cancelled()) return;
        PFileItem I = Jobs[K];
        if ((Counter.fetch_add(1, std::memory_order_relaxed) & 15) == 0) SetProgressPath(*fProgress, I->Name);
        if (State[K] == NotRead) {
          QString Why;
          TPictureFacts F;
          TPictureLook Seen;
          if (ReadPictureFacts(I->NativeFullName(), F, Why, nullptr, &Seen)) {
            Prints[K] = F.Print;
            Keep[K] = KeepFactsOf(F);
            ReadAs[K] = F.Identity;
            Looks.Put(K, Seen);
            State[K] = ReadNow;
          } else {
            State[K] = Unreadable;
            std::lock_guard<std::mutex> L(ErrorLock);
            Errors.emplace_back(K, Why);
          }
        }
        fProgress->FilesCompared.fetch_add(1, std::memory_order_relaxed);
      },
      Threads);
  // Read: every picture whose fingerprint the scan has (from its file or from the cache) or whose reason it knows; after
  // Stop the others were never looked at.
  fPicturesRead = std::count_if(State.begin(), State.end(), [](char S) { return S != NotRead; });

  // What could not be read is listed with its reason, in list order; what was read is kept for the next scan.
  std::sort(Errors.begin(), Errors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [K, Why] : Errors) {
    GetLogger().WriteLog(QStringLiteral("[Pictures]: ") + Jobs[K]->ShownFullName() + QStringLiteral(": ") + Why,
                         lsvWarning);
    if (fNoteUnreadableFile)
      fNoteUnreadableFile(Jobs[K]->ShownFullName(), Why);
    else if (fNoteUnreadable)
      fNoteUnreadable(Why);
  }
  std::vector<std::pair<std::size_t, QString>>().swap(Errors);
  {
    std::vector<std::size_t> New;
    for (std::size_t K = 0; K < N; ++K)
      if (State[K] == ReadNow) New.push_back(K);
    TPictureFacts F;
    Cache.Store(New.size(), [&](std::size_t k, TPictureFacts& Out, TPictureLook& L) {
      const std::size_t K = New[k];
      const TKeepFacts& P = Keep[K];
      F.Identity = ReadAs[K];
      F.Width = P.Width;
      F.Height = P.Height;
      F.Turned = P.Turned;
      F.CameraData = P.CameraData;
      F.Framed = P.Framed;
      F.Upscaled = P.Upscaled;
      F.Print = Prints[K];
      Out = F;
      Looks.Get(K, L);
    });
  }
  std::vector<twinlark::platform::TFileIdentity>().swap(ReadAs);
  for (std::size_t K = 0; K < N; ++K)
    if (State[K] == NotRead || State[K] == Unreadable) Jobs[K]->fExcluded = true;
  if (fProgress->Cancelled()) return;

  // The read pictures to the front, in place: Place[k] is where the k-th of them was in Jobs.
  std::vector<std::uint32_t> Place;
  Place.reserve(N);
  for (std::size_t K = 0; K < N; ++K)
    if (State[K] == ReadNow || State[K] == FromCache) {
      const std::size_t k = Place.size();
      Place.push_back(static_cast<std::uint32_t>(K));
      if (k != K) {
        Prints[k] = Prints[K];
        Keep[k] = Keep[K];
      }
    }
  Prints.resize(Place.size());
  Keep.resize(Place.size());
  std::vector<char>().swap(State);
  // The readers' buffers (one set a thread) and what was read only for the cache go back to the system before the
  // grouping takes its index.
  TrimFreedMemory();
  TPictureFacts Scratch[2];
  const std::vector<TPictureGroup> Groups = GroupPictures(
      Prints, fPictureLevel,
      [&](std::size_t A, std::size_t B) {
        return KeepRather(Keep[A], Jobs[Place[A]], Keep[B], Jobs[Place[B]], fPictureKeep, Scratch);
      },
      [this] { return fProgress->Cancelled(); },
      [&](std::size_t A, std::size_t B) {
        TPictureLook LA, LB;
        return Looks.Get(Place[A], LA) && Looks.Get(Place[B], LB) &&
               LooksLikeCrop(LA, Keep[A].Width, Keep[A].Height, LB, Keep[B].Width, Keep[B].Height, fPictureLevel);
      });
  for (PFileItem I : Jobs) I->fExcluded = true;
  // The grouped pictures' facts in one block that every member's pointer shares (one allocation, not one a picture).
  std::size_t Members = 0;
  for (const TPictureGroup& Group : Groups) Members += Group.size();
  auto Infos = std::make_shared<std::vector<TPictureInfo>>(Members);
  std::size_t At = 0;
  std::uint32_t G = 0;
  for (const TPictureGroup& Group : Groups) {
    ++G;
    for (const TPictureMember& M : Group) {
      PFileItem I = Jobs[Place[M.Index]];
      TPictureInfo& Info = (*Infos)[At++];
      Info.Width = Keep[M.Index].Width;
      Info.Height = Keep[M.Index].Height;
      Info.Similarity = M.Similarity;
      Info.Kept = &M == &Group.front();
      Info.Print = Prints[M.Index];
      I->Picture = std::shared_ptr<const TPictureInfo>(Infos, &Info);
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
