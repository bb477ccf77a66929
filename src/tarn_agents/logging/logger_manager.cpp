#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/deprecation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"
#include "tarn_agents/platform/ordo_core/regex_pii_logger_handler.hpp"
#include "tarn_agents/logging/colored_formatter.hpp"
#include "tarn_agents/logging/log_colors.hpp"
#include "tarn_agents/logging/standardized_formatter.hpp"

#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <mutex>
#include <utility>

namespace tarn_agents {
namespace {

struct State {
  common::ForkSafeMutex instance_lock;  // guards the first construction
  bool initialized = false;
  mutable common::ForkSafeMutex config_lock;  // guards everything below
  std::vector<logkit::HandlerPtr> handlers;
  logkit::FormatterPtr formatter;
  std::string output_format = "standardized";
  LoggerManager::PiiInitializer pii_initializer = ordo_core::init_regex_pii_logging_handler;
};

State& state() {
  static State* s = new State();  // lives until the process ends, like the loggers
  return *s;
}

void apply_formatter_locked(State& s, logkit::FormatterPtr formatter) {
  s.formatter = std::move(formatter);
  for (auto& handler : s.handlers) handler->set_formatter(s.formatter);
}

void initialize_root_logger(State& s) {
  auto& root = logkit::root_logger();
  root.clear_handlers();
  auto formatter = std::make_shared<const StandardizedFormatter>();
  auto handler = std::make_shared<logkit::StreamHandler>(stderr);
  handler->set_formatter(formatter);
  std::vector<logkit::HandlerPtr> replaced;  // let go of after the lock, which a fork waits for
  {
    std::lock_guard lock(s.config_lock);
    s.formatter = formatter;
    replaced = std::exchange(s.handlers, {handler});
    s.output_format = "standardized";
  }
  root.add_handler(handler);
  root.set_level(logkit::INFO);
}

// Deprecation notices become log lines at warning level with the notice's
// text, so that standard error carries JSON lines only. The logger is taken at
// the first notice, not while the program starts.
void log_deprecation_notices() {
  common::replace_deprecation_sink(common::once_per_message([](const std::string& message) {
    static logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.deprecation");
    logger.warning("DeprecationWarning: " + message);
  }));
}

// Modules take their loggers lazily, at their first log call. Building the
// manager while the program starts makes the take-over of the root logger
// happen before main(), so handlers an application attaches there stay. This
// object sits in the file that defines the constructor, so it is linked into
// every program that takes a logger from the manager; the state it touches is
// built on first use, so the order of start-up initialisers does not matter.
const LoggerManager kStartUpManager;

}  // namespace

LoggerManager::LoggerManager() {
  auto& s = state();
  std::lock_guard lock(s.instance_lock);
  if (!s.initialized) {
    s.initialized = true;
    initialize_root_logger(s);
    log_deprecation_notices();
  }
}

logkit::Logger& LoggerManager::get_logger() const {
  init_ordo_logger(std::nullopt);
  return logkit::root_logger();
}

logkit::Logger& LoggerManager::get_logger(std::string_view name) const {
  init_ordo_logger(std::string(name));
  return logkit::get_logger(name);
}

void LoggerManager::init_ordo_logger(const std::optional<std::string>& logger_name) const {
  PiiInitializer initializer;
  {
    std::lock_guard lock(state().config_lock);
    initializer = state().pii_initializer;
  }
  try {
    if (initializer) {
      initializer(logger_name, true);
    } else {
      logkit::root_logger().error("Ordo_core is not available");
    }
  } catch (...) {
    logkit::root_logger().error("Failed to initialize Regex PII logging handler: " +
                                common::exception_message(std::current_exception()));
  }
}

void LoggerManager::set_level(int level) const { logkit::root_logger().set_level(level); }

void LoggerManager::set_output_format(std::string_view output_format) const {
  logkit::FormatterPtr formatter;
  if (output_format == "standardized") {
    formatter = std::make_shared<const StandardizedFormatter>();
  } else if (output_format == "traditional") {
    formatter = std::make_shared<const ColoredFormatter>(DEFAULT_LOG_FORMAT, DEFAULT_DATE_FORMAT);
  } else {
    throw common::ValueError("output_format must be either 'standardized' or 'traditional'");
  }
  auto& s = state();
  std::lock_guard lock(s.config_lock);
  s.output_format = std::string(output_format);
  apply_formatter_locked(s, std::move(formatter));
}

void LoggerManager::set_log_format(std::string_view log_format) const {
  auto& s = state();
  std::lock_guard lock(s.config_lock);
  if (s.output_format != "traditional") {
    throw common::ValueError(
        "set_log_format is only available in traditional mode. Use set_output_format('traditional') first.");
  }
  // Built before anything changes: a refused template leaves the format as it was.
  auto formatter = std::make_shared<const ColoredFormatter>(std::string(log_format), s.formatter->datefmt());
  apply_formatter_locked(s, std::move(formatter));
}

void LoggerManager::set_date_format(std::string_view date_format) const {
  auto& s = state();
  std::lock_guard lock(s.config_lock);
  if (s.output_format != "traditional") {
    throw common::ValueError(
        "set_date_format is only available in traditional mode. Use set_output_format('traditional') first.");
  }
  auto formatter = std::make_shared<const ColoredFormatter>(s.formatter->fmt(), std::string(date_format));
  apply_formatter_locked(s, std::move(formatter));
}

void LoggerManager::add_handler(logkit::HandlerPtr handler) const {
  if (!handler) throw common::ValueError("handler must not be null");
  auto& s = state();
  std::lock_guard lock(s.config_lock);
  handler->set_formatter(s.formatter);
  logkit::root_logger().add_handler(handler);
  s.handlers.push_back(std::move(handler));
}

std::string LoggerManager::output_format() const {
  std::lock_guard lock(state().config_lock);
  return state().output_format;
}

logkit::FormatterPtr LoggerManager::formatter() const {
  std::lock_guard lock(state().config_lock);
  return state().formatter;
}

std::vector<logkit::HandlerPtr> LoggerManager::handlers() const {
  std::lock_guard lock(state().config_lock);
  return state().handlers;
}

void LoggerManager::set_pii_initializer(PiiInitializer initializer) {
  std::lock_guard lock(state().config_lock);
  state().pii_initializer = std::move(initializer);
}

void LoggerManager::restore_default_pii_initializer() { set_pii_initializer(ordo_core::init_regex_pii_logging_handler); }

bool LoggerManager::ordo_core_available() {
  std::lock_guard lock(state().config_lock);
  return static_cast<bool>(state().pii_initializer);
}

}  // namespace tarn_agents
