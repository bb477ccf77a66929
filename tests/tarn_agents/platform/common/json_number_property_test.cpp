// Random doubles through the writer and the reader, and random short
// numbers (those whose reading by Boost's parser is kept without a second
// reading) against std::from_chars. A failure prints the first texts that
// read otherwise.

#include "tarn_agents/platform/common/json_parse.hpp"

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

TEST(JsonNumberProperty, EveryFiniteDoubleWrittenReadsBackBitForBit) {
  std::mt19937_64 random(20240611);
  Misreadings misread;
  for (int i = 0; i < SAMPLES; ++i) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    const std::string text = json::serialize(json::value(d));
    const json::value read = common::parse_json(text);
    if (!read.is_double() || std::bit_cast<std::uint64_t>(read.get_double()) != std::bit_cast<std::uint64_t>(d))
      misread.add(text, read);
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
    const json::value read = common::parse_json(text);
    if (!read.is_double()) continue;  // integers: Boost's own reading, exact
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    if (std::bit_cast<std::uint64_t>(read.get_double()) != std::bit_cast<std::uint64_t>(expected))
      misread.add(text, read);
  }
  EXPECT_EQ(misread.count, 0u) << report(misread);
}

}  // namespace
