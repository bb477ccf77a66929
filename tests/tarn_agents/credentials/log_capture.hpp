#pragma once
// Records what one named logger writes, for tests that check log lines.

#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {

struct LogLine {
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
 public:
  // Captures everything `logger_name` writes, DEBUG and up, while alive.
  explicit LogCapture(const std::string& logger_name)
      : logger_(logkit::get_logger(logger_name)), handler_(std::make_shared<Sink>()) {
    previous_level_ = logger_.level();
    logger_.set_level(logkit::DEBUG);
    logger_.add_handler(handler_);
  }
  ~LogCapture() {
    logger_.remove_handler(handler_);
    logger_.set_level(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(handler_->mutex);
    return handler_->lines;
  }
  void clear() {
    std::lock_guard lock(handler_->mutex);
    handler_->lines.clear();
  }

 private:
  struct Sink : logkit::Handler {
    std::mutex mutex;
    std::vector<LogLine> lines;
    void emit(logkit::LogRecord& record) override {
      std::lock_guard lock(mutex);
      lines.push_back({record.levelname, record.msg});
    }
  };

  logkit::Logger& logger_;
  std::shared_ptr<Sink> handler_;
  int previous_level_ = logkit::NOTSET;
};

}  // namespace tarn_agents::testing
