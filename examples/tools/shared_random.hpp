#pragma once
// The one pseudo-random generator the example tools draw their invented data
// from: seeded once from the operating system's entropy, never by a tool,
// and safe to use from concurrent tool calls.

#include <cstdint>
#include <string>
#include <vector>

namespace tarn_agents::examples::shared_random {

// A whole number from `low` to `high`, both included.
std::int64_t randint(std::int64_t low, std::int64_t high);
// A real number from `low` to `high`.
double uniform(double low, double high);
// One item, every item equally likely; the list must not be empty.
const std::string& choice(const std::vector<std::string>& items);
// `k` distinct positions of `n` (k <= n) in the order drawn, every subset
// equally likely.
std::vector<std::size_t> sample(std::size_t n, std::size_t k);

// For tests that need a repeatable sequence.
void seed_for_tests(std::uint64_t seed);

}  // namespace tarn_agents::examples::shared_random
