#pragma once
// Calendar fields of an instant, in UTC or in the process's local time zone,
// computed without the C library (gmtime_r, localtime_r and mktime take a
// process-wide time-zone lock that fork() does not reset: a child forked
// while another thread held it waits for ever on its first time stamp).
//
// The local zone is found as the C library finds it (TZ: empty for UTC, a
// file under TZDIR or /usr/share/zoneinfo, an absolute path, or a POSIX TZ
// string; /etc/localtime when TZ is not set), read once into rules of our
// own (zone_rules.hpp), and read again when TZ or the zone file changed (at
// most once a second).

#include <cstdint>
#include <ctime>

namespace tarn_agents::common {

// Fields as gmtime_r fills them (tm_gmtoff 0, tm_zone "GMT").
std::tm utc_fields(std::int64_t unix_seconds) noexcept;

// The instant of UTC fields, as timegm gives it (fields past their range
// carried over: the 32nd of January is the 1st of February).
std::int64_t unix_seconds_of_utc(const std::tm& fields) noexcept;

// Fields as localtime_r fills them, tm_gmtoff and tm_zone included; tm_zone
// points to text kept for the rest of the process.
std::tm local_fields(std::int64_t unix_seconds) noexcept;

}  // namespace tarn_agents::common
