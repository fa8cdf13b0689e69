/*
 * Reports progress on stderr as a bar redrawn in place with "\r", as one JSON object per line, or
 * not at all. Update draws counted work with a known total; Scan draws the engine's scan phases;
 * Event passes a caller's JSON object through only in JSON mode. Redraws are limited to one every
 * 100 ms, except for a final step or a new phase. fDrawn records that a bar line is open, and
 * Finish, also called by the destructor, ends it with one newline.
 */
#include "CliProgress.h"

#include <cstdio>

#include <unistd.h>

namespace twinlark::cli {

// "auto" picks the bar when stderr is a terminal and nothing otherwise. Unknown text returns false
// and leaves Kind unchanged.
bool TProgress::KindFromText(const QString& Mode, TKind& Kind) {
  if (Mode == QLatin1String("auto"))
    Kind = ::isatty(STDERR_FILENO) ? TKind::Bar : TKind::None;
  else if (Mode == QLatin1String("bar"))
    Kind = TKind::Bar;
  else if (Mode == QLatin1String("json"))
    Kind = TKind::Json;
  else if (Mode == QLatin1String("none"))
    Kind = TKind::None;
  else
    return false;
  return true;
}

TProgress::TProgress(TKind Kind, const char* What) : fKind(Kind), fWhat(What) { fClock.start(); }

TProgress::~TProgress() { Finish(); }

void TProgress::Update(long long Done, long long Total) {
  if (fKind == TKind::None) return;
  const qint64 Now = fClock.elapsed();
  // The final step (Done reaching a positive Total) is always drawn; other steps are skipped
  // within 100 ms of the last draw.
  const bool Last = Total > 0 && Done >= Total;
  if (!Last && Now - fLastDrawMs < 100) return;
  fLastDrawMs = Now;
  const double Seconds = static_cast<double>(Now) / 1000.0;
  // The rate stays 0 for the first 50 ms, so that a tiny elapsed time cannot give a huge rate.
  const double Rate = Seconds > 0.05 ? static_cast<double>(Done) / Seconds : 0.0;
  if (fKind == TKind::Json) {
    std::fprintf(stderr, "{\"event\": \"progress\", \"what\": \"%s\", \"done\": %lld, \"total\": %lld, \"rate\": %.1f}\n",
                 fWhat, Done, Total, Rate);
    std::fflush(stderr);
    return;
  }
  char Left[32] = "--:--";
  // Total 1000, Done 400 and Rate 50/s give 600/50 = 12 s, shown as "0:12"; without a total or a
  // rate it stays "--:--".
  if (Total > 0 && Rate > 0.0 && Done <= Total) {
    const long long S = static_cast<long long>(static_cast<double>(Total - Done) / Rate + 0.5);
    std::snprintf(Left, sizeof Left, "%lld:%02lld", S / 60, S % 60);
  }
  constexpr int Width = 30;
  // Done 400 of Total 1000 fills 400*30/1000 = 12 of the 30 cells.
  const int Filled = Total > 0 ? static_cast<int>(Done * Width / Total) : 0;
  char Bar[Width + 1];
  for (int K = 0; K < Width; ++K) Bar[K] = K < Filled ? '#' : '.';
  Bar[Width] = 0;
  if (Total > 0)
    std::fprintf(stderr, "\r%s [%s] %3lld%% %lld/%lld, %.0f/s, %s left ", fWhat, Bar, Done * 100 / Total, Done, Total,
                 Rate, Left);
  else
    std::fprintf(stderr, "\r%s %lld files, %.0f/s ", fWhat, Done, Rate);
  std::fflush(stderr);
  fDrawn = true;
}

namespace {

// The steps as the bar names them (the JSON events use the engine's keys).
const char* PhaseWord(TScanPhase Phase) {
  switch (Phase) {
    case spWalk: return "walking the folders";
    case spSizes: return "grouping by size";
    case spReading: return "reading";
    case spByteCompare: return "comparing bytes";
    case spGrouping: return "grouping";
    case spDone: break;
  }
  return "done";
}

}  // namespace

void TProgress::Scan(const TScanEngineStatusInfo& Info) {
  if (fKind == TKind::None) return;
  const qint64 Now = fClock.elapsed();
  const long long Files = Info.FilesScanned;
  // A phase change is drawn at once, whatever the throttle.
  const bool NewPhase = static_cast<int>(Info.Phase) != fPhase;
  if (!NewPhase && Now - fLastDrawMs < 100) return;
  fLastDrawMs = Now;
  if (NewPhase) {
    if (fKind == TKind::Json) {
      std::fprintf(stderr, "{\"event\": \"phase\", \"what\": \"%s\", \"phase\": \"%s\", \"files\": %lld}\n", fWhat,
                   ScanPhaseKey(Info.Phase), Files);
    } else if (fDrawn) {
      std::fputc('\n', stderr);  // the step before keeps its last line
    }
    // The phase's start time and file count let the rate count only files found since the phase
    // began.
    fPhase = static_cast<int>(Info.Phase);
    fPhaseStartMs = Now;
    fPhaseFiles = Files;
    // Nothing is drawn for the end phase, and the line is marked closed so that Finish adds no
    // second newline.
    if (Info.Phase == spDone) {
      std::fflush(stderr);
      fDrawn = false;
      return;
    }
  }
  const double Seconds = static_cast<double>(Now - fPhaseStartMs) / 1000.0;
  if (fKind == TKind::Json) {
    // The walk counts files as it finds them; the later steps give their share, and the time left where the
    // bytes still to read are known.
    const double Rate = Info.Phase == spWalk && Seconds > 0.05 ? static_cast<double>(Files - fPhaseFiles) / Seconds : 0.0;
    std::string Extra;
    if (Info.PhasePercent >= 0) Extra += ", \"share\": " + std::to_string(Info.PhasePercent);
    if (Info.PhaseSecondsLeft >= 0) Extra += ", \"seconds_left\": " + std::to_string(Info.PhaseSecondsLeft);
    std::fprintf(stderr,
                 "{\"event\": \"progress\", \"what\": \"%s\", \"done\": %lld, \"total\": 0, \"rate\": %.1f, "
                 "\"phase\": \"%s\"%s}\n",
                 fWhat, Files, Rate, ScanPhaseKey(Info.Phase), Extra.c_str());
    std::fflush(stderr);
    return;
  }
  if (Info.PhasePercent >= 0) {
    constexpr int Width = 30;
    // A PhasePercent of 50 fills 15 of the 30 cells; 125 seconds left shows as "2:05".
    const int Filled = Info.PhasePercent * Width / 100;
    char Bar[Width + 1];
    for (int K = 0; K < Width; ++K) Bar[K] = K < Filled ? '#' : '.';
    Bar[Width] = 0;
    char Left[40] = "";
    if (Info.PhaseSecondsLeft >= 0)
      std::snprintf(Left, sizeof Left, ", %d:%02d left", Info.PhaseSecondsLeft / 60, Info.PhaseSecondsLeft % 60);
    std::fprintf(stderr, "\r%s: %s [%s] %3d%%%s, %lld files ", fWhat, PhaseWord(Info.Phase), Bar, Info.PhasePercent,
                 Left, Files);
  } else {
    const double Rate = Seconds > 0.05 ? static_cast<double>(Files - fPhaseFiles) / Seconds : 0.0;
    if (Info.Phase == spWalk)
      std::fprintf(stderr, "\r%s: %s, %lld files, %.0f/s ", fWhat, PhaseWord(Info.Phase), Files, Rate);
    else
      std::fprintf(stderr, "\r%s: %s, %lld files ", fWhat, PhaseWord(Info.Phase), Files);
  }
  std::fflush(stderr);
  fDrawn = true;
}

void TProgress::Event(const std::string& JsonObject) {
  if (fKind != TKind::Json) return;
  std::fprintf(stderr, "%s\n", JsonObject.c_str());
  std::fflush(stderr);
}

// Adds the newline only if a bar line is open, so an explicit Finish followed by the destructor
// ends the line once.
void TProgress::Finish() {
  if (fKind == TKind::Bar && fDrawn) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  fDrawn = false;
}

}  // namespace twinlark::cli
