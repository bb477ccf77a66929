#pragma once
// Formatter: turns a record into text through a %-style template and a
// strftime-style date format. Formatting attaches "message" (and "asctime"
// when the template uses it) to the record, as later formatters may read.

#include "tarn_agents/platform/logging/log_record.hpp"
#include "tarn_agents/platform/logging/percent_template.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents::logkit {

inline constexpr const char* DEFAULT_FORMAT = "%(message)s";

class Formatter {
 public:
  // Throws common::ValueError when the template is not a valid %-template.
  explicit Formatter(std::string fmt = DEFAULT_FORMAT, std::optional<std::string> datefmt = std::nullopt);
  virtual ~Formatter() = default;

  const std::string& fmt() const noexcept { return template_.text(); }
  const std::optional<std::string>& datefmt() const noexcept { return datefmt_; }
  bool uses_time() const noexcept { return template_.uses_field("asctime"); }

  // Template, then a line break and the exception rendering, then a line
  // break and the stack information, as present.
  virtual std::string format(LogRecord& record) const;

  // The creation time in local time: `datefmt` through strftime, else (no
  // date format, or an empty one) "YYYY-MM-DD HH:MM:SS,mmm".
  std::string format_time(const LogRecord& record) const;
  static std::string format_exception(const ExcInfo& info);

 protected:
  // The template applied to the record's fields and attributes.
  std::string format_message(const LogRecord& record) const;

 private:
  PercentTemplate template_;
  std::optional<std::string> datefmt_;
};

using FormatterPtr = std::shared_ptr<const Formatter>;

// strftime of a local or UTC time; an empty format gives an empty text.
// Neither takes the C library's time-zone lock (common/local_time.hpp).
std::string strftime_text(const std::string& format, std::time_t seconds, bool utc = false);
// "YYYY-MM-DD HH:MM:SS,mmm" in local time, the default time stamp.
std::string local_time_text(std::time_t seconds, int millis);

}  // namespace tarn_agents::logkit
