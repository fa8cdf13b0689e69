#pragma once
// Groups pictures by their fingerprints through an index, never by comparing every pair: each fingerprint is cut
// into four 16-bit quarters, and two fingerprints within D differing signs agree in some quarter up to D / 4 signs
// (multi-index hashing), so a picture looks up only the entries that share a nearly equal quarter (up to one sign)
// with one of its orientations.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/zuqPicturePrint.h"

namespace twinlark::pictures {

struct TPictureMember {
  std::size_t Index;  // into the prints given
  int Similarity;     // to the group's kept picture (100 for the kept picture itself)
};

// A group: its kept picture first, then the pictures similar to it.
using TPictureGroup = std::vector<TPictureMember>;

// The groups of Prints at the similarity Level. Preferred(a, b) is true when picture a is rather kept than b: the
// pictures are taken in that order, each one not yet in a group keeps the pictures within the level of it that are
// not yet in one either, so a picture is in one group at most and every member is similar to the kept one. Cancel,
// when it answers true, ends the work early (the groups then are those found so far).
//
// SecondLook, when given, is asked about the pairs whose fingerprints come near a crop's but not near enough (each
// pair once, from several threads at a time): true when one picture is a part of the other. The pairs asked stay few,
// a picture's fingerprint neighbours, so its cost grows with the pictures, not with their pairs.
std::vector<TPictureGroup> GroupPictures(const std::vector<TPicturePrint>& Prints, int Level,
                                         const std::function<bool(std::size_t, std::size_t)>& Preferred,
                                         const std::function<bool()>& Cancel = {},
                                         const std::function<bool(std::size_t, std::size_t)>& SecondLook = {});

// The fewest differing signs between any region of A and any region of B as they stand (no turn or mirror): how near
// a crop or a picture turned by a few degrees comes to its original.
int RegionDistance(const TPicturePrint& A, const TPicturePrint& B);
// The most differing signs of a pair still given the second look at a Level.
int SecondLookDistance(int Level);

}  // namespace twinlark::pictures
