#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"

#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents::ordo_core {

void internal_log_warning(std::string_view message) noexcept {
  try {
    logkit::get_logger(INTERNAL_LOGGER_NAME).warning(message);
  } catch (...) {
  }
}

void internal_log_info(std::string_view message) noexcept {
  try {
    logkit::get_logger(INTERNAL_LOGGER_NAME).info(message);
  } catch (...) {
  }
}

}  // namespace tarn_agents::ordo_core
