#pragma once
// Handler: receives records from loggers, filters them, and emits those that
// pass under its own lock. Its formatter can be swapped at any time: a line
// reads the formatter and filters published last, without a lock
// (common/published.hpp).

#include "tarn_agents/platform/logging/formatter.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include "tarn_agents/platform/common/fork_fresh_mutex.hpp"
#include "tarn_agents/platform/common/published.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tarn_agents::logkit {

// A filter may change the record; it returns false to drop it.
using Filter = std::function<bool(LogRecord&)>;

class Handler {
 public:
  explicit Handler(int level = NOTSET) : level_(level) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  int level() const noexcept { return level_.load(); }
  void set_level(int level) noexcept { level_.store(level); }

  FormatterPtr formatter() const;
  void set_formatter(FormatterPtr formatter);

  void add_filter(Filter filter);

  // Runs the filters, then emit() under the handler's lock. A failure while
  // formatting or writing goes to handle_error(); nothing reaches the logger.
  // Returns whether the record passed the filters.
  bool handle(LogRecord& record);

  // The record formatted by this handler's formatter (a plain "%(message)s"
  // one when none is set).
  std::string format(LogRecord& record) const;

 protected:
  virtual void emit(LogRecord& record) = 0;
  // Reports a failure of emit() on standard error ("--- Logging error ---").
  virtual void handle_error(const LogRecord& record, std::exception_ptr error) noexcept;
  // In a forked child whose parent had a thread inside emit() at the fork:
  // discards what that thread left half-done, before the child's own line.
  virtual void discard_half_written() noexcept {}

 private:
  struct Config {
    FormatterPtr formatter;
    // Shared, not copied: a change never copies an application's callable.
    std::vector<std::shared_ptr<const Filter>> filters;
  };

  std::atomic<int> level_;
  common::Published<Config> config_;
  // Held across a write, which may wait (on a full pipe): a fork does not
  // wait for it, and a forked child finds it free.
  common::ForkFreshMutex emit_mutex_;
};

using HandlerPtr = std::shared_ptr<Handler>;

}  // namespace tarn_agents::logkit
