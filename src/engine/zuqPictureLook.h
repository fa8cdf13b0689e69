#pragma once
// The second look at a pair of pictures whose fingerprints come near but not near enough: is one of them a part of
// the other (a crop, or a picture turned by a few degrees and cut to fit)?
//
// A fingerprint cannot tell a crop of a picture from the same scene with the camera moved: both share most of what
// they show. What tells them apart is where the shared part lies. A crop lies wholly inside its original; a moved
// frame reaches past the original's edge and shows there what the original does not hold. The look therefore lays
// the smaller picture onto the larger one at every scale, turn and place that keeps it inside, and takes the pair only
// where the best of them matches everywhere: as a whole and in each of its parts.
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/zuqPicturePrint.h"

namespace twinlark::pictures {

// A grey copy of the whole picture stretched onto a small square (the picture's shape is kept apart, as its size as
// shown), enough to find where a crop lies and to see whether its parts match.
inline constexpr int LookSide = 32;
struct TPictureLook {
  std::array<std::uint8_t, LookSide * LookSide> Pixels{};
  bool operator==(const TPictureLook&) const = default;
};

// The look of a grey picture (orientation applied, any size of at least one pixel).
TPictureLook LookOf(const TGreyPicture& Picture);

// Where the best placement of B inside A was found, and how well it matched.
struct TLookResult {
  bool Inside = false;      // a placement within the bounds was found at all
  double Whole = 0;         // the correlation of B with A there
  double WorstPart = 0;     // the lowest correlation of one of B's parts (a part without detail left out)
  double Share = 0;         // the part of A's area that B covers
  double Degrees = 0;       // the turn
};

// The best placement of B (shown WB x HB pixels) wholly inside A (WA x HA): B scaled to cover 55 % to 100 % of A's
// area, turned by up to 5 degrees. CoarseOnly gives the coarse search's best correlation alone (in Whole).
TLookResult PlaceInside(const TPictureLook& A, int WA, int HA, const TPictureLook& B, int WB, int HB,
                        bool CoarseOnly = false);

// Whether B is a crop of A or A a crop of B (either turned by up to 5 degrees and cut to fit) at a similarity Level.
bool LooksLikeCrop(const TPictureLook& A, int WA, int HA, const TPictureLook& B, int WB, int HB, int Level);

// The looks of a scan's pictures, kept in an unnamed file in Folder rather than in memory: a look is ten times a
// fingerprint, and only the pairs the fingerprints bring near are looked at again. Where no such file can be made, the
// looks are held in memory. Put and Get may be called from several threads at a time (for different pictures).
class TLookStore {
 public:
  TLookStore(std::size_t Count, const QString& Folder);
  ~TLookStore();
  TLookStore(const TLookStore&) = delete;
  TLookStore& operator=(const TLookStore&) = delete;
  void Put(std::size_t K, const TPictureLook& Look);
  // False (and a blank look) where picture K's look was never put or cannot be read back.
  bool Get(std::size_t K, TPictureLook& Look) const;

 private:
  int fFd = -1;
  std::vector<TPictureLook> fMemory;
  std::vector<char> fHas;
};

}  // namespace twinlark::pictures
