// Random doubles through the writer and the reader, random short numbers
// against std::from_chars, and random texts of a number's characters
// against Boost's own reader's verdict. Each text is read alone and with
// room after it, which the reader takes in one go. A failure prints the
// first texts that read otherwise.

#include "tarn_agents/platform/common/detail/json_reader.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

constexpr int SAMPLES = 1'000'000;

struct Misreadings {
  std::size_t count = 0;
  std::vector<std::string> first;

  void add(const std::string& text, const json::value& read) {
    if (++count <= 5) first.push_back(text + " -> " + json::serialize(read));
  }
};

std::string report(const Misreadings& misread) {
  std::string out = std::to_string(misread.count) + " misread:";
  for (const auto& line : misread.first) out += "\n  " + line;
  return out;
}

// Room after a number, as in a long document.
const std::string ROOM(80, ' ');

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// `text` read alone and with room after it; null where the two differ.
json::value read_both_ways(const std::string& text) {
  const json::value alone = common::parse_json(text);
  const json::value with_room = common::parse_json(text + ROOM);
  if (alone.kind() != with_room.kind()) return nullptr;
  if (alone.is_double() && !same_bits(alone.get_double(), with_room.get_double())) return nullptr;
  if (!alone.is_double() && alone != with_room) return nullptr;
  return alone;
}

TEST(JsonNumberProperty, EveryFiniteDoubleWrittenReadsBackBitForBit) {
  std::mt19937_64 random(20240611);
  Misreadings misread;
  for (int i = 0; i < SAMPLES; ++i) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    const std::string text = json::serialize(json::value(d));
    const json::value read = read_both_ways(text);
    if (!read.is_double() || !same_bits(read.get_double(), d)) misread.add(text, read);
  }
  EXPECT_EQ(misread.count, 0u) << report(misread);
}

// Texts of at most 15 characters: up to 15 digits with the point anywhere,
// with and without an exponent, as Boost and others write them.
std::string short_number(std::mt19937_64& random) {
  std::string text = random() % 2 ? "-" : "";
  const std::size_t digits = 1 + random() % 15;
  const std::size_t point = random() % (digits + 1);  // digits before the point; all of them: none
  std::string mantissa;
  for (std::size_t i = 0; i < digits; ++i) mantissa += static_cast<char>('0' + random() % 10);
  if (point == digits || point == 0) {
    mantissa.erase(0, mantissa.find_first_not_of('0'));
    if (mantissa.empty()) mantissa = "0";
    text += mantissa;
  } else {
    std::string whole = mantissa.substr(0, point);
    whole.erase(0, whole.find_first_not_of('0'));
    text += (whole.empty() ? "0" : whole) + "." + mantissa.substr(point);
  }
  if (point != digits || random() % 2) {
    const int exponent = static_cast<int>(random() % 61) - 30;
    const char* forms[] = {"e", "E", "e+", "E-"};
    const std::string form = exponent < 0 ? (random() % 2 ? "e-" : "E-") : forms[random() % 3];
    text += form + std::to_string(std::abs(exponent));
  }
  return text;
}

TEST(JsonNumberProperty, ShortNumbersReadAsFromCharsReadsThem) {
  std::mt19937_64 random(7);
  Misreadings misread;
  for (int i = 0; i < SAMPLES; ++i) {
    std::string text;
    do text = short_number(random);
    while (text.size() > 15);
    const json::value read = read_both_ways(text);
    if (read.is_int64() && text.find_first_of(".eE") == std::string::npos) continue;  // an integer
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    if (!read.is_double() || !same_bits(read.get_double(), expected)) misread.add(text, read);
  }
  EXPECT_EQ(misread.count, 0u) << report(misread);
}

// Whether an exponent of ten digits or more is written in `text`, the
// shortest beyond an int.
bool has_ten_digit_exponent(const std::string& text) {
  for (std::size_t at = text.find_first_of("eE"); at != std::string::npos; at = text.find_first_of("eE", at + 1)) {
    std::size_t digits = at + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    const std::size_t end = text.find_first_not_of("0123456789", digits);
    if ((end == std::string::npos ? text.size() : end) - digits >= 10) return true;
  }
  return false;
}

// Any mix of the characters numbers are made of: refused with the code
// Boost's reader gives with the options this reader runs it with,
// or read as from_chars reads it (integers as Boost reads them); a number
// whose exponent is beyond an int is refused on every release.
TEST(JsonNumberProperty, AnyTextOfNumberCharactersReadsAsBoostJudgesIt) {
  std::mt19937_64 random(11);
  const std::string alphabet = "0123456789000111999.-+eE";
  json::parse_options options;
  options.max_depth = common::JSON_MAX_DEPTH;
  Misreadings misread;
  for (int i = 0; i < SAMPLES / 4; ++i) {
    std::string text;
    for (std::size_t n = 1 + random() % 30; n > 0; --n) text += alphabet[random() % alphabet.size()];
    for (const std::string& read : {text, text + ROOM}) {
      boost::system::error_code ours;
      boost::system::error_code boosts;
      boost::system::error_code ignored;
      const json::value value = common::parse_json(read, ours);
      json::parse(read, boosts, {}, common::detail::number_grammar(options));
      const json::value boost_value = json::parse(read, ignored, {}, options);
      // From Boost 1.83 on, Boost's reader reads most exponents beyond an
      // int as an infinity or a zero (and may find a fault after them),
      // where this reader refuses them on every release, as 1.81's does.
      if (ours == json::error::exponent_overflow && boosts != ours && has_ten_digit_exponent(text)) continue;
      if (ours != boosts) {
        misread.add(read + " (" + ours.message() + " / " + boosts.message() + ")", value);
      } else if (!ours && value.is_double()) {
        double expected = 0;
        const auto beyond = std::from_chars(text.data(), text.data() + text.size(), expected).ec;
        // Beyond a double's range: an infinity or a zero, found by name later.
        const double d = value.get_double();
        if (beyond == std::errc::result_out_of_range ? std::isfinite(d) && d != 0 : !same_bits(d, expected))
          misread.add(read, value);
      } else if (!ours && value != boost_value) {
        misread.add(read, value);
      }
    }
  }
  EXPECT_EQ(misread.count, 0u) << report(misread);
}

}  // namespace
