#include "tarn_agents/logging/colored_formatter.hpp"

#include "tarn_agents/logging/log_colors.hpp"

namespace tarn_agents {

std::string ColoredFormatter::format(logkit::LogRecord& record) const {
  logkit::LogRecord colored = record;
  colored.msg = std::string(log_color(record.levelno)) + record.msg + std::string(RESET_ALL);
  auto text = logkit::Formatter::format(colored);
  // Keep the exception rendering cached on the original, as formatting would.
  if (!record.exc_text && colored.exc_text) record.exc_text = colored.exc_text;
  return text;
}

}  // namespace tarn_agents
