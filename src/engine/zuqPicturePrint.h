#pragma once
// A picture's fingerprint for the similar-pictures mode, and the distance between two of them.
//
// The fingerprint is the sign of the 63 lowest-frequency cosine coefficients (the constant one left out) of a
// 32x32 grey thumbnail: resizing, re-encoding, a brightness change or a small mark hardly move those signs (a 3x3
// median takes thin strokes such as a text mark out before the thumbnail is made). It is
// taken of the whole picture and of its central 90 % and 80 %, so a copy cropped a little at each side meets the
// centre of its original. A picture turned or mirrored has the same coefficients with some signs flipped and the
// two frequencies swapped, so the eight orientations of a fingerprint are bit operations on it, never a new decode.
#include <array>
#include <cstdint>
#include <vector>

namespace twinlark::pictures {

// A grey picture, one byte a pixel, row after row.
struct TGreyPicture {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
};

// The regions a fingerprint is taken of: the whole picture and its central parts (each side cut by 5 % and 10 %).
inline constexpr int PrintRegions = 3;
inline constexpr double RegionCut[PrintRegions] = {0.0, 0.05, 0.10};

struct TPicturePrint {
  std::array<std::uint64_t, PrintRegions> Region{};  // [0] the whole picture
  // The signs of the picture's corners, each 87 % of its width and height: a crop of a quarter of the area that keeps
  // one corner, or lies between corners, comes near one of them. They only bring a pair to the second look.
  std::array<std::uint64_t, 4> Corner{};
  // The picture has hardly any detail (one colour, a soft gradient): its signs say little, so it is only taken for a
  // picture of the same kind and the same mean grey.
  bool Flat = false;
  std::uint8_t Mean = 0;  // mean grey of the whole picture
  // Mean red, green and blue of the whole picture: the signs are of the grey picture alone, so the colour tells a
  // design's dark and light or coloured editions apart.
  std::array<std::uint8_t, 3> Colour{};
  // Mean red, green and blue of each quarter of each region (top left, top right, bottom left, bottom right): where
  // the light and the colours lie, which the signs leave out (an edition of a design made darker, or given a band of
  // another colour, keeps its signs).
  using TQuarterColours = std::array<std::array<std::array<std::uint8_t, 3>, 4>, PrintRegions>;
  TQuarterColours Quarters{};
  bool operator==(const TPicturePrint&) const = default;
};

// The fingerprint of a grey picture (any size of at least 8x8 pixels; a larger one is averaged down first).
TPicturePrint PrintOf(const TGreyPicture& Picture);

// The fingerprint of the same picture turned into orientation O (0-7: bit 0 mirrors left-right, bit 1 mirrors top-
// bottom, bit 2 swaps rows and columns; 0 is the picture as it is).
std::uint64_t Oriented(std::uint64_t Print, int O);

// The number of differing bits, counted in the register (a build for any x86-64 has no popcount instruction, and the
// library's call for it is slower than these few operations).
inline int BitDistance(std::uint64_t A, std::uint64_t B) {
  std::uint64_t X = A ^ B;
  X = X - ((X >> 1) & 0x5555555555555555ull);
  X = (X & 0x3333333333333333ull) + ((X >> 2) & 0x3333333333333333ull);
  X = (X + (X >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((X * 0x0101010101010101ull) >> 56);
}

// Whether a picture has no colour (every quarter grey): a grey-scale copy is compared on light alone.
bool Colourless(const TPicturePrint& P);

// Whether two pictures' mean colours are near enough for one picture (a little brighter, re-encoded, cropped).
bool ColoursMeet(const TPicturePrint& A, const TPicturePrint& B);

// How two pictures meet at a similarity Level: the fewest differing signs over the orientations of B, whole against
// whole, and one picture's centre against the other whole (a crop of it), each where the quarters' colours of the
// two, laid on each other in that orientation, are within the level's bounds too. 64 where they never meet (a flat
// picture and one with detail, two flat ones of another grey, or two of other colours).
struct TPrintMatch {
  int Whole = 64;
  int Crop = 64;
};
TPrintMatch MatchPrints(const TPicturePrint& A, const TPicturePrint& B, int Level);

// The similarity shown for a distance: 100 for equal signs, falling with each differing one.
int SimilarityOf(int Distance);

// The similarity levels of the setting: the most differing signs a level still groups, for a whole picture and for
// a crop (held to a stricter bound: a frame moved across the picture meets its centre loosely too).
struct TSimilarityLevel {
  int WholeDistance;
  int CropDistance;
};
inline constexpr int SimilarityLevels = 3;  // 0 "Same picture", 1 "Very similar", 2 "Similar"
inline constexpr int DefaultSimilarityLevel = 1;
TSimilarityLevel SimilarityLevelBounds(int Level);
// The distance by which M groups the two pictures at Level (the whole or the crop, whichever qualifies, the nearer
// first), or -1 when it does not.
int DistanceWithin(const TPrintMatch& M, int Level);

}  // namespace twinlark::pictures

namespace twinlark::pictures {

// What a grouped picture carries for the grid, the preview and the guard before an action.
struct TPictureInfo {
  int Width = 0, Height = 0;  // as shown
  int Similarity = 0;         // to the group's kept picture, in percent
  bool Kept = false;          // the group's kept picture
  bool FromList = false;      // read from a saved list, which keeps no fingerprint
  TPicturePrint Print;
};

}  // namespace twinlark::pictures
