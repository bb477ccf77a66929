// Operations per second of a full tool-output store at capacity 10,000 and
// 1,000,000. Every store of a new call id evicts the oldest output, so the
// three figures of each capacity should stay within a small factor of the
// other capacity's. Baseline, run alongside: one flat hash map of as many
// texts, each step erasing the oldest key and inserting a new one, the least
// that a store+evict must do; "ratio" is the store's rate over the baseline's.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"

namespace {

using tarn_agents::StoreOutputParams;
using tarn_agents::ToolOutputManager;

constexpr int THREADS = 1000;
constexpr int TIMED_OPERATIONS = 500'000;

std::string numbered(char letter, std::int64_t number) {
  std::string text(1, letter);
  text.append(std::to_string(number));
  return text;
}
std::string thread_of(std::int64_t i) { return numbered('t', i % THREADS); }
std::string call_of(std::int64_t i) { return numbered('c', i); }

void store(ToolOutputManager& manager, std::int64_t i) {
  manager.store_output(StoreOutputParams{.call_id = call_of(i),
                                         .tool_name = "search",
                                         .data = boost::json::value(numbered('o', i)),
                                         .tool_args = {{"query", "q"}},
                                         .thread_id = thread_of(i)});
}

template <class Operation>
double per_second(Operation operation) {
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < TIMED_OPERATIONS; ++i) operation(i);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return TIMED_OPERATIONS / elapsed.count();
}

double baseline_per_second(int capacity) {
  boost::unordered_flat_map<std::string, std::string> map;
  for (std::int64_t i = 0; i < capacity; ++i) map.emplace(call_of(i), numbered('o', i));
  const double rate = per_second([&](std::int64_t i) {
    map.erase(call_of(i));
    map.emplace(call_of(capacity + i), numbered('o', capacity + i));
  });
  if (map.size() != static_cast<std::size_t>(capacity)) std::fprintf(stderr, "warning: baseline lost keys\n");
  return rate;
}

struct Rates {
  double store;
  double baseline;
  double get;
  double has;
};

Rates measure(int capacity) {
  ToolOutputManager manager({.max_stored_outputs = capacity});
  for (std::int64_t i = 0; i < capacity; ++i) store(manager, i);

  Rates rates{};
  rates.store = per_second([&](std::int64_t i) { store(manager, capacity + i); });
  rates.baseline = baseline_per_second(capacity);
  const std::int64_t first_held = TIMED_OPERATIONS;  // the oldest still held
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::int64_t> pick(first_held, first_held + capacity - 1);
  std::vector<std::int64_t> picks(TIMED_OPERATIONS);
  for (auto& p : picks) p = pick(random);
  std::int64_t found = 0;
  rates.get = per_second([&](std::int64_t i) {
    const std::int64_t id = picks[static_cast<std::size_t>(i)];
    found += manager.get_output(call_of(id), thread_of(id)).has_value();
  });
  if (found != TIMED_OPERATIONS) {
    std::fprintf(stderr, "warning: %lld lookups missed\n", static_cast<long long>(TIMED_OPERATIONS - found));
  }
  rates.has = per_second([&](std::int64_t i) { found += manager.has_outputs(thread_of(i)); });
  return rates;
}

}  // namespace

int main() {
  std::printf("%-12s %16s %16s %8s %16s %16s\n", "capacity", "store+evict/s", "baseline/s", "ratio", "get/s",
              "has_outputs/s");
  for (const int capacity : {10'000, 1'000'000}) {
    const Rates rates = measure(capacity);
    std::printf("%-12d %16.0f %16.0f %8.2f %16.0f %16.0f\n", capacity, rates.store, rates.baseline,
                rates.store / rates.baseline, rates.get, rates.has);
  }
  return 0;
}
