// Microseconds per JSON log line for a short message with extras and for a
// 600,000-character message (cut at the line limit), and per masking pass
// over a short message that holds an e-mail address and an API key, and over
// a typical line without findings (ids, a time, counts) beside the same pass
// with every rule scanning. Both long-line figures should stay linear in the
// message length.

#include <chrono>
#include <cstdio>
#include <string>

#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/platform/logging/log_record.hpp"
#include "tarn_agents/platform/ordo_core/pii_masker.hpp"
#include "tarn_agents/logging/standardized_formatter.hpp"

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

  const std::string plain = "Task 3f2a7c10-9b1e-4c2d-8f3a-1b2c3d4e5f60 of context 20f4e7a0-a5b2-4beb-8e24-1a9ba2f7dbdb "
                            "finished in 0.0123s with 2 artifacts";
  auto plain_us = micros_per_call(20000, [&] { sink += ordo_core::mask_pii(plain).size(); });
  auto plain_full_us = micros_per_call(20000, [&] { sink += ordo_core::mask_pii_full_scan(plain).size(); });

  std::printf("json line, short message: %.2f us\n", short_us);
  std::printf("json line, 600000-character message: %.1f us\n", long_us);
  std::printf("masking, short message: %.2f us\n", mask_us);
  std::printf("masking, line without findings: %.2f us (every rule scanning: %.2f us, ratio %.2f)\n", plain_us,
              plain_full_us, plain_us / plain_full_us);
  return sink == 0;
}
