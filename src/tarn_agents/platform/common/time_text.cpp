#include "tarn_agents/platform/common/time_text.hpp"

#include <fmt/format.h>

namespace tarn_agents::common {

namespace {

// Writes `value` as `width` decimal digits, zero-padded, ending at `end`.
void put_digits(char* end, unsigned value, int width) {
  for (int i = 0; i < width; ++i, value /= 10) *--end = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string to_iso_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999)
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", year, static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                       clock.seconds().count(), clock.subseconds().count());
  // Written by hand: a time stamp goes with every status event, and the
  // general formatter costs several times more than the text itself.
  std::string text = "0000-00-00T00:00:00.000000+00:00";
  char* at = text.data();
  put_digits(at + 4, static_cast<unsigned>(year), 4);
  put_digits(at + 7, static_cast<unsigned>(date.month()), 2);
  put_digits(at + 10, static_cast<unsigned>(date.day()), 2);
  put_digits(at + 13, static_cast<unsigned>(clock.hours().count()), 2);
  put_digits(at + 16, static_cast<unsigned>(clock.minutes().count()), 2);
  put_digits(at + 19, static_cast<unsigned>(clock.seconds().count()), 2);
  put_digits(at + 26, static_cast<unsigned>(clock.subseconds().count()), 6);
  return text;
}

std::string utc_now_iso() { return to_iso_utc(std::chrono::system_clock::now()); }

double unix_time_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tarn_agents::common
