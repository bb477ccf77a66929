// Per-size cost of the two checks of a tool's arguments schema:
//
// - patterns: one argument of 1 kB to 1 MB checked by validate_tool_input
//   against an ordinary pattern (matching and not), two that backtrack
//   without bound in a backtracking engine, one whose states do not fit
//   RE2's memory for them, and one only the backtracking engine reads
//   (lookbehind, scanning the whole text);
// - schemas: check_tool_schema and validate_tool_input on schemas nested 10
//   to 128 levels (the bound; keys of 8 and of 1,000 characters), the
//   refusal of schemas nested 1,000 and 10,000 levels, and schemas 10 to
//   10,000 properties wide.
//
// Each line prints microseconds per check and the ratio to the smallest size:
// linear cost gives ratios near the size ratios (1, 10, 100, 1000), constant
// cost ratios near 1.

#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/monotonic_resource.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

// Microseconds per call, the best of five rounds of `calls` calls.
double micros_per_call(int calls, const std::function<void()>& operation) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) operation();
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / calls);
  }
  return best;
}

void row(const char* what, const std::vector<std::size_t>& sizes, const std::function<double(std::size_t)>& cost) {
  std::printf("%s\n", what);
  double first = 0;
  for (std::size_t size : sizes) {
    const double us = cost(size);
    if (first == 0) first = us;
    std::printf("  %9zu: %11.1f us  x%.1f\n", size, us, us / first);
  }
}

std::string words(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "hello world ";
  out.resize(size);
  return out;
}

// Calls the validator; a refusal is an answer too.
void validate(const json::object& schema, const json::object& arguments) {
  try {
    chat::validate_tool_input(schema, arguments);
  } catch (const common::ValidationError&) {
  }
}

json::object patterned(const std::string& pattern) {
  return json::object{{"type", "object"}, {"properties", {{"text", {{"type", "string"}, {"pattern", pattern}}}}}};
}

// `levels` nested property schemas with keys of `key_size` characters.
json::object nested(std::size_t levels, std::size_t key_size, const json::storage_ptr& storage = {}) {
  const std::string key(key_size, 'k');
  json::object schema({{"type", "string"}}, storage);
  for (std::size_t i = 0; i < levels; ++i) {
    json::object properties(storage);
    properties[key] = std::move(schema);
    schema = json::object({{"type", "object"}}, storage);
    schema["properties"] = std::move(properties);
  }
  return schema;
}

json::object nested_arguments(std::size_t levels, std::size_t key_size) {
  const std::string key(key_size, 'k');
  json::value value = "leaf";
  for (std::size_t i = 0; i + 1 < levels; ++i) value = json::object{{key, std::move(value)}};
  return json::object{{key, std::move(value)}};
}

}  // namespace

int main() {
  const std::vector<std::size_t> text_sizes{1'000, 10'000, 100'000, 1'000'000};
  struct PatternCase {
    const char* what;
    std::string pattern;
    std::function<std::string(std::size_t)> text;
  } pattern_cases[] = {
      {"pattern ^[A-Za-z ]+$, matching text", "^[A-Za-z ]+$", [](std::size_t n) { return words(n); }},
      {"pattern ^[A-Za-z ]+$, text ending in !", "^[A-Za-z ]+$", [](std::size_t n) { return words(n - 1) + "!"; }},
      {"pattern ^(\\w+\\s?)*$, text ending in !", "^(\\w+\\s?)*$", [](std::size_t n) { return words(n - 1) + "!"; }},
      {"pattern ^(a+)+$, a...a!", "^(a+)+$", [](std::size_t n) { return std::string(n - 1, 'a') + "!"; }},
      // More states than RE2's memory for them holds: it runs on without its
      // state cache, still linear in the text but at a cost per byte that
      // grows with the pattern.
      {"pattern ^[ab]*a[ab]{20}$, random a/b text ending in c", "^[ab]*a[ab]{20}$",
       [](std::size_t n) {
         std::string out;
         std::uint32_t state = 1;
         for (std::size_t i = 0; i + 1 < n; ++i) {
           state = state * 1103515245u + 12345u;
           out += (state >> 16) & 1 ? 'a' : 'b';
         }
         return out + "c";
       }},
      {"pattern (?<=a)b (backtracking engine), b found at the end", "(?<=a)b",
       [](std::size_t n) { return std::string(n - 1, 'a') + "b"; }},
  };
  for (const auto& c : pattern_cases) {
    const json::object schema = patterned(c.pattern);
    row(c.what, text_sizes, [&](std::size_t size) {
      const json::object arguments{{"text", c.text(size)}};
      return micros_per_call(size >= 1'000'000 ? 5 : 50, [&] { validate(schema, arguments); });
    });
  }

  const std::vector<std::size_t> levels{10, 32, 64, 128};
  for (std::size_t key_size : {8, 1'000}) {
    row(("check_tool_schema, nested properties, keys of " + std::to_string(key_size) + " characters").c_str(), levels,
        [&](std::size_t n) {
          const json::object schema{{"type", "object"}, {"properties", {{"a", nested(n - 1, key_size)}}}};
          return micros_per_call(200, [&] { chat::check_tool_schema("bench", schema); });
        });
    row(("validate_tool_input, nested properties, keys of " + std::to_string(key_size) + " characters").c_str(), levels,
        [&](std::size_t n) {
          const json::object schema = nested(n, key_size);
          const json::object arguments = nested_arguments(n, key_size);
          return micros_per_call(200, [&] { validate(schema, arguments); });
        });
  }
  row("check_tool_schema refusing schemas nested past the bound (keys of 8,000 characters)", {1'000, 10'000},
      [&](std::size_t n) {
        json::monotonic_resource block;  // dropped whole: no recursion to free it
        const json::object schema = nested(n, 8'000, json::storage_ptr(&block));
        return micros_per_call(20, [&] {
          try {
            chat::check_tool_schema("bench", schema);
          } catch (const common::ValueError&) {
          }
        });
      });
  row("check_tool_schema and validate_tool_input, properties side by side", {10, 100, 1'000, 10'000},
      [&](std::size_t n) {
        json::object properties;
        json::object arguments;
        for (std::size_t i = 0; i < n; ++i) {
          properties["field_" + std::to_string(i)] = json::object{{"type", "string"}, {"pattern", "^[a-z_0-9]+$"}};
          arguments["field_" + std::to_string(i)] = "value_" + std::to_string(i);
        }
        const json::object schema{{"type", "object"}, {"properties", properties}};
        return micros_per_call(n >= 10'000 ? 10 : 100, [&] {
          chat::check_tool_schema("bench", schema);
          validate(schema, arguments);
        });
      });
  return 0;
}
