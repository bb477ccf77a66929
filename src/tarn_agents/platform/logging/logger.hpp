#pragma once
// Named loggers in a dotted hierarchy under one root logger.
//
//   auto& log = logkit::get_logger("tarn_agents.agent");
//   log.info("started");
//   log.error("failed", {.extra = {{"code", 7}}, .exc_info = true});
//
// A record created on a logger goes to the handlers of that logger and then,
// while `propagate` is set, to those of each ancestor up to the root. A
// logger without a level of its own takes its nearest ancestor's. When no
// handler is found anywhere, WARNING and above go to standard error as bare
// messages. Loggers live for the whole process; references stay valid.
// A line reads the handler lists published last, without a lock
// (common/published.hpp), and loggers are found in a registry that only
// grows, without a lock either: a change from any thread, a fork meanwhile,
// leaves every reader and every forked child a whole list.

#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/platform/logging/log_record.hpp"

#include "tarn_agents/platform/common/published.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::logkit {

struct LogOptions {
  boost::json::object extra;          // attributes added to the record
  bool exc_info = false;              // attach the exception being handled
  std::exception_ptr exception;       // or attach this exception
};

class Logger {
 public:
  explicit Logger(std::string name, int level = NOTSET);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const noexcept { return name_; }
  Logger* parent() const noexcept { return parent_.load(); }

  int level() const noexcept { return level_.load(); }
  void set_level(int level) noexcept { level_.store(level); }
  int effective_level() const noexcept;
  bool is_enabled_for(int level) const noexcept { return level >= effective_level(); }

  bool propagate() const noexcept { return propagate_.load(); }
  void set_propagate(bool on) noexcept { propagate_.store(on); }

  std::vector<HandlerPtr> handlers() const;
  void add_handler(HandlerPtr handler);  // appended; a handler already attached is not added twice
  void insert_handler_front(HandlerPtr handler);
  void remove_handler(const HandlerPtr& handler);
  void clear_handlers();  // detaches without closing or flushing

  using Where = SourceLocation;
  void debug(std::string_view msg, LogOptions options = {}, Where where = Where::current()) const;
  void info(std::string_view msg, LogOptions options = {}, Where where = Where::current()) const;
  void warning(std::string_view msg, LogOptions options = {}, Where where = Where::current()) const;
  void error(std::string_view msg, LogOptions options = {}, Where where = Where::current()) const;
  void critical(std::string_view msg, LogOptions options = {}, Where where = Where::current()) const;
  // ERROR with the exception being handled attached.
  void exception(std::string_view msg, LogOptions options = {}, Where where = Where::current()) const;
  // An extra field that reuses a record attribute's name is a
  // common::KeyError, raised before anything is written.
  void log(int level, std::string_view msg, LogOptions options = {}, Where where = Where::current()) const;

  // Passes a finished record through this logger's and its ancestors' handlers.
  void handle(LogRecord& record) const;

 private:
  friend class Registry;
  std::string name_;
  std::atomic<int> level_;
  std::atomic<bool> propagate_{true};
  std::atomic<Logger*> parent_{nullptr};
  common::Published<std::vector<HandlerPtr>> handlers_;
};

// The root logger (name "root", level WARNING until changed).
Logger& root_logger();
// The logger of a dotted name, created on first request; the empty name
// gives the root logger.
Logger& get_logger(std::string_view name = {});

}  // namespace tarn_agents::logkit
