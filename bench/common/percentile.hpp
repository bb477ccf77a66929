#pragma once
// The sample at percentile `p` (0 to 100) of samples sorted ascending; 0 for
// no samples.

#include <cstddef>
#include <vector>

namespace bench {

inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1))];
}

}  // namespace bench
