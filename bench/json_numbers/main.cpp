// Milliseconds to read a JSON array of doubles of 1 MB and of 10 MB through
// common::parse_json, beside boost::json::parse (Boost 1.81's reader, which
// rounds many of them to a neighbour) on the same text, run alongside; the
// ratio is ours / Boost's, the best of several rounds each. Three kinds of
// doubles, as Boost.JSON's writer writes them:
//   - any double: random 64-bit patterns, 16 or 17 digits and any exponent;
//   - measurements: uniform in [-1000, 1000], 16 or 17 digits;
//   - prices: two decimals below 1000, a few digits (Boost reads them exactly).
// Also how many doubles Boost's reader gives otherwise than ours.

#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

std::string array_of(std::size_t size, const std::function<double()>& next) {
  json::array values;
  std::size_t written = 1;
  while (written < size) {
    values.push_back(next());
    written += json::serialize(values.back()).size() + 1;
  }
  return json::serialize(values);
}

double millis(const std::function<json::value()>& read) {
  const auto start = std::chrono::steady_clock::now();
  const json::value value = read();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  if (!value.is_array()) std::abort();
  return elapsed.count();
}

std::size_t differences(const json::array& ours, const json::array& boosts) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    count += std::bit_cast<std::uint64_t>(ours[i].as_double()) != std::bit_cast<std::uint64_t>(boosts[i].as_double());
  return count;
}

}  // namespace

int main() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> measurement(-1000, 1000);
  std::uniform_int_distribution<int> cents(0, 99999);
  const struct Kind {
    const char* name;
    std::function<double()> next;
  } kinds[] = {
      {"any double",
       [&] {
         double d = 0;
         do d = std::bit_cast<double>(random());
         while (!std::isfinite(d));
         return d;
       }},
      {"measurements", [&] { return measurement(random); }},
      {"prices", [&] { return cents(random) / 100.0; }},
  };
  json::parse_options options;
  options.max_depth = common::JSON_MAX_DEPTH;
  std::printf("%-13s %8s %9s %11s %11s %7s %12s\n", "doubles", "size", "count", "ours ms", "Boost ms", "ratio",
              "Boost differs");
  for (const auto& kind : kinds) {
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
      const std::string text = array_of(size, kind.next);
      const int rounds = size > (1u << 20) ? 10 : 40;
      double ours = 1e300;
      double boosts = 1e300;
      for (int round = 0; round < rounds; ++round) {  // alternated, so that both see the same machine
        ours = std::min(ours, millis([&] { return common::parse_json(text); }));
        boosts = std::min(boosts, millis([&] { return json::parse(text, {}, options); }));
      }
      const json::value a = common::parse_json(text);
      const json::value b = json::parse(text, {}, options);
      std::printf("%-13s %8zu %9zu %11.2f %11.2f %7.3f %12zu\n", kind.name, text.size(), a.as_array().size(), ours,
                  boosts, ours / boosts, differences(a.as_array(), b.as_array()));
    }
  }
  return 0;
}
