// Time stamps without the C library: fields and zone offsets computed by
// arithmetic and from the zone's own rules, checked against what gmtime_r,
// timegm and localtime_r give, over a table of zones and instants that
// holds every daylight-saving edge between 1965 and 2045.

#include "tarn_agents/platform/common/local_time.hpp"
#include "tarn_agents/platform/common/zone_rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace common = tarn_agents::common;

namespace {

// The range is half open, as the loops run while t < UNTIL. Starting before 1970 brings in
// negative seconds, where division has to round down rather than towards zero.
constexpr std::int64_t FROM = -157766400;  // 1965-01-01
constexpr std::int64_t UNTIL = 2366841600;  // 2045-01-01

// One text for all the fields lets a single comparison cover them and print both sides. A null
// tm_zone is replaced because streaming a null char pointer is undefined.
std::string fields_text(const std::tm& tm) {
  std::ostringstream text;
  text << tm.tm_year << '-' << tm.tm_mon << '-' << tm.tm_mday << ' ' << tm.tm_hour << ':' << tm.tm_min << ':'
       << tm.tm_sec << " wday " << tm.tm_wday << " yday " << tm.tm_yday << " dst " << tm.tm_isdst << " off "
       << tm.tm_gmtoff << ' ' << (tm.tm_zone ? tm.tm_zone : "(null)");
  return text.str();
}

TEST(LocalTime, UtcFieldsAndTheirInverseMatchTheCLibrary) {
  // Includes the leap day 2000-02-29 (951782400) and the last second of February 2100
  // (4107542399), a century year without a leap day.
  for (std::int64_t t : {std::int64_t{-62135596800}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{951782400},
                         std::int64_t{4107542399}, std::int64_t{253402300799}}) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm expected{};
    gmtime_r(&seconds, &expected);
    EXPECT_EQ(fields_text(common::utc_fields(t)), fields_text(expected)) << t;
  }
  // The extra 3607 seconds shift the time of day at each step, so the samples do not all fall at
  // midnight.
  for (std::int64_t t = FROM; t < UNTIL; t += 86400 * 37 + 3607) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm expected{};
    gmtime_r(&seconds, &expected);
    ASSERT_EQ(fields_text(common::utc_fields(t)), fields_text(expected)) << t;
    ASSERT_EQ(common::unix_seconds_of_utc(expected), t);
  }
  // Fields past their range carry over, as timegm carries them.
  std::tm odd{};
  // Year 124 with month 13 is February 2025; its day 31 is 3 March, hour 25 makes that 4 March
  // 01:00, and minute -3 gives 00:57.
  odd.tm_year = 124;
  odd.tm_mon = 13;
  odd.tm_mday = 31;
  odd.tm_hour = 25;
  odd.tm_min = -3;
  // timegm normalises the struct it is given, so it gets a copy.
  std::tm copy = odd;
  EXPECT_EQ(common::unix_seconds_of_utc(odd), static_cast<std::int64_t>(timegm(&copy)));
}

std::string file_of(const std::string& zone) {
  // `zone` must not be empty, since front() is read. A file that cannot be opened yields an empty
  // string, which the caller tests for.
  std::ifstream in(zone.front() == '/' ? zone : "/usr/share/zoneinfo/" + zone, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The C library's offset, daylight flag and abbreviation at `t` under TZ=zone.
common::ZoneOffset c_library_offset(std::int64_t t) {
  // localtime_r need not reread TZ, so the caller has to run tzset after changing it.
  const std::time_t seconds = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return common::ZoneOffset{static_cast<std::int32_t>(tm.tm_gmtoff), tm.tm_isdst > 0, tm.tm_zone ? tm.tm_zone : ""};
}

std::string offset_text(const common::ZoneOffset& offset) {
  return std::to_string(offset.seconds_east) + (offset.dst ? " dst " : " std ") + offset.abbreviation;
}

// Steps through the years, and at each change of offset finds its second
// and checks the instants on both sides of it.
// Returns the number of changes checked.
int expect_same_offsets(const std::string& tz, const common::ZoneRules& rules) {
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
  int edges = 0;
  // Records a mismatch and also returns the verdict, so the caller can stop at the first one
  // instead of reporting thousands.
  auto same = [&](std::int64_t t) {
    const auto expected = offset_text(c_library_offset(t));
    const auto got = offset_text(rules.at(t));
    EXPECT_EQ(got, expected) << tz << " at " << t;
    return got == expected;
  };
  std::int64_t before = FROM;
  for (std::int64_t t = FROM; t < UNTIL; t += 6 * 3600 + 1) {
    if (!same(t)) return edges;
    // Only a change of offset is searched for and counted; a change of flag or abbreviation alone
    // is still compared at each step.
    if (c_library_offset(t).seconds_east != c_library_offset(before).seconds_east) {
      std::int64_t low = before, high = t;  // the change lies in (low, high]
      // `low` keeps the old offset and `high` a different one, so they end one second apart, on
      // either side of the change. A step of 21601 seconds takes at most 15 halvings.
      while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (c_library_offset(middle).seconds_east == c_library_offset(low).seconds_east ? low : high) = middle;
      }
      if (!same(low) || !same(high)) return edges;
      ++edges;
    }
    before = t;
  }
  return edges;
}

TEST(ZoneRules, FilesGiveTheCLibrarysOffsetsAcrossEveryChange) {
  int edges = 0;
  for (const std::string zone :
       {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "America/Sao_Paulo",
        "Pacific/Chatham", "Europe/Dublin", "Africa/Casablanca", "America/St_Johns", "Antarctica/Troll",
        "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    const std::string data = file_of(zone);
    // One missing file skips the whole test, including the zones after it.
    if (data.empty()) GTEST_SKIP() << "no zone files on this machine";
    const auto rules = common::ZoneRules::from_tzif(data);
    ASSERT_TRUE(rules);
    edges += expect_same_offsets(zone, *rules);
  }
  // Keeps the test from passing without having met real changes; UTC, for one, adds none.
  EXPECT_GT(edges, 500);
  ::unsetenv("TZ");
  ::tzset();
}

// POSIX offsets count west as positive, so CET-1 is 3600 seconds east. J60 is 1 March in every
// year, while the plain 300 counts from zero and includes leap days: 28 October, or 27 October in
// a leap year. IST-1GMT0 has its daylight flag set in winter, with the smaller offset.
TEST(ZoneRules, PosixStringsGiveTheCLibrarysOffsets) {
  for (const std::string tz : {"CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30", "EST5EDT,M3.2.0/2,M11.1.0/2",
                               "AAA3BBB,J60/2,300", "NZST-12NZDT,M9.5.0,M4.1.0/3", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
                               "IST-1GMT0,M10.5.0,M3.5.0/1"}) {
    SCOPED_TRACE(tz);
    const auto rules = common::ZoneRules::from_posix(tz);
    ASSERT_TRUE(rules);
    const int edges = expect_same_offsets(tz, *rules);
    // A comma means the string carries change rules: two a year over 80 years, about 160 in all,
    // well above the bound. Without rules the offset is fixed and there is nothing to count.
    if (tz.find(',') != std::string::npos) {
      EXPECT_GT(edges, 60);
    }
  }
  // In turn: no name, a name under three letters, no offset, a month beyond 12, and a start rule
  // without an end rule.
  for (const std::string bad : {"", "A1", "ABC", "ABC1DEF,M13.1.0,M1.1.0", "ABC1DEF,M3.2.0"})
    EXPECT_FALSE(common::ZoneRules::from_posix(bad)) << bad;
  ::unsetenv("TZ");
  ::tzset();
}

// Sets no TZ, so both sides are read in whatever zone the process has.
TEST(LocalTime, LocalFieldsMatchLocaltimeInTheProcesssZone) {
  for (std::int64_t t = FROM; t < UNTIL; t += 86400 * 11 + 3601) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm expected{};
    localtime_r(&seconds, &expected);
    ASSERT_EQ(fields_text(common::local_fields(t)), fields_text(expected)) << t;
  }
}

}  // namespace
