#pragma once
// What a completion queue of numbers gives, taken to the end in the order it
// comes: "index:value" for a task's value, the error's text for a failure.

#include "tarn_agents/platform/aio/gather.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace tarn_agents::aio::testing {

inline awaitable<std::vector<std::string>> take_outcomes(CompletionQueue<int>& queue) {
  std::vector<std::string> taken;
  while (true) {
    try {
      auto next = co_await queue.next();
      if (!next) break;
      taken.push_back(std::to_string(next->first) + ":" + std::to_string(next->second));
    } catch (const std::runtime_error& e) {
      taken.push_back(e.what());
    }
  }
  co_return taken;
}

}  // namespace tarn_agents::aio::testing
