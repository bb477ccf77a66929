#include "support/log_capture.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/logging/level.hpp"

#include <algorithm>

namespace tarn_agents::testing {

LogCapture::LogCapture(const std::string& logger_name)
    : logger_(LoggerManager().get_logger(logger_name)),
      handler_(std::make_shared<CaptureHandler>()),
      level_(logger_.level()),
      propagate_(logger_.propagate()) {
  logger_.add_handler(handler_);
  logger_.set_level(logkit::DEBUG);
  logger_.set_propagate(false);
}

LogCapture::~LogCapture() {
  logger_.remove_handler(handler_);
  logger_.set_level(level_);
  logger_.set_propagate(propagate_);
}

std::vector<LogLine> LogCapture::records() const {
  std::vector<LogLine> out;
  for (const auto& record : handler_->records()) out.push_back({record.levelname, record.msg});
  return out;
}

std::vector<std::string> LogCapture::lines() const { return lines_from(logkit::NOTSET); }

std::vector<std::string> LogCapture::lines_from(int level) const {
  std::vector<std::string> out;
  for (const auto& record : handler_->records())
    if (record.levelno >= level) out.push_back(record.levelname + " " + record.msg);
  return out;
}

std::vector<std::string> LogCapture::messages(int level) const {
  std::vector<std::string> out;
  for (const auto& record : handler_->records())
    if (record.levelno == level) out.push_back(record.msg);
  return out;
}

bool LogCapture::contains(int level, const std::string& message) const {
  const auto all = messages(level);
  return std::find(all.begin(), all.end(), message) != all.end();
}

bool LogCapture::has(const std::string& line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

bool LogCapture::has_containing(const std::string& part) const {
  for (const auto& line : lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace tarn_agents::testing
