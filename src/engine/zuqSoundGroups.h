#pragma once
// Groups recordings by their prints through an index, never by comparing every pair: a print's items are looked up
// in an inverted index over the items of all prints (their upper 24 bits, a quarter of the values kept by a hash
// of the value, so the same recording keeps the same ones in every copy), and only the prints that share several
// items at one alignment are compared item by item.
#include <cstddef>
#include <functional>
#include <vector>

#include "engine/zuqSoundPrint.h"

namespace twinlark::sounds {

struct TSoundMember {
  std::size_t Index;  // into the recordings given
  int Similarity;     // to the group's kept recording (100 for the kept one itself)
};

// A group: its kept recording first, then the recordings that sound the same.
using TSoundGroup = std::vector<TSoundMember>;

// The groups of Facts at the similarity Level. Preferred(a, b) is true when recording a is rather kept than b: the
// recordings are taken in that order, each one not yet in a group keeps those not yet in one that match it at the
// level, so a recording is in one group at most and every member sounds like the kept one. Quiet recordings (too
// little sound, too short) are never grouped. Cancel, when it answers true, ends the work early.
std::vector<TSoundGroup> GroupSounds(const std::vector<const TSoundFacts*>& Facts, int Level,
                                     const std::function<bool(std::size_t, std::size_t)>& Preferred,
                                     const std::function<bool()>& Cancel = {});

}  // namespace twinlark::sounds
