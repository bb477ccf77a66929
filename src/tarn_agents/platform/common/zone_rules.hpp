#pragma once
// A time zone's rules, read the way the C library reads them (TZif files as
// zic writes them, and POSIX TZ strings such as "CET-1CEST,M3.5.0,M10.5.0/3"),
// and the local offset they give at an instant: what localtime_r computes,
// without the C library's time-zone lock (which fork() does not reset, so a
// child forked while another thread held it would wait for ever).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::common {

struct ZoneOffset {
  std::int32_t seconds_east = 0;  // what tm_gmtoff holds
  bool dst = false;
  std::string abbreviation = "UTC";
};

class ZoneRules {
 public:
  // UTC, as the C library falls back to.
  ZoneRules() = default;
  // A TZif file's contents (versions 1 to 4), or std::nullopt when they are
  // not one.
  static std::optional<ZoneRules> from_tzif(std::string_view data);
  // A POSIX TZ string, or std::nullopt when it is not one.
  static std::optional<ZoneRules> from_posix(std::string_view text);

  const ZoneOffset& at(std::int64_t unix_seconds) const noexcept;

 private:
  struct Rule {  // one end of daylight saving time
    enum class Kind { julian_no_leap, zero_based, month_week_day } kind = Kind::month_week_day;
    int day = 0, week = 0, month = 0;
    std::int32_t seconds = 7200;  // local time of day of the change
  };
  struct Posix {
    std::size_t standard = 0, daylight = 0;  // indexes into offsets_
    bool has_daylight = false;
    Rule start, end;
  };
  static std::optional<Posix> parse_posix(std::string_view text, std::vector<ZoneOffset>& offsets);
  const ZoneOffset& by_posix(const Posix& posix, std::int64_t unix_seconds) const noexcept;

  std::vector<std::int64_t> transitions_;
  std::vector<std::uint8_t> offset_after_;  // per transition, an index into offsets_
  std::vector<ZoneOffset> offsets_{ZoneOffset{}};
  std::size_t before_first_ = 0;  // the offset before any transition
  std::optional<Posix> posix_;     // after the last transition (or always)
};

}  // namespace tarn_agents::common
