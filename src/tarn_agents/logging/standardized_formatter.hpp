#pragma once
// The default log line: one JSON object per record, keys "level",
// "timestamp" (UTC ISO-8601), "message" (cut at MAX_MESSAGE_LENGTH code
// points and marked "... [TRUNCATED]", the credentials the library holds
// redacted from a text before it is cut), "error" for ERROR and above when error
// information exists (its "message" and "stacktrace" texts cut the same way),
// then the record's further attributes. Non-ASCII characters are written as
// they are. When standard error is a terminal and NO_COLOR is unset or empty,
// every text value under a "message" key is wrapped in the level's colour
// code and the reset code; anywhere else (a file, a pipe, a log collector)
// the line carries no colour codes and is valid JSON.

#include "tarn_agents/platform/logging/formatter.hpp"

#include <boost/json/object.hpp>

#include <optional>

namespace tarn_agents {

class StandardizedFormatter : public logkit::Formatter {
 public:
  // Colours decided line by line from standard error (see above).
  StandardizedFormatter() = default;
  // Colours always (true) or never (false).
  explicit StandardizedFormatter(bool colored) : colored_(colored) {}

  std::string format(logkit::LogRecord& record) const override;

 protected:
  // The record's own "error" attribute when it is a map (even an empty
  // one), else {"message", "code": "EXCEPTION", "stacktrace"} from the
  // attached exception, else nothing.
  static std::optional<boost::json::object> _extract_error_info(const logkit::LogRecord& record);

 private:
  std::optional<bool> colored_;
};

// Whether standard error is a terminal and NO_COLOR is unset or empty.
bool stderr_wants_colors() noexcept;

// The record attributes never copied into a line (the logging facility's own
// record fields and its message operation).
bool is_excluded_log_attribute(std::string_view name) noexcept;

// "2025-03-04T05:06:07.089123+00:00"; the fraction is left out when the
// microseconds are zero.
std::string iso_utc_timestamp(const logkit::TimePoint& time);

// Wraps the string value of every "message" key of a JSON text in `color`
// and the reset code (the colour pass over a finished line).
std::string color_message_values(const std::string& json_text, std::string_view color);

}  // namespace tarn_agents
