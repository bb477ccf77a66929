#pragma once
// A handler that keeps the formatted lines and copies of the records it gets.

#include "tarn_agents/platform/logging/handler.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace logkit = tarn_agents::logkit;

namespace logkit_test {

class CaptureHandler : public logkit::Handler {
 public:
  using Handler::Handler;
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<logkit::LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void emit(logkit::LogRecord& record) override {
    auto line = format(record);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    records_.push_back(record);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<logkit::LogRecord> records_;
};

}  // namespace logkit_test
