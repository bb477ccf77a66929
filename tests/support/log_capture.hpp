#pragma once
// The tests' log capture. CaptureHandler keeps what one handler is given
// (the logging tests attach it themselves); LogCapture records what one
// named logger, and every logger below it, writes while it lives.

#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/log_record.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tarn_agents::testing {

// A handler that keeps the formatted lines and copies of the records it gets.
class CaptureHandler : public logkit::Handler {
 public:
  using Handler::Handler;
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<logkit::LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    records_.clear();
  }

 protected:
  void emit(logkit::LogRecord& record) override {
    auto line = format(record);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    records_.push_back(record);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<logkit::LogRecord> records_;
};

// One captured line: its level name and its message.
struct LogLine {
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

// How a failed comparison shows a line: as it was written, not as bytes.
inline void PrintTo(const LogLine& line, std::ostream* out) { *out << line.level << ' ' << line.message; }

class LogCapture {
 public:
  // Captures what `logger_name` and the loggers below it write, DEBUG and
  // up; while alive, the logger's lines go no further up (nothing reaches
  // the console).
  explicit LogCapture(const std::string& logger_name);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line, in order.
  std::vector<LogLine> records() const;
  // Every line as "LEVEL message".
  std::vector<std::string> lines() const;
  // The "LEVEL message" lines at `level` and above.
  std::vector<std::string> lines_from(int level) const;
  // The messages at exactly `level`.
  std::vector<std::string> messages(int level) const;
  // Whether a message at `level` is `message`.
  bool contains(int level, const std::string& message) const;
  // Whether a line ("LEVEL message") is `line`, or holds `part`.
  bool has(const std::string& line) const;
  bool has_containing(const std::string& part) const;
  void clear() { handler_->clear(); }

 private:
  logkit::Logger& logger_;
  std::shared_ptr<CaptureHandler> handler_;
  int level_;
  bool propagate_;
};

}  // namespace tarn_agents::testing
