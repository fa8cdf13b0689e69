#pragma once
// What a recording sounds like: the acoustic fingerprint of an audio file (libchromaprint over the samples FFmpeg's
// libraries decode, both in the sound module that the first read loads: engine/zuqSoundModule.h), with the facts the grid shows (duration, format, bitrate) and the comparison of two prints by
// alignment, so one recording in another format, bitrate or volume, or cut by a few seconds at either end, still
// meets itself while another piece, an excerpt or a tempo change does not.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "platform/zuqFileSystem.h"

namespace twinlark::sounds {

// The print covers at most the first PrintSeconds of a recording (as an ordinary fingerprint does); the rest is not
// decoded, which keeps a long file's time within an ordinary one's.
inline constexpr int PrintSeconds = 120;
// A recording with less than this much sound (above the quiet bound) is never grouped: silence, near-silence and
// short clips all sound alike to a fingerprint.
inline constexpr int MinSoundSeconds = 5;
// The most that two copies of one recording may differ in length (a few seconds cut at either end).
inline constexpr int MaxLengthDifferenceMs = 8000;

// A recording read from its file.
struct TSoundFacts {
  twinlark::platform::TFileIdentity Identity;
  std::int32_t DurationMs = 0;   // of the whole recording
  std::int32_t Bitrate = 0;      // bits per second (the file's average where the stream tells none)
  std::int32_t SampleRate = 0;
  std::int16_t Channels = 0;
  bool Lossless = false;         // a lossless format (FLAC, PCM, ALAC, WavPack, WMA Lossless, ...)
  bool Quiet = false;            // too little sound to be compared (see MinSoundSeconds)
  QString Format;                // "MP3", "FLAC", "Vorbis", ...
  std::vector<std::uint32_t> Print;  // chromaprint's raw items, about 8 a second
};

// The file-name suffixes (lower case) of the audio formats the mode reads.
bool IsSoundName(const QString& Name);

// Opens Path (a link is not followed; only a regular file is read), takes its identity and decodes up to
// PrintSeconds of it for its print, within the reader's budget (memory and time). With Expected, a file whose
// identity differs is refused unread. False with the reason for the user in Why.
bool ReadSoundFacts(const QByteArray& Path, TSoundFacts& Out, QString& Why,
                    const twinlark::platform::TFileIdentity* Expected = nullptr);

// Whether the sound module (FFmpeg and chromaprint) can be loaded; loads it the first time. False with the reason
// for the user (where it was looked for, or what the loader said) in Why; then every ReadSoundFacts fails with it.
bool SoundModuleLoads(QString& Why);

// How many files ReadSoundFacts has decoded in this process (the cache's tests and the benchmark's warm scan read it).
std::int64_t SoundDecodes();

// How two prints meet at their best alignment: the offset of B against A (in items) and the similarity in percent
// (100 identical, 0 no more alike than two unrelated pieces). -1 when they cannot be the same recording (lengths too
// far apart, too little overlap, too little sound).
struct TSoundMatch {
  int Offset = 0;
  int Similarity = -1;
};
// Compares A and B at the offsets around Hint (items of B against A); with AllOffsets every offset a cut of
// MaxLengthDifferenceMs allows is tried.
TSoundMatch MatchSounds(const TSoundFacts& A, const TSoundFacts& B, int Hint, bool AllOffsets);

// The levels of the similarity setting: the least similarity a level still groups.
inline constexpr int SoundLevels = 3;  // 0 "Same recording", 1 "Very similar", 2 "Similar"
inline constexpr int DefaultSoundLevel = 1;
int SoundLevelBound(int Level);

// The items per second of a print.
double PrintItemsPerSecond();

// The best copy to keep: lossless over lossy, then the higher bitrate, then the longer. 1 when A is rather kept, -1
// when B is, 0 when these do not tell.
int BetterCopy(const TSoundFacts& A, const TSoundFacts& B);

// What a grouped recording carries for the grid, the preview and the guard before an action.
struct TSoundInfo {
  std::int32_t DurationMs = 0;
  std::int32_t Bitrate = 0;
  QString Format;
  bool Lossless = false;
  int Similarity = 0;   // to the group's kept recording, in percent
  bool Kept = false;    // the group's kept recording
  bool FromList = false;  // read from a saved list, which keeps no print
  std::vector<std::uint32_t> Print;
};

// "3:25" (or "1:02:03") for a duration in milliseconds; "128 kbit/s" for a bitrate.
QString DurationText(std::int32_t Ms);
QString BitrateText(std::int32_t BitsPerSecond);

// The guard before an action in the same-music mode: both files are decoded again, each must still be the file of
// the identity given (Now, taken right before) and still sound the same: the print it was grouped by (Info), or
// without one (a list loaded from a file) a match at Level. 0, or an errno value with the reason.
int SoundsStillGrouped(const QByteArray& ItemPath, const twinlark::platform::TFileIdentity& ItemNow,
                       const TSoundInfo* ItemInfo, const QByteArray& KeptPath,
                       const twinlark::platform::TFileIdentity& KeptNow, const TSoundInfo* KeptInfo, int Level,
                       QString& Why);

}  // namespace twinlark::sounds
