#include "tarn_agents/agent/stream_mode.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <string>

namespace tarn_agents {

std::string_view to_string(StreamMode mode) noexcept {
  return mode == StreamMode::CUSTOM ? "custom" : "values";
}

StreamMode stream_mode_from_string(std::string_view text) {
  if (text == "values") return StreamMode::VALUES;
  if (text == "custom") return StreamMode::CUSTOM;
  throw common::ValueError("'" + std::string(text) + "' is not a valid StreamMode");
}

}  // namespace tarn_agents
