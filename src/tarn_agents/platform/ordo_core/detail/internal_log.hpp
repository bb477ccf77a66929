#pragma once
// Telemetry's own diagnostics go to the logger INTERNAL_LOGGER_NAME, which
// the error monitoring never reports (a failing report must not report
// itself).

#include <string_view>

namespace tarn_agents::ordo_core {

inline constexpr std::string_view INTERNAL_LOGGER_NAME = "ordo_core.telemetry";

void internal_log_warning(std::string_view message) noexcept;
void internal_log_info(std::string_view message) noexcept;

}  // namespace tarn_agents::ordo_core
