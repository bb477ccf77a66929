#include "tarn_agents/logging/log_colors.hpp"

#include "tarn_agents/platform/logging/level.hpp"

namespace tarn_agents {

std::string_view log_color(int level) noexcept {
  switch (level) {
    case logkit::DEBUG: return RESET_ALL;
    case logkit::INFO: return GREEN;
    case logkit::WARNING: return YELLOW;
    case logkit::ERROR: return RED;
    case logkit::CRITICAL: return MAGENTA;
    default: return WHITE;
  }
}

}  // namespace tarn_agents
