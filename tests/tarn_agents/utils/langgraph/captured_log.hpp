#pragma once
// Captures what one logger writes, debug lines included, as "LEVEL message"
// lines, for as long as the object lives.

#include <memory>
#include <string>
#include <vector>

#include "tarn_agents/platform/logging/capture_handler.hpp"
#include "tarn_agents/utils/logging/logger_manager.hpp"

namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {

class CapturedLog {
 public:
  explicit CapturedLog(const std::string& logger_name)
      : logger_(LoggerManager().get_logger(logger_name)),
        handler_(std::make_shared<logkit_test::CaptureHandler>()),
        level_(logger_.level()),
        propagate_(logger_.propagate()) {
    logger_.add_handler(handler_);
    logger_.set_level(logkit::DEBUG);
    logger_.set_propagate(false);
  }
  ~CapturedLog() {
    logger_.remove_handler(handler_);
    logger_.set_level(level_);
    logger_.set_propagate(propagate_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const auto& record : handler_->records()) lines.push_back(record.levelname + " " + record.msg);
    return lines;
  }
  // The lines at `level` and above.
  std::vector<std::string> lines_from(int level) const {
    std::vector<std::string> lines;
    for (const auto& record : handler_->records()) {
      if (record.levelno >= level) lines.push_back(record.levelname + " " + record.msg);
    }
    return lines;
  }

 private:
  logkit::Logger& logger_;
  std::shared_ptr<logkit_test::CaptureHandler> handler_;
  int level_;
  bool propagate_;
};

inline constexpr const char* TOOL_OUTPUT_LOGGER = "tarn_agents.utils.langgraph.tool_output_management";

}  // namespace tarn_agents::testing
