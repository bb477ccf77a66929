#pragma once
// LoggerManager: the process-wide configuration of the logging facility and
// the source of the library's loggers.
//
//   static logkit::Logger& logger = tarn_agents::LoggerManager().get_logger("tarn_agents.x");
//
// Every LoggerManager shares one state. The first construction, made while
// the program starts (before main), takes over the root logger: the handlers
// already on it are detached (not closed), one handler writing JSON lines
// (StandardizedFormatter) to standard error is attached, and the root level
// becomes INFO; deprecation notices (common::warn_deprecated) become
// WARNING lines of the logger "tarn_agents.deprecation", "DeprecationWarning:
// " and the notice, once per distinct notice. Each get_logger asks the
// personal-data masking library to install its masking for that logger name;
// when the library is absent, "Ordo_core is not available" is logged at ERROR
// on the root logger instead. The setters and add_handler may be called from
// several threads.

#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents {

class LoggerManager {
 public:
  LoggerManager();

  // The root logger (masking requested with no name).
  logkit::Logger& get_logger() const;
  // The logger of `name`; the root logger for the empty name.
  logkit::Logger& get_logger(std::string_view name) const;

  // Sets the root logger's level only.
  void set_level(int level) const;
  // "standardized" (JSON lines) or "traditional" (coloured text with the
  // default template and date format); anything else is a common::ValueError.
  void set_output_format(std::string_view output_format) const;
  // Template / date format of the coloured text format; a common::ValueError
  // outside "traditional", or for a template without placeholders.
  void set_log_format(std::string_view log_format) const;
  void set_date_format(std::string_view date_format) const;
  // Gives the handler the current formatter, attaches it to the root logger
  // and keeps it in the managed list so later format changes reach it.
  void add_handler(logkit::HandlerPtr handler) const;

  std::string output_format() const;
  logkit::FormatterPtr formatter() const;
  std::vector<logkit::HandlerPtr> handlers() const;

  // The masking library's entry point: (logger name or none, enabled). An
  // empty function means the library is absent. Replaceable so that tests
  // can make it absent or failing.
  using PiiInitializer = std::function<void(const std::optional<std::string>& logger_name, bool enabled)>;
  static void set_pii_initializer(PiiInitializer initializer);
  static void restore_default_pii_initializer();
  static bool ordo_core_available();

 private:
  void init_ordo_logger(const std::optional<std::string>& logger_name) const;
};

}  // namespace tarn_agents
