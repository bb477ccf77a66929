/*
 * Checks the form of generated ids and the text and value of time stamps. Ids are matched whole
 * against a pattern and drawn repeatedly to catch repeats; fixed instants are compared with known
 * ISO texts, and the current time is bracketed between two reads of the system clock.
 */
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>

namespace common = tarn_agents::common;

namespace {

TEST(Ids, Uuid4IsCanonicalVersion4AndUnique) {
  // The fixed 4 is the version digit, and [89ab] holds the variant, whose top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = common::uuid4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, ShortIdIsEightHexDigits) {
  const std::regex form("[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(common::short_id(), form));
  EXPECT_NE(common::short_id(), common::short_id());
}

TEST(TimeText, IsoUtcMatchesPythonIsoformat) {
  using namespace std::chrono;
  struct Case {
    std::int64_t micros_since_epoch;
    const char* python;  // datetime.isoformat(timespec="microseconds") in UTC
  };
  // Negative instants must borrow from the second: -1 microsecond is second -1 plus 999999
  // microseconds, hence 23:59:59.999999 on the day before the epoch.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000+00:00"},
      {1700000000123456, "2023-11-14T22:13:20.123456+00:00"},
      {-1, "1969-12-31T23:59:59.999999+00:00"},
      {951782400000001, "2000-02-29T00:00:00.000001+00:00"},
      {7258118399999999, "2199-12-31T23:59:59.999999+00:00"},
      {-2208988800000001, "1899-12-31T23:59:59.999999+00:00"},
      {1234567890010203, "2009-02-13T23:31:30.010203+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::to_iso_utc(system_clock::time_point(microseconds(c.micros_since_epoch))), c.python);
  // Below a microsecond the time is truncated towards the past.
  EXPECT_EQ(common::to_iso_utc(system_clock::time_point(nanoseconds(-1))), "1969-12-31T23:59:59.999999+00:00");
}

TEST(TimeText, NowLiesBetweenTheClockReadsAroundIt) {
  using namespace std::chrono;
  const auto before = system_clock::now();
  const double unix_now = common::unix_time_now();
  const std::string iso_now = common::utc_now_iso();
  const auto after = system_clock::now();
  // Comparing text works because the fields have fixed width, run from year to microsecond and
  // share one offset.
  EXPECT_LE(common::to_iso_utc(before), iso_now);
  EXPECT_GE(common::to_iso_utc(after), iso_now);
  // Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so the 1e-6 slack absorbs rounding.
  EXPECT_GE(unix_now, duration<double>(floor<microseconds>(before).time_since_epoch()).count() - 1e-6);
  EXPECT_LE(unix_now, duration<double>(after.time_since_epoch()).count() + 1e-6);
}

}  // namespace
