#include "engine/zuqSoundGroups.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace twinlark::sounds {

namespace {

// A posting: the item's key in the upper 24 bits, the recording in the next 28, the item's place in the lowest 12.
constexpr int FileBits = 28, PlaceBits = 12;
constexpr std::uint64_t FileMask = (std::uint64_t{1} << FileBits) - 1, PlaceMask = (std::uint64_t{1} << PlaceBits) - 1;
// Shared items at one alignment (give or take one item) that make two recordings worth comparing.
constexpr int MinHits = 3;
// A key held by more postings than this says nothing (a tone, a hum held for long): it is not followed.
constexpr std::size_t MaxPostingsPerKey = 4000;

std::uint32_t KeyOf(std::uint32_t Item) { return Item >> 8; }
bool Indexed(std::uint32_t Key) {
  std::uint32_t H = Key * 0x9E3779B1u;
  return (H >> 30) == 0;
}

}  // namespace

std::vector<TSoundGroup> GroupSounds(const std::vector<const TSoundFacts*>& Facts, int Level,
                                     const std::function<bool(std::size_t, std::size_t)>& Preferred,
                                     const std::function<bool()>& Cancel) {
  std::vector<TSoundGroup> Groups;
  const std::size_t N = std::min<std::size_t>(Facts.size(), FileMask);
  const int Bound = SoundLevelBound(Level);
  std::vector<std::uint64_t> Postings;
  std::size_t Total = 0;
  for (std::size_t F = 0; F < N; ++F)
    if (!Facts[F]->Quiet) Total += std::min<std::size_t>(Facts[F]->Print.size(), PlaceMask + 1) / 3;
  // The postings are laid out by bucket (the key's upper bits) in one pass, each bucket then sorted on its own, and a
  // look-up goes straight to its bucket: no search through the whole index.
  const int BucketBits = Total > (std::size_t{1} << 22) ? 20 : 16;
  const std::size_t Buckets = std::size_t{1} << BucketBits;
  const auto BucketOf = [BucketBits](std::uint32_t Key) { return static_cast<std::size_t>(Key >> (24 - BucketBits)); };
  std::vector<std::uint32_t> Start(Buckets + 1, 0);
  const auto EachPosting = [&](const auto& Fn) {
    for (std::size_t F = 0; F < N; ++F) {
      const TSoundFacts& S = *Facts[F];
      if (S.Quiet) continue;
      const std::size_t Count = std::min<std::size_t>(S.Print.size(), PlaceMask + 1);
      for (std::size_t P = 0; P < Count; ++P) {
        const std::uint32_t Key = KeyOf(S.Print[P]);
        if (Indexed(Key)) Fn(Key, F, P);
      }
    }
  };
  EachPosting([&](std::uint32_t Key, std::size_t, std::size_t) { ++Start[BucketOf(Key) + 1]; });
  for (std::size_t B = 0; B < Buckets; ++B) Start[B + 1] += Start[B];
  Postings.resize(Start[Buckets]);
  {
    std::vector<std::uint32_t> Fill(Start.begin(), Start.end() - 1);
    EachPosting([&](std::uint32_t Key, std::size_t F, std::size_t P) {
      Postings[Fill[BucketOf(Key)]++] = std::uint64_t{Key} << (FileBits + PlaceBits) | std::uint64_t{F} << PlaceBits | P;
    });
  }
  for (std::size_t B = 0; B < Buckets; ++B)
    std::sort(Postings.begin() + Start[B], Postings.begin() + Start[B + 1]);

  std::vector<std::size_t> Order(N);
  std::iota(Order.begin(), Order.end(), std::size_t{0});
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t A, std::size_t B) { return Preferred(A, B); });
  std::vector<char> Taken(N, 0);
  std::vector<std::uint64_t> Hits;  // recording << 16 | offset + 32768
  for (const std::size_t K : Order) {
    if (Taken[K] || Facts[K]->Quiet) continue;
    if (Cancel && Cancel()) break;
    const TSoundFacts& A = *Facts[K];
    Hits.clear();
    const std::size_t Count = std::min<std::size_t>(A.Print.size(), PlaceMask + 1);
    for (std::size_t P = 0; P < Count; ++P) {
      const std::uint32_t Key = KeyOf(A.Print[P]);
      if (!Indexed(Key)) continue;
      const std::uint64_t Lo = std::uint64_t{Key} << (FileBits + PlaceBits);
      const auto BucketEnd = Postings.begin() + Start[BucketOf(Key) + 1];
      const auto First = std::lower_bound(Postings.begin() + Start[BucketOf(Key)], BucketEnd, Lo);
      const auto Last = std::lower_bound(First, BucketEnd, Lo + (std::uint64_t{1} << (FileBits + PlaceBits)));
      if (static_cast<std::size_t>(Last - First) > MaxPostingsPerKey) continue;
      for (auto It = First; It != Last; ++It) {
        const std::size_t F = static_cast<std::size_t>(*It >> PlaceBits & FileMask);
        if (F == K || Taken[F]) continue;
        const int Offset = static_cast<int>(*It & PlaceMask) - static_cast<int>(P);
        Hits.push_back(std::uint64_t{F} << 16 | static_cast<std::uint64_t>(Offset + 32768));
      }
    }
    std::sort(Hits.begin(), Hits.end());
    TSoundGroup Group{{K, 100}};
    for (std::size_t I = 0; I < Hits.size();) {
      const std::uint64_t F = Hits[I] >> 16;
      std::size_t J = I;
      while (J < Hits.size() && Hits[J] >> 16 == F) ++J;
      // The alignment most shared items agree on, give or take one item.
      int BestCount = 0, BestOffset = 0;
      for (std::size_t A0 = I, B0 = I; A0 < J; ++A0) {
        const int O = static_cast<int>(Hits[A0] & 0xFFFF);
        while (B0 < J && static_cast<int>(Hits[B0] & 0xFFFF) < O - 1) ++B0;
        std::size_t E = A0;
        while (E < J && static_cast<int>(Hits[E] & 0xFFFF) <= O + 1) ++E;
        if (static_cast<int>(E - B0) > BestCount) {
          BestCount = static_cast<int>(E - B0);
          BestOffset = O - 32768;
        }
      }
      I = J;
      if (BestCount < MinHits) continue;
      const TSoundMatch M = MatchSounds(A, *Facts[F], BestOffset, false);
      if (M.Similarity >= Bound) {
        Taken[F] = 1;
        Group.push_back({static_cast<std::size_t>(F), M.Similarity});
      }
    }
    if (Group.size() < 2) continue;
    Taken[K] = 1;
    // The members by similarity, the most alike first, as the grid lists them.
    std::stable_sort(Group.begin() + 1, Group.end(),
                     [](const TSoundMember& X, const TSoundMember& Y) { return X.Similarity > Y.Similarity; });
    Groups.push_back(std::move(Group));
  }
  return Groups;
}

}  // namespace twinlark::sounds
