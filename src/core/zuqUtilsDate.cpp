#include "core/zuqUtilsDate.h"

#include <cmath>
#include <time.h>

TDateTime DateTimeFromUnix(std::int64_t Seconds, std::uint32_t Nanoseconds) {
  const time_t T = static_cast<time_t>(Seconds);
  struct tm Tm {};
  long Offset = 0;
  if (::localtime_r(&T, &Tm)) Offset = Tm.tm_gmtoff;
  return static_cast<double>(Seconds + Offset) / 86400.0 + UnixEpochAsDateTime +
         static_cast<double>(Nanoseconds) / 86400e9;
}

TDateTime TimespecToDateTime(const timespec& T) {
  return DateTimeFromUnix(static_cast<std::int64_t>(T.tv_sec), static_cast<std::uint32_t>(T.tv_nsec));
}

timespec DateTimeToTimespec(TDateTime D) {
  const double LocalSecs = (D - UnixEpochAsDateTime) * 86400.0;
  const double Whole = std::floor(LocalSecs);
  time_t Guess = static_cast<time_t>(Whole);
  // The local offset of the moment itself: one correction step settles it except inside a clock change.
  for (int I = 0; I < 2; ++I) {
    struct tm Tm {};
    long Offset = 0;
    if (::localtime_r(&Guess, &Tm)) Offset = Tm.tm_gmtoff;
    Guess = static_cast<time_t>(Whole) - Offset;
  }
  timespec T{};
  T.tv_sec = Guess;
  // A date holds about a microsecond of precision; finer digits are rounding noise.
  long Ns = std::lround((LocalSecs - Whole) * 1e6) * 1000L;
  if (Ns >= 1000000000L) {
    Ns -= 1000000000L;
    ++T.tv_sec;
  }
  T.tv_nsec = Ns < 0 ? 0 : Ns;
  return T;
}

TDateTime NowDateTime() {
  timespec T{};
  ::clock_gettime(CLOCK_REALTIME, &T);
  return TimespecToDateTime(T);
}
