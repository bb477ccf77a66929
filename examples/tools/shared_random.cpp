#include "examples/tools/shared_random.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <mutex>
#include <numeric>
#include <random>

namespace common = tarn_agents::common;

namespace tarn_agents::examples::shared_random {

namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine{std::random_device{}()};
};

Generator& generator() {
  static Generator instance;
  return instance;
}

}  // namespace

std::int64_t randint(std::int64_t low, std::int64_t high) {
  if (low > high) throw common::ValueError("empty range for randint");
  auto& g = generator();
  std::lock_guard lock(g.mutex);
  return std::uniform_int_distribution<std::int64_t>(low, high)(g.engine);
}

double uniform(double low, double high) {
  auto& g = generator();
  std::lock_guard lock(g.mutex);
  return low + (high - low) * std::generate_canonical<double, 53>(g.engine);
}

const std::string& choice(const std::vector<std::string>& items) {
  if (items.empty()) throw common::ValueError("Cannot choose from an empty sequence");
  return items[static_cast<std::size_t>(randint(0, static_cast<std::int64_t>(items.size()) - 1))];
}

std::vector<std::size_t> sample(std::size_t n, std::size_t k) {
  if (k > n) throw common::ValueError("Sample larger than population or is negative");
  std::vector<std::size_t> pool(n);
  std::iota(pool.begin(), pool.end(), std::size_t{0});
  auto& g = generator();
  std::lock_guard lock(g.mutex);
  // A partial Fisher-Yates shuffle: the first k places are the sample.
  for (std::size_t i = 0; i < k; ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, n - 1);
    std::swap(pool[i], pool[pick(g.engine)]);
  }
  pool.resize(k);
  return pool;
}

void seed_for_tests(std::uint64_t seed) {
  auto& g = generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed(seed);
}

}  // namespace tarn_agents::examples::shared_random
