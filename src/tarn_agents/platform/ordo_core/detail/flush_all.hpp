#pragma once
// Flushing a list of span processors within one time limit shared by all.

#include <algorithm>
#include <chrono>

namespace tarn_agents::ordo_core {

// Flushes each processor in turn with what is left of `timeout`; true when
// every one of them finished in time.
template <class Processors>
bool flush_all(const Processors& processors, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all = true;
  for (const auto& processor : processors) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    all = processor->force_flush(std::max(left, std::chrono::milliseconds(0))) && all;
  }
  return all;
}

}  // namespace tarn_agents::ordo_core
