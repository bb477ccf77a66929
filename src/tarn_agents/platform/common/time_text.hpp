#pragma once
// Time stamps as exchanged with peers and written to logs: UTC ISO-8601
// texts and Unix time in seconds.

#include <chrono>
#include <string>

namespace tarn_agents::common {

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00", always with six fraction digits
// (time points are truncated to the microsecond, towards the past).
std::string to_iso_utc(std::chrono::system_clock::time_point time);

// The current time in the form of `to_iso_utc`.
std::string utc_now_iso();

// Seconds since the Unix epoch, with the sub-second part.
double unix_time_now();

}  // namespace tarn_agents::common
