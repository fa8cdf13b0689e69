#include "CliProgress.h"

#include <cstdio>

#include <unistd.h>

namespace twinlark::cli {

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
  const bool Last = Total > 0 && Done >= Total;
  if (!Last && Now - fLastDrawMs < 100) return;
  fLastDrawMs = Now;
  const double Seconds = static_cast<double>(Now) / 1000.0;
  const double Rate = Seconds > 0.05 ? static_cast<double>(Done) / Seconds : 0.0;
  if (fKind == TKind::Json) {
    std::fprintf(stderr, "{\"event\": \"progress\", \"what\": \"%s\", \"done\": %lld, \"total\": %lld, \"rate\": %.1f}\n",
                 fWhat, Done, Total, Rate);
    std::fflush(stderr);
    return;
  }
  char Left[32] = "--:--";
  if (Total > 0 && Rate > 0.0 && Done <= Total) {
    const long long S = static_cast<long long>(static_cast<double>(Total - Done) / Rate + 0.5);
    std::snprintf(Left, sizeof Left, "%lld:%02lld", S / 60, S % 60);
  }
  constexpr int Width = 30;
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

void TProgress::Event(const std::string& JsonObject) {
  if (fKind != TKind::Json) return;
  std::fprintf(stderr, "%s\n", JsonObject.c_str());
  std::fflush(stderr);
}

void TProgress::Finish() {
  if (fKind == TKind::Bar && fDrawn) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  fDrawn = false;
}

}  // namespace twinlark::cli
