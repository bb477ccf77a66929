#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/deprecation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"
#include "tarn_agents/platform/ordo_core/regex_pii_logger_handler.hpp"
#include "tarn_agents/logging/colored_formatter.hpp"
#include "tarn_agents/logging/log_colors.hpp"
#include "tarn_agents/logging/standardized_formatter.hpp"

#include "tarn_agents/platform/common/published.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace tarn_agents {
namespace {

using PiiInitializerPtr = std::shared_ptr<const LoggerManager::PiiInitializer>;

// A published copy, read without a lock and changed by publishing a new one:
// a fork finds it whole, and an application's initializer is neither copied
// nor destroyed under a lock (the replaced one goes once no reader holds it).
struct Config {
  std::vector<logkit::HandlerPtr> handlers;
  logkit::FormatterPtr formatter;
  std::string output_format = "standardized";
  PiiInitializerPtr pii_initializer =
      std::make_shared<const LoggerManager::PiiInitializer>(ordo_core::init_regex_pii_logging_handler);
};

struct State {
  std::atomic<bool> initialized{false};
  common::Published<Config> config;
};

State& state() {
  static State* s = new State();  // lives until the process ends, like the loggers
  return *s;
}

Config current_config() {
  const common::ReadSection reading;
  return state().config.read(reading);
}

// Gives every managed handler the formatter of the configuration published
// last. Two changes of format that race may each write their own; whoever
// wrote then looks again, and the one that looks last finds the last
// formatter published, so the handlers end with it.
void apply_current_formatter() {
  logkit::FormatterPtr applied;
  for (;;) {
    const common::ReadSection reading;
    const Config& config = state().config.read(reading);
    if (applied && config.formatter == applied) return;
    applied = config.formatter;
    for (const auto& handler : config.handlers) handler->set_formatter(applied);
  }
}

void initialize_root_logger(State& s) {
  auto& root = logkit::root_logger();
  root.clear_handlers();
  auto formatter = std::make_shared<const StandardizedFormatter>();
  auto handler = std::make_shared<logkit::StreamHandler>(stderr);
  handler->set_formatter(formatter);
  s.config.change([&](const Config& now) -> std::optional<Config> {
    Config next = now;
    next.formatter = formatter;
    next.handlers = {handler};
    next.output_format = "standardized";
    return next;
  });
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
  if (s.initialized.load(std::memory_order_acquire)) return;
  if (!s.initialized.exchange(true)) {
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
  // Called in place, neither copied nor held: only a replacement published
  // meanwhile waits (unfreed) until the call returns.
  const common::ReadSection reading;
  const auto& initializer = state().config.read(reading).pii_initializer;
  try {
    if (initializer && *initializer) {
      (*initializer)(logger_name, true);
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
  state().config.change([&](const Config& now) -> std::optional<Config> {
    Config next = now;
    next.output_format = std::string(output_format);
    next.formatter = formatter;
    return next;
  });
  apply_current_formatter();
}

namespace {

// A new formatter of the traditional format, made from the one published
// (`make(current)`), published in its place.
template <class Make>
void change_traditional_format(const char* refusal, Make make) {
  state().config.change([&](const Config& now) -> std::optional<Config> {
    if (now.output_format != "traditional") throw common::ValueError(refusal);
    // Built before anything changes: a refused template leaves the format as it was.
    Config next = now;
    next.formatter = make(*now.formatter);
    return next;
  });
  apply_current_formatter();
}

}  // namespace

void LoggerManager::set_log_format(std::string_view log_format) const {
  change_traditional_format(
      "set_log_format is only available in traditional mode. Use set_output_format('traditional') first.",
      [&](const logkit::Formatter& current) {
        return std::make_shared<const ColoredFormatter>(std::string(log_format), current.datefmt());
      });
}

void LoggerManager::set_date_format(std::string_view date_format) const {
  change_traditional_format(
      "set_date_format is only available in traditional mode. Use set_output_format('traditional') first.",
      [&](const logkit::Formatter& current) {
        return std::make_shared<const ColoredFormatter>(current.fmt(), std::string(date_format));
      });
}

void LoggerManager::add_handler(logkit::HandlerPtr handler) const {
  if (!handler) throw common::ValueError("handler must not be null");
  state().config.change([&](const Config& now) -> std::optional<Config> {
    Config next = now;
    next.handlers.push_back(handler);
    return next;
  });
  handler->set_formatter(current_config().formatter);
  apply_current_formatter();
  logkit::root_logger().add_handler(handler);
}

std::string LoggerManager::output_format() const { return current_config().output_format; }

logkit::FormatterPtr LoggerManager::formatter() const { return current_config().formatter; }

std::vector<logkit::HandlerPtr> LoggerManager::handlers() const { return current_config().handlers; }

void LoggerManager::set_pii_initializer(PiiInitializer initializer) {
  auto shared = std::make_shared<const PiiInitializer>(std::move(initializer));
  state().config.change([&](const Config& now) -> std::optional<Config> {
    Config next = now;
    next.pii_initializer = shared;
    return next;
  });
}

void LoggerManager::restore_default_pii_initializer() { set_pii_initializer(ordo_core::init_regex_pii_logging_handler); }

bool LoggerManager::ordo_core_available() {
  const common::ReadSection reading;
  const auto& initializer = state().config.read(reading).pii_initializer;
  return initializer && static_cast<bool>(*initializer);
}

}  // namespace tarn_agents
