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
// - pattern compiling: check_tool_schema on one new pattern of each family
//   by size (the worst, 509 counted repeats of 999, that took RE2 0.5 s,
//   included), and whether it is accepted;
// - a call's cost, cold (its five patterns new to the process) and warm
//   (kept by the tool), and 300 tools with a pattern each called in turn,
//   their patterns kept by the tools against only in the cache of 256;
// - an MCP tool list of 150 such patterns through our client (the Node
//   program tests/interop/mcp_tool_list_server.mjs answering over stdio):
//   the client's CPU time and the tools kept.
//
// Each line prints microseconds per check and the ratio to the smallest size:
// linear cost gives ratios near the size ratios (1, 10, 100, 1000), constant
// cost ratios near 1.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include <re2/re2.h>
#include <unicode/regex.h>

#include <ctime>
#include <memory>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace logkit = tarn_agents::logkit;
namespace mcp = tarn_agents::mcp;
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

// CPU time of this process (its threads, not its children), in milliseconds.
double cpu_millis() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// What compiling cost before it was bounded: RE2 first (as the check set
// it up), then ICU when RE2 refused.
double unbounded_compile_micros(const std::string& pattern) {
  const double start = cpu_millis();
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(2 << 20);
  options.set_never_capture(true);
  RE2 linear(pattern, options);
  if (!linear.ok()) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> backtracking(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
  }
  return (cpu_millis() - start) * 1e3;
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Texts never seen before: a fresh compile each time.
std::string fresh_suffix() {
  static int counter = 0;
  return std::string("|z") + std::to_string(++counter) + "z";
}

void pattern_compile_rows() {
  struct Family {
    const char* what;
    std::function<std::string(std::size_t)> pattern;
    std::vector<std::size_t> sizes;
  } families[] = {
      {"(?:a{0,999} x n)|v1 (n=509: the 4 kB worst)",
       [](std::size_t n) { return std::string("(?:") + repeated("a{0,999}", n) + ")|v1"; }, {1, 10, 100, 509}},
      {"[a-z0-9_]{0,40} x n", [](std::size_t n) { return repeated("[a-z0-9_]{0,40}", n); }, {1, 10, 40, 250}},
      {"\\p{L} x n", [](std::size_t n) { return repeated("\\p{L}", n); }, {1, 10, 100, 800}},
      {"(?i)\\p{L} x n", [](std::size_t n) { return std::string("(?i)") + repeated("\\p{L}", n); }, {1, 10, 100, 800}},
      {"(?=[a-z]) then [a-z] x n (backtracking engine)",
       [](std::size_t n) { return std::string("(?=[a-z])") + repeated("[a-z]", n); }, {10, 100, 800}},
      {"a x n", [](std::size_t n) { return std::string(n, 'a'); }, {10, 100, 1000, 4000}},
  };
  chat::check_tool_schema("bench", patterned("(?=a)^\\p{L}$"));  // both engines' first use
  unbounded_compile_micros("(?=a)^\\p{L}$");
  for (const auto& family : families) {
    std::printf("compile, %s: now, and before (unbounded RE2, then ICU)\n", family.what);
    for (std::size_t n : family.sizes) {
      bool accepted = true;
      double best = 1e300;
      double before = 1e300;
      for (int round = 0; round < 3; ++round) {
        const std::string pattern = std::string("(?:") + family.pattern(n) + std::string(")") + fresh_suffix();
        const double start = cpu_millis();
        try {
          chat::check_tool_schema("bench", patterned(pattern));
        } catch (const common::ValueError&) {
          accepted = false;
        }
        best = std::min(best, (cpu_millis() - start) * 1e3);
        before = std::min(before, unbounded_compile_micros(pattern));
      }
      std::printf("  %9zu: %11.1f us  before %11.1f us  x%.3f  %s\n", n, best, before, best / before,
                  accepted ? "accepted" : "refused");
    }
  }
}

void call_rows() {
  // Five fields, each with its own pattern that runs on RE2.
  auto five_fields = [](const std::string& salt) {
    json::object properties;
    json::object arguments;
    for (int i = 0; i < 5; ++i) {
      const std::string name = std::string("f") + std::to_string(i);
      properties[name] = json::object{{"type", "string"}, {"pattern", repeated("[a-z0-9_]{0,40}", 6) + std::string("$|") + salt + name}};
      arguments[name] = std::string("value_") + std::to_string(i);
    }
    return std::pair{json::object{{"type", "object"}, {"properties", properties}}, arguments};
  };
  std::printf("a call with five patterned fields (cold: new patterns; warm: kept by the tool)\n");
  double cold = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto [schema, arguments] = five_fields(fresh_suffix());
    const double start = cpu_millis();
    validate(schema, arguments);
    cold = std::min(cold, (cpu_millis() - start) * 1e3);
  }
  auto [schema, arguments] = five_fields(fresh_suffix());
  const chat::SchemaPatterns kept = chat::check_tool_schema("bench", schema);
  const double warm = micros_per_call(200, [&, &schema = schema, &arguments = arguments] { validate(schema, arguments); });
  std::printf("  %11s: %11.1f us  x%.1f\n  %11s: %11.1f us  x%.1f\n", "cold", cold, 1.0, "warm", warm, warm / cold);

  std::printf("300 tools with a pattern each, called in turn (per call)\n");
  for (bool keep : {false, true}) {
    std::vector<json::object> schemas;
    std::vector<chat::SchemaPatterns> tools;
    const std::string salt = fresh_suffix();
    for (int i = 0; i < 300; ++i) {
      schemas.push_back(patterned(repeated("[a-z0-9_]{0,40}", 6) + std::string("$|") + salt + std::to_string(i)));
      if (keep) tools.push_back(chat::check_tool_schema("bench", schemas.back()));
    }
    const json::object text{{"text", "value"}};
    const double us = micros_per_call(1, [&] {
      for (const auto& schema : schemas) validate(schema, text);
    }) / 300;
    std::printf("  %11s: %11.1f us\n", keep ? "kept" : "cache only", us);
  }
}

void tool_list_rows() {
  struct Case {
    const char* what;
    int tools;
    int fields;
    std::string pattern;
  } cases[] = {
      // 506 repeats, not 509: the server makes each pattern unique with a
      // suffix, and the whole must stay within 4096 bytes.
      {"1 tool of 150 fields, each (?:a{0,999} x 506)", 1, 150, std::string("(?:") + repeated("a{0,999}", 506) + ")"},
      {"150 tools of 1 field, each (?:a{0,999} x 506)", 150, 1, std::string("(?:") + repeated("a{0,999}", 506) + ")"},
      {"150 tools of 1 field, each near the 10 ms bound", 150, 1, repeated("[a-z0-9_]{0,40}", 35)},
      {"400 tools of 1 field, each near the 10 ms bound", 400, 1, repeated("[a-z0-9_]{0,40}", 35)},
      {"150 tools of 1 field, each ^[a-z]+$", 150, 1, "^[a-z]+$"},
  };
  logkit::get_logger("mcp.client.session").set_level(logkit::ERROR);  // the tools left out: counted here
  std::printf("MCP tool list through our client over stdio (client CPU, tools kept)\n");
  for (const auto& c : cases) {
    const double start = cpu_millis();
    std::size_t patterns = 0;
    const std::size_t kept = aio::run_blocking([&]() -> aio::awaitable<std::size_t> {
      mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{
          "node", {TARN_SOURCE_DIR "/tests/interop/mcp_tool_list_server.mjs", std::to_string(c.tools),
                   std::to_string(c.fields), c.pattern}}));
      co_await session.initialize();
      const auto tools = co_await session.list_tools();
      co_await session.close();
      for (const auto& tool : tools) patterns += tool.patterns.size();
      co_return tools.size();
    });
    std::printf("  %-50s %9.1f ms  %3zu of %3d tools kept, %3zu of %3d patterns compiled\n", c.what,
                cpu_millis() - start, kept, c.tools, patterns, c.tools * c.fields);
  }
}

}  // namespace

int main() {
  pattern_compile_rows();
  call_rows();
  tool_list_rows();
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
