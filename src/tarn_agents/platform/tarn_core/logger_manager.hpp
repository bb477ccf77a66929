#pragma once
// The core library's own logger manager. It configures nothing: its loggers
// are plain named loggers whose records travel up to the root logger, so they
// are written by whatever handlers the application (or the system's logger
// manager) has put there.

#include "tarn_agents/platform/logging/logger.hpp"

#include <string_view>

namespace tarn_agents::tarn_core {

class LoggerManager {
 public:
  LoggerManager() = default;
  // The logger of `name`; the root logger for the empty name.
  logkit::Logger& get_logger(std::string_view name = {}) const { return logkit::get_logger(name); }
};

}  // namespace tarn_agents::tarn_core
