#pragma once
// Flushing or closing a list of span processors within one time limit
// shared by all.

#include <algorithm>
#include <chrono>

namespace tarn_agents::ordo_core {

// What is left of a limit that ends at `deadline`, none once it passed.
inline std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                  std::chrono::milliseconds(0));
}

// Flushes each processor in turn with what is left of `timeout`; true when
// every one of them finished in time. Their workers deliver side by side
// meanwhile: the wait is in turn, the work is not.
template <class Processors>
bool flush_all(const Processors& processors, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all = true;
  for (const auto& processor : processors) all = processor->force_flush(time_left(deadline)) && all;
  return all;
}

// Closes each processor in turn with what is left of `timeout`.
template <class Processors>
void close_all(const Processors& processors, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& processor : processors) processor->close(time_left(deadline));
}

}  // namespace tarn_agents::ordo_core
