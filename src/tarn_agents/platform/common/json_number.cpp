#include "tarn_agents/platform/common/detail/json_number.hpp"

#include <fast_float/fast_float.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace tarn_agents::common::detail {

namespace {

namespace json = boost::json;

// 10^19 - 1 < 2^64: so many digits are kept exactly.
constexpr int KEPT_DIGITS = 19;

// Powers of ten a double holds exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::int64_t LAST_EXACT_POWER = 22;
constexpr std::uint64_t LAST_EXACT_MANTISSA = std::uint64_t{1} << 53;

constexpr std::uint64_t POWERS_OF_TEN[] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000,
                                           10000000000000000};

// Digits are read a run at a time where so many bytes may be read.
constexpr std::ptrdiff_t RUN = 16;
// The common number is read at once where so many bytes may be read: a
// sign, two runs of at most RUN digits with a point between them, and an
// exponent of at most COMMON_EXPONENT_DIGITS digits come to fewer, with a
// run's reading past the last digit.
constexpr std::ptrdiff_t COMMON_ROOM = 64;
constexpr int COMMON_EXPONENT_DIGITS = 4;

bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// How many digits stand at `p`, up to RUN; RUN bytes may be read.
inline int digit_run(const char* p) noexcept {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i above = _mm_cmpgt_epi8(bytes, _mm_set1_epi8('9'));
  const auto others = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, above)));
  return others == 0 ? static_cast<int>(RUN) : __builtin_ctz(others);
#else
  int n = 0;
  while (n < RUN && is_digit(p[n])) ++n;
  return n;
#endif
}

// The value of the `n` (at most 8) digits at `p`; 8 bytes may be read.
inline std::uint64_t digits_value8(const char* p, int n) noexcept {
  if (n <= 1) return n == 0 ? 0 : static_cast<unsigned>(*p - '0');  // as writers of x.yyyEz put it
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, p, 8);
  if (n < 8) {
    // The first byte is the lowest: the n digits go up, '0's fill in below.
    bytes = (bytes << (8 * (8 - n))) | (0x3030303030303030ULL >> (8 * n));
  }
  return fast_float::parse_eight_digits_unrolled(bytes);
}

// The value of the `n` (at most 16) digits at `p`; RUN bytes may be read.
inline std::uint64_t digits_value(const char* p, int n) noexcept {
  if (n <= 8) return digits_value8(p, n);
  return fast_float::parse_eight_digits_unrolled(p) * POWERS_OF_TEN[n - 8] + digits_value8(p + 8, n - 8);
}

// Reads the runs of digits from `p` on while RUN bytes may be read, adding
// to the mantissa as many as it keeps, and to the count all of them; how
// many were read and how many kept.
struct Runs {
  int read = 0;
  int kept = 0;
};
Runs read_runs(const char*& p, const char* end, std::uint64_t& mantissa, int& count) noexcept {
  Runs runs;
  while (end - p >= RUN) {
    const int n = digit_run(p);
    const int kept = std::clamp(KEPT_DIGITS - count, 0, n);
    mantissa = mantissa * POWERS_OF_TEN[kept] + digits_value(p, kept);
    count += n;
    runs.read += n;
    runs.kept += kept;
    p += n;
    if (n < RUN) break;
  }
  return runs;
}

// Whether an integer part of `count` digits, the first 19 of them
// `mantissa` and the last `last_digit`, is beyond an int64 (negative) or a
// uint64.
bool integer_part_overflows(bool negative, std::uint64_t mantissa, int count, char last_digit) noexcept {
  constexpr std::uint64_t int64_limit = std::uint64_t{1} << 63;  // of its magnitude
  constexpr std::uint64_t uint64_tenth = std::numeric_limits<std::uint64_t>::max() / 10;
  constexpr char uint64_last = '0' + std::numeric_limits<std::uint64_t>::max() % 10;
  if (negative) return count > KEPT_DIGITS || (count == KEPT_DIGITS && mantissa > int64_limit);
  return count > KEPT_DIGITS + 1 ||
         (count == KEPT_DIGITS + 1 && (mantissa > uint64_tenth || (mantissa == uint64_tenth && last_digit > uint64_last)));
}

// The double nearest to mantissa * 10^power, negated if asked; false for
// the rare value too close to halfway between two doubles to tell from
// them alone.
[[gnu::always_inline]] inline bool nearest_double(std::uint64_t mantissa, std::int64_t power, bool negative,
                                                  double& out) noexcept {
  if (mantissa <= LAST_EXACT_MANTISSA && power >= -LAST_EXACT_POWER && power <= LAST_EXACT_POWER) {
    // Both exact: one IEEE operation rounds once.
    const auto value = static_cast<double>(mantissa);
    const double scaled = power < 0 ? value / EXACT_POWERS_OF_TEN[-power] : value * EXACT_POWERS_OF_TEN[power];
    out = negative ? -scaled : scaled;
    return true;
  }
  const auto rounded = fast_float::compute_float<fast_float::binary_format<double>>(power, mantissa);
  if (rounded.power2 < 0) return false;
  fast_float::to_float(negative, rounded, out);
  return true;
}

void refuse(JsonNumberScanner::Read& out, const char* at, json::error why) noexcept {
  out.at = at;
  out.stop = JsonNumberScanner::Stop::refused;
  out.fault = why;
}

}  // namespace

JsonNumberScanner::Read JsonNumberScanner::scan(const char* p, const char* end, bool more) {
  Read out;
  if (end - p < COMMON_ROOM || !read_common(p, out)) read(State::first, Digits{}, p, end, more, out);
  return out;
}

JsonNumberScanner::Read JsonNumberScanner::resume(const char* p, const char* end, bool more) {
  Read out;
  read(cut_state_, cut_digits_, p, end, more, out);
  return out;
}

// Reads only what it is sure of, in the order of the general reading below,
// which has the last word on the rest.
bool JsonNumberScanner::read_common(const char* p, Read& out) noexcept {
  const bool negative = *p == '-';
  p += negative;
  std::uint64_t mantissa = 0;
  int count = 0;
  if (*p == '0') {
    ++p;
    if (is_digit(*p)) return false;
  } else {
    count = digit_run(p);
    if (count == 0 || (count == RUN && is_digit(p[RUN]))) return false;
    mantissa = digits_value(p, count);
    p += count;
  }
  bool integer = true;
  std::int64_t power = 0;
  if (*p == '.') {
    ++p;
    integer = false;
    const int n = digit_run(p);
    if (n == 0 || (n == RUN && is_digit(p[RUN])) || count + n > KEPT_DIGITS) return false;
    mantissa = mantissa * POWERS_OF_TEN[n] + digits_value(p, n);
    power = -n;
    p += n;
  }
  if ((*p | 32) == 'e') {
    ++p;
    integer = false;
    const bool exp_negative = *p == '-';
    p += *p == '-' || *p == '+';
    if (!is_digit(*p)) return false;
    int exponent = 0;
    for (int i = 0; i < COMMON_EXPONENT_DIGITS && is_digit(*p); ++i, ++p) exponent = exponent * 10 + (*p - '0');
    if (is_digit(*p)) return false;
    power += exp_negative ? -exponent : exponent;
  }
  out.at = p;
  out.stop = Stop::ended;
  if (integer) {  // at most 16 digits
    out.kind = Kind::int64;
    out.int64 = negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
    return true;
  }
  out.kind = Kind::double_;
  return nearest_double(mantissa, power, negative, out.double_);
}

// The digits are read where they stand; a piece's end keeps what they said
// for the next piece.
void JsonNumberScanner::read(State state, const Digits& so_far, const char* p, const char* const end, bool more,
                             Read& out) {
  const char* const piece = p;
  // Locals, not a struct, so that they live in registers through the loops.
  std::uint64_t mantissa = so_far.mantissa;
  std::int64_t scale = so_far.scale;
  std::int32_t exponent = so_far.exponent;
  int count = so_far.count;
  bool negative = so_far.negative;
  bool integer = so_far.integer;
  bool exp_negative = so_far.exp_negative;
  const auto digits = [&] { return Digits{mantissa, scale, exponent, count, negative, integer, exp_negative}; };
  switch (state) {
    case State::first: goto first;
    case State::int_first: goto int_first;
    case State::after_zero: goto after_zero;
    case State::int_digits: goto int_digits;
    case State::frac_first: goto frac_first;
    case State::frac_digits: goto frac_digits;
    case State::exp_sign: goto exp_sign;
    case State::exp_first: goto exp_first;
    case State::exp_digits: goto exp_digits;
  }

first:
  text_.clear();  // a number cut and then refused leaves its pieces
  if (*p == '-') {
    negative = true;
    ++p;
  }
int_first:
  state = State::int_first;
  if (p == end) goto input_ended;
  if (*p == '0') {
    ++p;
    goto after_zero;
  }
  if (!is_digit(*p)) return refuse(out, p, json::error::syntax);
  goto int_digits;

after_zero:
  state = State::after_zero;
  if (p == end) goto input_ended;
  goto after_integer;

int_digits:
  state = State::int_digits;
  {
    const Runs runs = read_runs(p, end, mantissa, count);
    scale += runs.read - runs.kept;  // digits not kept still count as places
  }
  for (; p != end && is_digit(*p); ++p, ++count) {
    if (count < KEPT_DIGITS) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    } else {
      ++scale;
    }
  }
  if (p == end) goto input_ended;
after_integer:  // a '.', an 'e' or the number's end
  if (*p == '.') {
    ++p;
    goto frac_first;
  }
  if ((*p | 32) == 'e') {
    ++p;
    goto exp_sign;
  }
  goto ended;

frac_first:
  state = State::frac_first;
  integer = false;
  if (p == end) goto input_ended;
  if (!is_digit(*p)) return refuse(out, p, json::error::syntax);
frac_digits:
  state = State::frac_digits;
  // Zeros before the first significant digit only move the point.
  if (mantissa == 0) {
    for (; p != end && *p == '0'; ++p) --scale;
  }
  scale -= read_runs(p, end, mantissa, count).kept;
  for (; p != end && is_digit(*p); ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (count >= KEPT_DIGITS) {
      ++count;
    } else if (mantissa != 0 || digit != 0) {
      mantissa = mantissa * 10 + digit;
      ++count;
      --scale;
    } else {
      --scale;
    }
  }
  if (p == end) goto input_ended;
  if ((*p | 32) == 'e') {
    ++p;
    goto exp_sign;
  }
  goto ended;

exp_sign:
  state = State::exp_sign;
  integer = false;
  if (p == end) goto input_ended;
  if (*p == '+') {
    ++p;
  } else if (*p == '-') {
    exp_negative = true;
    ++p;
  }
exp_first:
  state = State::exp_first;
  if (p == end) goto input_ended;
  if (!is_digit(*p)) return refuse(out, p, json::error::syntax);
exp_digits:
  state = State::exp_digits;
  for (; p != end && is_digit(*p); ++p) {
    const int digit = *p - '0';
    if (exponent > 214748364 || (exponent == 214748364 && digit > 7))  // beyond INT_MAX
      return refuse(out, p, json::error::exponent_overflow);
    exponent = exponent * 10 + digit;
  }
  if (p == end) goto input_ended;
  goto ended;

input_ended:
  if (more) {
    cut_state_ = state;
    cut_digits_ = digits();
    text_.append(piece, end);
    out.at = end;
    out.stop = Stop::cut;
    return;
  }
  switch (state) {
    case State::int_first:
    case State::exp_sign:
      return refuse(out, p, json::error::incomplete);
    case State::frac_first: {
      // Boost's code depends on whether the integer part passed its integers.
      const auto here = static_cast<std::size_t>(end - piece);
      const char last_digit = here >= 2 ? end[-2] : text_[text_.size() - (2 - here)];  // before the point
      return refuse(out, p, integer_part_overflows(negative, mantissa, count, last_digit) ? json::error::incomplete
                                                                                          : json::error::syntax);
    }
    case State::exp_first:
      return refuse(out, p, json::error::syntax);
    default:
      break;
  }

ended:
  if (state == State::exp_digits) {
    // The exponent and the digits' own scale must make an int, as with
    // Boost's reading.
    if (exp_negative ? scale < std::numeric_limits<int>::min() + std::int64_t{exponent}
                       : scale > std::numeric_limits<int>::max() - std::int64_t{exponent})
      return refuse(out, p, json::error::exponent_overflow);
  }
  if (!text_.empty()) {  // cut before: read from the whole text
    text_.append(piece, p);
    finish(digits(), text_.data(), text_.data() + text_.size(), p, out);
    text_.clear();
    return;
  }
  finish(digits(), piece, p, p, out);
}

void JsonNumberScanner::finish(const Digits& d, const char* begin, const char* end, const char* at, Read& out) {
  out.at = at;
  out.stop = Stop::ended;
  if (d.integer) {
    if (d.count <= KEPT_DIGITS) {
      constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (!d.negative && d.mantissa <= int64_max) {
        out.kind = Kind::int64;
        out.int64 = static_cast<std::int64_t>(d.mantissa);
      } else if (!d.negative) {
        out.kind = Kind::uint64;
        out.uint64 = d.mantissa;
      } else if (d.mantissa <= int64_max + 1) {
        out.kind = Kind::int64;
        out.int64 = static_cast<std::int64_t>(~d.mantissa + 1);  // -2^63 too
      } else {
        out.kind = Kind::double_;
        out.double_ = -static_cast<double>(d.mantissa);  // exact, so rounded once
      }
      return;
    }
    if (!d.negative && d.count == KEPT_DIGITS + 1) {
      std::uint64_t value = 0;
      const auto [stop, error] = std::from_chars(begin, end, value);
      if (error == std::errc() && stop == end) {
        out.kind = Kind::uint64;
        out.uint64 = value;
        return;
      }
    }
    read_from_text(d, begin, end, out);
    return;
  }
  if (d.count > KEPT_DIGITS) {
    read_from_text(d, begin, end, out);
    return;
  }
  out.kind = Kind::double_;
  const std::int64_t power = d.scale + (d.exp_negative ? -std::int64_t{d.exponent} : std::int64_t{d.exponent});
  if (!nearest_double(d.mantissa, power, d.negative, out.double_)) read_from_text(d, begin, end, out);
  return;
}

void JsonNumberScanner::read_from_text(const Digits& d, const char* begin, const char* end, Read& out) {
  out.kind = Kind::double_;
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error == std::errc::result_out_of_range) {
    // Beyond the range, from_chars leaves the value alone: the decimal
    // exponent of the number's magnitude says which way it went.
    const std::int64_t magnitude =
        d.scale + d.count + (d.exp_negative ? -std::int64_t{d.exponent} : std::int64_t{d.exponent});
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (d.negative) value = -value;
  }
  out.double_ = value;
}

}  // namespace tarn_agents::common::detail
