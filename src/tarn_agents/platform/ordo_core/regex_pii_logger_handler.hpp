#pragma once
// Personal-data masking for loggers. Installing it for a logger name puts a
// masking handler at the front of that logger's handlers: every record that
// passes the logger (its own and those its descendants propagate) has its
// message, exception text and text attributes masked in place before the
// output handlers of the logger and its ancestors format it.

#include "tarn_agents/platform/logging/handler.hpp"

#include <optional>
#include <string>

namespace tarn_agents::ordo_core {

class RegexPiiLoggingHandler : public logkit::Handler {
 protected:
  void emit(logkit::LogRecord& record) override;
};

// Installs masking for the logger of `logger_name` (the root logger when none
// or empty); repeated calls for one name install it once. With
// `pii_regex_process_enabled` false the masking of that logger is removed.
void init_regex_pii_logging_handler(const std::optional<std::string>& logger_name,
                                    bool pii_regex_process_enabled);

}  // namespace tarn_agents::ordo_core
