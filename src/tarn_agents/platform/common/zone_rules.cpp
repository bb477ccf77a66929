#include "tarn_agents/platform/common/zone_rules.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tarn_agents::common {
namespace {

constexpr std::int64_t DAY = 86400;

// Big-endian reads of a TZif file, refusing to run past its end.
struct TzifReader {
  std::string_view data;
  std::size_t at = 0;
  bool ok = true;

  bool has(std::size_t n) {
    if (data.size() - at < n) ok = false;
    return ok;
  }
  std::int64_t number(std::size_t bytes) {
    if (!has(bytes)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    at += bytes;
    if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  void skip(std::size_t n) {
    if (has(n)) at += n;
  }
};

struct TzifCounts {
  std::size_t utc_flags, std_flags, leaps, transitions, types, chars;
};

std::optional<TzifCounts> read_header(TzifReader& in, char& version) {
  if (!in.has(44) || in.data.substr(in.at, 4) != "TZif") return std::nullopt;
  version = in.data[in.at + 4];
  in.skip(20);
  TzifCounts counts{};
  for (std::size_t* count : {&counts.utc_flags, &counts.std_flags, &counts.leaps, &counts.transitions, &counts.types,
                             &counts.chars})
    *count = static_cast<std::size_t>(static_cast<std::uint32_t>(in.number(4)));
  if (!in.ok || counts.types == 0 || counts.types > 256) return std::nullopt;
  return counts;
}

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}}.time_since_epoch().count();
}

bool is_leap(int year) { return std::chrono::year{year}.is_leap(); }

int utc_year_of(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const std::int64_t days = unix_seconds >= 0 ? unix_seconds / DAY : (unix_seconds - (DAY - 1)) / DAY;
  return static_cast<int>(year_month_day{sys_days{std::chrono::days{days}}}.year());
}

unsigned days_in_month(int year, unsigned month) {
  using namespace std::chrono;
  return static_cast<unsigned>(year_month_day_last{std::chrono::year{year}, month_day_last{std::chrono::month{month}}}.day());
}

// POSIX TZ string pieces, as the C library's parser takes them.
struct PosixText {
  std::string_view text;

  bool done() const { return text.empty(); }
  char peek() const { return text.empty() ? '\0' : text.front(); }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  std::optional<std::string> name() {
    if (peek() == '<') {
      const auto close = text.find('>');
      if (close == std::string_view::npos || close < 4) return std::nullopt;
      std::string quoted(text.substr(1, close - 1));
      text.remove_prefix(close + 1);
      return quoted;
    }
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= 'a' && text[n] <= 'z') || (text[n] >= 'A' && text[n] <= 'Z'))) ++n;
    if (n < 3) return std::nullopt;
    std::string plain(text.substr(0, n));
    text.remove_prefix(n);
    return plain;
  }

  std::optional<unsigned> number() {
    if (!digit(peek())) return std::nullopt;
    unsigned value = 0;
    while (digit(peek()) && value < 100000) {
      value = value * 10 + static_cast<unsigned>(text.front() - '0');
      text.remove_prefix(1);
    }
    return value;
  }

  // [+|-]hh[:mm[:ss]] in seconds, sign as written; hours up to `max_hours`.
  std::optional<std::int32_t> clock(unsigned max_hours) {
    int sign = 1;
    if (peek() == '+' || peek() == '-') {
      sign = peek() == '-' ? -1 : 1;
      text.remove_prefix(1);
    }
    auto hours = number();
    if (!hours) return std::nullopt;
    unsigned minutes = 0, seconds = 0;
    if (peek() == ':') {
      text.remove_prefix(1);
      auto m = number();
      if (!m) return std::nullopt;
      minutes = *m;
      if (peek() == ':') {
        text.remove_prefix(1);
        auto s = number();
        if (!s) return std::nullopt;
        seconds = *s;
      }
    }
    return sign * static_cast<std::int32_t>(std::min(*hours, max_hours) * 3600 + std::min(minutes, 59u) * 60 +
                                            std::min(seconds, 59u));
  }
};

}  // namespace

std::optional<ZoneRules::Posix> ZoneRules::parse_posix(std::string_view text, std::vector<ZoneOffset>& offsets) {
  PosixText in{text};
  Posix posix;
  auto standard_name = in.name();
  if (!standard_name) return std::nullopt;
  auto west = in.clock(24);
  if (!west) return std::nullopt;
  posix.standard = offsets.size();
  offsets.push_back(ZoneOffset{-*west, false, *standard_name});
  if (in.done()) return posix;
  auto daylight_name = in.name();
  if (!daylight_name) return std::nullopt;
  std::int32_t daylight_east = -*west + 3600;
  if (PosixText::digit(in.peek()) || in.peek() == '+' || in.peek() == '-') {
    auto daylight_west = in.clock(24);
    if (!daylight_west) return std::nullopt;
    daylight_east = -*daylight_west;
  }
  posix.daylight = offsets.size();
  posix.has_daylight = true;
  offsets.push_back(ZoneOffset{daylight_east, true, *daylight_name});
  if (in.done() || in.text == ",") {
    in.text = ",M3.2.0,M11.1.0";  // the C library's rule when none is given
  }
  for (Rule* rule : {&posix.start, &posix.end}) {
    if (in.peek() != ',') return std::nullopt;
    in.text.remove_prefix(1);
    if (in.peek() == 'J') {
      in.text.remove_prefix(1);
      auto day = in.number();
      if (!day || *day < 1 || *day > 365) return std::nullopt;
      *rule = Rule{Rule::Kind::julian_no_leap, static_cast<int>(*day), 0, 0, 7200};
    } else if (in.peek() == 'M') {
      in.text.remove_prefix(1);
      auto month = in.number();
      if (!month || *month < 1 || *month > 12 || in.peek() != '.') return std::nullopt;
      in.text.remove_prefix(1);
      auto week = in.number();
      if (!week || *week < 1 || *week > 5 || in.peek() != '.') return std::nullopt;
      in.text.remove_prefix(1);
      auto weekday = in.number();
      if (!weekday || *weekday > 6) return std::nullopt;
      *rule = Rule{Rule::Kind::month_week_day, static_cast<int>(*weekday), static_cast<int>(*week),
                   static_cast<int>(*month), 7200};
    } else {
      auto day = in.number();
      if (!day || *day > 365) return std::nullopt;
      *rule = Rule{Rule::Kind::zero_based, static_cast<int>(*day), 0, 0, 7200};
    }
    if (in.peek() == '/') {
      in.text.remove_prefix(1);
      auto seconds = in.clock(167);
      if (!seconds) return std::nullopt;
      rule->seconds = *seconds;
    }
  }
  if (!in.done()) return std::nullopt;
  return posix;
}

std::optional<ZoneRules> ZoneRules::from_posix(std::string_view text) {
  ZoneRules rules;
  rules.offsets_.clear();
  rules.posix_ = parse_posix(text, rules.offsets_);
  if (!rules.posix_) return std::nullopt;
  return rules;
}

std::optional<ZoneRules> ZoneRules::from_tzif(std::string_view data) {
  TzifReader in{data};
  char version = 0;
  auto counts = read_header(in, version);
  if (!counts) return std::nullopt;
  std::size_t time_bytes = 4;
  if (version >= '2') {
    // The version 1 block first, then the same with 64-bit times.
    in.skip(counts->transitions * 5 + counts->types * 6 + counts->chars + counts->leaps * 8 + counts->std_flags +
            counts->utc_flags);
    counts = read_header(in, version);
    if (!counts) return std::nullopt;
    time_bytes = 8;
  }
  ZoneRules rules;
  rules.transitions_.reserve(counts->transitions);
  for (std::size_t i = 0; i < counts->transitions; ++i) rules.transitions_.push_back(in.number(time_bytes));
  for (std::size_t i = 0; i < counts->transitions; ++i) rules.offset_after_.push_back(static_cast<std::uint8_t>(in.number(1)));
  struct Type {
    std::int32_t east;
    bool dst;
    std::size_t name_at;
  };
  std::vector<Type> types;
  for (std::size_t i = 0; i < counts->types; ++i) {
    const auto east = static_cast<std::int32_t>(in.number(4));
    const bool dst = in.number(1) != 0;
    types.push_back(Type{east, dst, static_cast<std::size_t>(in.number(1))});
  }
  if (!in.has(counts->chars)) return std::nullopt;
  const std::string_view names = data.substr(in.at, counts->chars);
  in.skip(counts->chars);
  in.skip(counts->leaps * (time_bytes + 4) + counts->std_flags + counts->utc_flags);
  if (!in.ok) return std::nullopt;
  rules.offsets_.clear();
  for (const Type& type : types) {
    if (type.name_at >= names.size()) return std::nullopt;
    const std::string_view rest = names.substr(type.name_at);
    rules.offsets_.push_back(ZoneOffset{type.east, type.dst, std::string(rest.substr(0, rest.find('\0')))});
  }
  for (auto index : rules.offset_after_) {
    if (index >= types.size()) return std::nullopt;
  }
  // Before the first transition: the first standard-time type, as the C
  // library takes it.
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!types[i].dst) {
      rules.before_first_ = i;
      break;
    }
  }
  if (version >= '2' && in.at < data.size() && data[in.at] == '\n') {
    const auto end = data.find('\n', in.at + 1);
    const auto footer = data.substr(in.at + 1, end == std::string_view::npos ? std::string_view::npos : end - in.at - 1);
    if (!footer.empty()) rules.posix_ = parse_posix(footer, rules.offsets_);
  }
  return rules;
}

const ZoneOffset& ZoneRules::by_posix(const Posix& posix, std::int64_t t) const noexcept {
  if (!posix.has_daylight) return offsets_[posix.standard];
  const int year = utc_year_of(t);
  // The C library counts a rule's days in years up to 1970 from 1970-01-01
  // (so DST never or always holds before it): the same, for the same text.
  const std::int64_t year_start = year > 1970 ? days_from_civil(year, 1, 1) * DAY : 0;
  auto change = [&](const Rule& rule, std::int32_t east) {
    std::int64_t day = 0;
    switch (rule.kind) {
      case Rule::Kind::julian_no_leap:
        day = rule.day - 1 + (is_leap(year) && rule.day >= 60 ? 1 : 0);
        break;
      case Rule::Kind::zero_based:
        day = rule.day;
        break;
      case Rule::Kind::month_week_day: {
        const auto month = static_cast<unsigned>(rule.month);
        const std::int64_t first = days_from_civil(year, month, 1);
        const auto first_weekday =
            static_cast<int>(std::chrono::weekday{std::chrono::sys_days{std::chrono::days{first}}}.c_encoding());
        int d = rule.day - first_weekday;
        if (d < 0) d += 7;
        for (int i = 1; i < rule.week; ++i) {
          if (d + 7 >= static_cast<int>(days_in_month(year, month))) break;
          d += 7;
        }
        day = first - days_from_civil(year, 1, 1) + d;
        break;
      }
    }
    return year_start + day * DAY - east + rule.seconds;
  };
  const std::int64_t start = change(posix.start, offsets_[posix.standard].seconds_east);
  const std::int64_t end = change(posix.end, offsets_[posix.daylight].seconds_east);
  const bool dst = start > end ? (t < end || t >= start) : (t >= start && t < end);
  return offsets_[dst ? posix.daylight : posix.standard];
}

const ZoneOffset& ZoneRules::at(std::int64_t t) const noexcept {
  if (transitions_.empty() || t < transitions_.front()) {
    if (transitions_.empty() && posix_) return by_posix(*posix_, t);
    return offsets_[before_first_];
  }
  if (t >= transitions_.back() && posix_) return by_posix(*posix_, t);
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  return offsets_[offset_after_[static_cast<std::size_t>(after - transitions_.begin()) - 1]];
}

}  // namespace tarn_agents::common
