#include "engine/zuqPictureGroups.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "engine/zuqReadPool.h"

namespace twinlark::pictures {

namespace {

constexpr int Quarters = 4;
// The second looks a picture asks for at most, of its nearest candidates.
constexpr std::size_t SecondLooksEach = 3;

// The 16-bit values that differ from 0 in at most Radius bits.
std::vector<std::uint16_t> MasksWithin(int Radius) {
  std::vector<std::uint16_t> M;
  for (std::uint32_t v = 0; v < 0x10000u; ++v)
    if (__builtin_popcount(v) <= Radius) M.push_back(static_cast<std::uint16_t>(v));
  // The nearest first: a lookup within one sign takes the first 17.
  std::stable_sort(M.begin(), M.end(), [](std::uint16_t a, std::uint16_t b) { return __builtin_popcount(a) < __builtin_popcount(b); });
  return M;
}

std::uint16_t QuarterOf(std::uint64_t P, int q) { return static_cast<std::uint16_t>(P >> (16 * q)); }

// One quarter's table: for each 16-bit value, the entries whose quarter holds it (a bucket per value, laid out one
// after the other), so a bucket is read in one piece of memory. An entry is packed to 10 bytes, four tables of every
// region's entry being most of the grouping's memory: its owner and region, and the fingerprint's three other quarters
// (the bucket says the fourth).
struct __attribute__((packed)) TEntry {
  std::uint32_t OwnerRegion;  // the owner times 4 and its region: 0 the whole picture, 1 and 2 a centre
  std::uint16_t Others[3];    // the quarters after the table's own, wrapping round
  std::uint32_t Owner() const { return OwnerRegion >> 2; }
  std::uint32_t Region() const { return OwnerRegion & 3; }
  std::uint64_t OtherQuarters() const {
    return std::uint64_t{Others[0]} | std::uint64_t{Others[1]} << 16 | std::uint64_t{Others[2]} << 32;
  }
};
static_assert(sizeof(TEntry) == 10);
static_assert(PrintRegions <= 4);
// The three quarters of P after quarter q, as an entry of table q keeps them.
std::uint64_t OtherQuarters(std::uint64_t P, int q) {
  return std::uint64_t{QuarterOf(P, (q + 1) % 4)} | std::uint64_t{QuarterOf(P, (q + 2) % 4)} << 16 |
         std::uint64_t{QuarterOf(P, (q + 3) % 4)} << 32;
}
struct TQuarterTable {
  std::vector<std::uint32_t> Start;  // 65537 places
  std::vector<TEntry> Entries;
};

// The index over the regions of the pictures with detail (a flat picture is found by its grey instead), one quarter's
// table at a time: the pictures are looked up in each table in turn, so only one table is held at once.
struct TIndex {
  TQuarterTable Table;
  int Quarter = 0;
  std::vector<std::uint16_t> Masks;

  // The table of quarter q, counted, then filled, straight from the fingerprints: no list of the entries is held
  // beside it.
  void Build(const std::vector<TPicturePrint>& Prints, int Radius, int q) {
    Masks = MasksWithin(std::min(Radius, 2));
    Quarter = q;
    std::size_t Count = 0;
    for (const TPicturePrint& P : Prints)
      if (!P.Flat) Count += PrintRegions;
    TQuarterTable& T = Table;
    T.Start.assign(0x10001, 0);
    for (const TPicturePrint& P : Prints)
      if (!P.Flat)
        for (int r = 0; r < PrintRegions; ++r) ++T.Start[QuarterOf(P.Region[r], q) + 1u];
    std::partial_sum(T.Start.begin(), T.Start.end(), T.Start.begin());
    T.Entries.clear();
    T.Entries.shrink_to_fit();
    T.Entries.resize(Count);
    std::vector<std::uint32_t> Fill(T.Start.begin(), T.Start.end() - 1);
    for (std::uint32_t i = 0; i < Prints.size(); ++i)
      if (!Prints[i].Flat)
        for (std::uint32_t r = 0; r < PrintRegions; ++r) {
          const std::uint64_t K = Prints[i].Region[r];
          const std::uint64_t O = OtherQuarters(K, q);
          T.Entries[Fill[QuarterOf(K, q)]++] = {i << 2 | r, {static_cast<std::uint16_t>(O), static_cast<std::uint16_t>(O >> 16),
                                                            static_cast<std::uint16_t>(O >> 32)}};
        }
  }

  // Calls Visit with the owner of each entry within its bound of Query: WholeBound for a whole picture's entry,
  // CropBound for a centre's (an owner may come more than once), that an earlier quarter's table did not give for
  // Query already. Radius: the signs a quarter may differ in, 1 or 2.
  template <typename TVisit>
  void Lookup(std::uint64_t Query, int WholeBound, int CropBound, const TVisit& Visit, int Radius = 1) const {
    const int NM = std::min<int>(Radius == 1 ? 17 : 137, static_cast<int>(Masks.size()));
    const std::uint16_t Base = QuarterOf(Query, Quarter);
    const TQuarterTable& T = Table;
    const std::uint64_t QueryOthers = OtherQuarters(Query, Quarter);
    for (int m = 0; m < NM; ++m) {
      const std::uint16_t V = Base ^ Masks[m];
      const std::uint32_t From = T.Start[V], To = T.Start[V + 1u];
      // The bucket's quarter differs from the query's in the mask's signs (the masks go by their count of them).
      const int Own = m == 0 ? 0 : m <= 16 ? 1 : 2;
      for (std::uint32_t i = From; i < To; ++i) {
        const TEntry& E = T.Entries[i];
        const std::uint32_t R = E.Region();
        const std::uint64_t X = QueryOthers ^ E.OtherQuarters();
        if (Own + BitDistance(X, 0) > (R == 0 ? WholeBound : CropBound)) continue;
        // Met in an earlier quarter's table already (the others are kept from the quarter after this one on).
        bool Before = false;
        for (int p = 0; p < 3 && !Before; ++p)
          if ((Quarter + 1 + p) % Quarters < Quarter && BitDistance(X & (0xFFFFull << (16 * p)), 0) <= Radius) Before = true;
        if (!Before) Visit(E.Owner());
      }
    }
  }
};

// A pair of pictures (the lower index first) and how far apart they are.
struct TPair {
  std::uint32_t A, B;
  int Distance;
};
TPair MakePair(std::size_t i, std::size_t j, int Distance) {
  return {static_cast<std::uint32_t>(std::min(i, j)), static_cast<std::uint32_t>(std::max(i, j)), Distance};
}
bool SamePairFirst(const TPair& a, const TPair& b) {
  return a.A != b.A ? a.A < b.A : a.B != b.B ? a.B < b.B : a.Distance < b.Distance;
}
bool SamePair(const TPair& a, const TPair& b) { return a.A == b.A && a.B == b.B; }
bool NearerPair(const TPair& a, const TPair& b) {
  return a.Distance != b.Distance ? a.Distance < b.Distance : a.A != b.A ? a.A < b.A : a.B < b.B;
}

}  // namespace

int RegionDistance(const TPicturePrint& A, const TPicturePrint& B) {
  int Best = 64;
  for (int c = 0; c < 4; ++c)
    Best = std::min({Best, BitDistance(A.Region[0], B.Corner[c]), BitDistance(B.Region[0], A.Corner[c])});
  for (int ra = 0; ra < PrintRegions; ++ra)
    for (int rb = 0; rb < PrintRegions; ++rb) Best = std::min(Best, BitDistance(A.Region[ra], B.Region[rb]));
  return Best;
}

int SecondLookDistance(int Level) {
  return SimilarityLevelBounds(Level).CropDistance + 6;
}

std::vector<TPictureGroup> GroupPictures(const std::vector<TPicturePrint>& Prints, int Level,
                                         const std::function<bool(std::size_t, std::size_t)>& Preferred,
                                         const std::function<bool()>& Cancel,
                                         const std::function<bool(std::size_t, std::size_t)>& SecondLook) {
  const std::size_t N = Prints.size();
  const TSimilarityLevel Bounds = SimilarityLevelBounds(Level);

  // The whole fingerprints and the centres in one index: a query meets both in the same buckets.
  TIndex Index;
  const int Loose = SecondLookDistance(Level);
  // The pairs that meet, each with its distance (lower index first), gathered by every thread: one flat list, so a
  // picture with no neighbour costs nothing here.
  std::mutex PairLock;
  std::vector<TPair> Pairs, LoosePairs;
  // Each picture's nearest few for the second look, over the tables so far.
  struct TNear {
    std::uint32_t Other = 0xFFFFFFFFu;
    int Distance = 0;
  };
  std::vector<std::array<TNear, SecondLooksEach>> Nearest(SecondLook ? N : 0);
  const unsigned Threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t Chunk = 256;
  for (int q = 0; q < Quarters && !(Cancel && Cancel()); ++q) {
    // A radius of one sign per quarter finds every pair within 7 signs, and of the pairs further apart those whose
    // differences leave one quarter nearly alone; a radius of two would find all of them within 11 signs, at eight
    // times the lookups, for pairs the benchmark hardly meets. The masks within two signs are made only for the
    // second look's candidates, which are looked up without turns or mirrors (an eighth of the orientations).
    Index.Build(Prints, SecondLook ? 2 : 1, q);
    twinlark::engine_detail::ParallelFor(
        (N + Chunk - 1) / Chunk,
        [&](std::size_t c) {
          if (Cancel && Cancel()) return;
          // Each picture met is compared once per lookup: the stamp of the lookup (a byte a picture, cleared every
          // 255 lookups).
          thread_local std::vector<std::uint8_t> Stamp;
          thread_local std::uint8_t Round = 0;
          if (Stamp.size() != N) {
            Stamp.assign(N, 0);
            Round = 0;
          }
          const auto NextRound = [&] {
            if (++Round == 0) {
              std::fill(Stamp.begin(), Stamp.end(), 0);
              Round = 1;
            }
          };
          std::vector<TPair> MinePairs;
          thread_local std::vector<TPair> Closest;
          for (std::size_t i = c * Chunk; i < std::min(N, (c + 1) * Chunk); ++i) {
            if (Prints[i].Flat) continue;
            NextRound();
            const auto Visit = [&](std::uint32_t j) {
              if (j == i || Stamp[j] == Round) return;
              Stamp[j] = Round;
              const int D = DistanceWithin(MatchPrints(Prints[i], Prints[j], Level), Level);
              if (D >= 0) MinePairs.push_back(MakePair(i, j, D));
            };
            for (int O = 0; O < 8; ++O) {
              const std::uint64_t Q = Oriented(Prints[i].Region[0], O);
              Index.Lookup(Q, Bounds.WholeDistance, Bounds.CropDistance, Visit);
            }
            if (!SecondLook) continue;
            // Crops and small turns as they stand, a little further off, for the second look: each region of this
            // picture against every region of the others, up to two signs in a quarter.
            NextRound();
            // Only the nearest few of them: the look costs far more than a comparison of fingerprints.
            Closest.clear();
            for (const TNear& Nb : Nearest[i])
              if (Nb.Other != 0xFFFFFFFFu) {
                Closest.push_back(MakePair(i, Nb.Other, Nb.Distance));
                Stamp[Nb.Other] = Round;
              }
            const auto VisitLoose = [&](std::uint32_t j) {
              if (j == i || Stamp[j] == Round || Prints[j].Flat) return;
              Stamp[j] = Round;
              const int D = RegionDistance(Prints[i], Prints[j]);
              if (D > Loose || DistanceWithin(MatchPrints(Prints[i], Prints[j], Level), Level) >= 0) return;
              Closest.push_back(MakePair(i, j, D));
            };
            // The corners are not in the index (they would double it): this picture's corners meet the others'
            // regions here, and its regions meet the others' corners when they look up theirs.
            for (int r = 0; r < PrintRegions; ++r) Index.Lookup(Prints[i].Region[r], Loose, Loose, VisitLoose, 2);
            for (int k = 0; k < 4; ++k) Index.Lookup(Prints[i].Corner[k], Loose, Loose, VisitLoose, 2);
            std::sort(Closest.begin(), Closest.end(), NearerPair);
            if (Closest.size() > SecondLooksEach) Closest.resize(SecondLooksEach);
            for (std::size_t k = 0; k < SecondLooksEach; ++k)
              Nearest[i][k] = k < Closest.size()
                                  ? TNear{Closest[k].A == i ? Closest[k].B : Closest[k].A, Closest[k].Distance}
                                  : TNear{};
          }
          if (!MinePairs.empty()) {
            std::lock_guard<std::mutex> L(PairLock);
            Pairs.insert(Pairs.end(), MinePairs.begin(), MinePairs.end());
          }
        },
        Threads);
  }
  // The index is done with: the second looks and the groups need only the pairs.
  Index = TIndex();
  std::size_t Candidates = 0;
  for (const auto& Each : Nearest)
    for (const TNear& Nb : Each) Candidates += Nb.Other != 0xFFFFFFFFu;
  LoosePairs.reserve(Candidates);
  for (std::size_t i = 0; i < Nearest.size(); ++i)
    for (const TNear& Nb : Nearest[i])
      if (Nb.Other != 0xFFFFFFFFu) LoosePairs.push_back(MakePair(i, Nb.Other, Nb.Distance));
  std::vector<std::array<TNear, SecondLooksEach>>().swap(Nearest);
  if (Cancel && Cancel()) return {};
  if (SecondLook && !LoosePairs.empty()) {
    std::sort(LoosePairs.begin(), LoosePairs.end(), SamePairFirst);
    LoosePairs.erase(std::unique(LoosePairs.begin(), LoosePairs.end(), SamePair), LoosePairs.end());
    // Pictures that are all near each other (one background behind every one) would ask for three looks each: the
    // nearest pairs are taken first, up to two looks a picture in all.
    if (LoosePairs.size() > 2 * N) {
      std::nth_element(LoosePairs.begin(), LoosePairs.begin() + static_cast<std::ptrdiff_t>(2 * N), LoosePairs.end(),
                       NearerPair);
      LoosePairs.resize(2 * N);
    }
    std::vector<char> Taken(LoosePairs.size(), 0);
    twinlark::engine_detail::ParallelFor(
        LoosePairs.size(),
        [&](std::size_t k) {
          if (Cancel && Cancel()) return;
          Taken[k] = SecondLook(LoosePairs[k].A, LoosePairs[k].B) ? 1 : 0;
        },
        Threads);
    if (Cancel && Cancel()) return {};
    for (std::size_t k = 0; k < LoosePairs.size(); ++k)
      if (Taken[k]) Pairs.push_back(LoosePairs[k]);
  }
  std::vector<TPair>().swap(LoosePairs);
  // Each picture's neighbours, both ends of each pair knowing it once (the distance does not depend on the side it was
  // found from), in one list: From[i] to From[i + 1] are picture i's.
  std::sort(Pairs.begin(), Pairs.end(), SamePairFirst);
  Pairs.erase(std::unique(Pairs.begin(), Pairs.end(), SamePair), Pairs.end());
  struct TNeighbour {
    std::uint32_t Other;
    int Distance;
  };
  std::vector<std::uint32_t> From(N + 1, 0);
  for (const TPair& P : Pairs) ++From[P.A + 1], ++From[P.B + 1];
  std::partial_sum(From.begin(), From.end(), From.begin());
  std::vector<TNeighbour> Links(From[N]);
  {
    std::vector<std::uint32_t> Fill(From.begin(), From.end() - 1);
    for (const TPair& P : Pairs) {
      Links[Fill[P.A]++] = {P.B, P.Distance};
      Links[Fill[P.B]++] = {P.A, P.Distance};
    }
  }
  std::vector<TPair>().swap(Pairs);

  std::vector<std::size_t> Order(N);
  std::iota(Order.begin(), Order.end(), std::size_t{0});
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t a, std::size_t b) { return Preferred(a, b); });

  // Flat pictures meet flat ones of nearly the same grey; they are found by their grey, not by the index.
  std::multimap<int, std::size_t> FlatByMean;
  for (std::size_t i = 0; i < N; ++i)
    if (Prints[i].Flat) FlatByMean.emplace(Prints[i].Mean, i);

  std::vector<char> Taken(N, 0);
  std::vector<TPictureGroup> Groups;
  for (std::size_t Kept : Order) {
    if (Taken[Kept]) continue;
    TPictureGroup G{{Kept, 100}};
    Taken[Kept] = 1;
    if (Prints[Kept].Flat) {
      const int Mean = Prints[Kept].Mean;
      // Every flat picture left within its grey and of its colour joins it (and leaves the map, as does the kept
      // one): a plain red and a plain green of one grey are two pictures.
      for (auto It = FlatByMean.lower_bound(Mean - 8); It != FlatByMean.end() && It->first <= Mean + 8;) {
        const bool Joins = It->second != Kept && !Taken[It->second] && ColoursMeet(Prints[Kept], Prints[It->second]);
        if (Joins) {
          Taken[It->second] = 1;
          G.push_back({It->second, 100});
        }
        It = Joins || It->second == Kept || Taken[It->second] ? FlatByMean.erase(It) : std::next(It);
      }
    } else {
      std::vector<TNeighbour> Ns(Links.begin() + From[Kept], Links.begin() + From[Kept + 1]);
      std::sort(Ns.begin(), Ns.end(), [&](const TNeighbour& a, const TNeighbour& b) {
        return a.Distance != b.Distance ? a.Distance < b.Distance : Preferred(a.Other, b.Other);
      });
      for (const TNeighbour& Nb : Ns)
        if (!Taken[Nb.Other]) {
          Taken[Nb.Other] = 1;
          G.push_back({Nb.Other, SimilarityOf(Nb.Distance)});
        }
    }
    if (G.size() > 1) Groups.push_back(std::move(G));
  }
  return Groups;
}

}  // namespace twinlark::pictures
