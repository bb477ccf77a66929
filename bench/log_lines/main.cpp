// Microseconds per JSON log line for a short message with extras and for a
// 600,000-character message (cut at the line limit), and per masking pass
// over a short message that holds an e-mail address and an API key. Both
// long-line figures should stay linear in the message length.

#include <chrono>
#include <cstdio>
#include <string>

#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/platform/logging/log_record.hpp"
#include "tarn_agents/platform/ordo_core/pii_masker.hpp"
#include "tarn_agents/utils/logging/standardized_formatter.hpp"

namespace logkit = tarn_agents::logkit;
namespace ordo_core = tarn_agents::ordo_core;

namespace {

template <class Operation>
double micros_per_call(int calls, Operation operation) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) operation();
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / calls;
}

}  // namespace

int main() {
  tarn_agents::StandardizedFormatter formatter;
  std::size_t sink = 0;

  auto short_record = logkit::make_record("bench.short", logkit::INFO, "Agent 'bench': tool search finished");
  short_record.attributes["step_id"] = "abc123";
  short_record.attributes["count"] = 3;
  auto short_us = micros_per_call(20000, [&] {
    auto r = short_record;
    sink += formatter.format(r).size();
  });

  auto long_record = logkit::make_record("bench.long", logkit::WARNING, std::string(600000, 'x'));
  auto long_us = micros_per_call(20, [&] {
    auto r = long_record;
    sink += formatter.format(r).size();
  });

  const std::string message = "user ann@example.com called with key sk-abcdefghijklmnopqrstuv and got 42 results";
  auto mask_us = micros_per_call(20000, [&] { sink += ordo_core::mask_pii(message).size(); });

  std::printf("json line, short message: %.2f us\n", short_us);
  std::printf("json line, 600000-character message: %.1f us\n", long_us);
  std::printf("masking, short message: %.2f us\n", mask_us);
  return sink == 0;
}
