#pragma once
// The program's date type and its conversions. A date is a double of days since 1899-12-30 in local time, the
// fraction being the time of day: the form in which dates are stored in result files and compared in sorts.
#include <cstdint>
#include <ctime>

using TDateTime = double;

// The date of 1970-01-01 00:00.
inline constexpr double UnixEpochAsDateTime = 25569.0;

// A moment given as seconds (and nanoseconds) since the Unix epoch, as local time.
TDateTime DateTimeFromUnix(std::int64_t Seconds, std::uint32_t Nanoseconds = 0);
TDateTime TimespecToDateTime(const timespec& T);
// The moment of a local date (to the microsecond, the precision a date holds).
timespec DateTimeToTimespec(TDateTime D);
// Now, as local time.
TDateTime NowDateTime();
