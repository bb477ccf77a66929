#pragma once
// A wall clock for tests that moves only when told to.

#include <chrono>
#include <memory>

#include "tarn_agents/utils/langgraph/tool_output.hpp"

namespace tarn_agents::testing {

class ManualClock {
 public:
  ManualClock() : now_(std::make_shared<ToolOutputTime>(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1})) {}

  ToolOutputTime now() const { return *now_; }
  void advance(std::chrono::system_clock::duration step) { *now_ += step; }
  void set(ToolOutputTime time) { *now_ = time; }
  // A clock function sharing this clock's time.
  ToolOutputClock function() const {
    return [now = now_] { return *now; };
  }

 private:
  std::shared_ptr<ToolOutputTime> now_;
};

}  // namespace tarn_agents::testing
