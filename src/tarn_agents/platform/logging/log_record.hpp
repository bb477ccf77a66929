#pragma once
// LogRecord: one logging event as it travels from a logger through the
// handlers of the logger and its ancestors. Handlers and formatters may
// change it on the way (a masking handler rewrites the message; a formatter
// attaches "message" and "asctime").

#include "tarn_agents/platform/logging/source_location.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace tarn_agents::logkit {

// What is kept of an exception attached to a record.
struct ExcInfo {
  std::exception_ptr exception;
  std::string type_name;  // "ValueError", "std::out_of_range", ...
  std::string message;    // the exception's text
  std::string traceback;  // multi-line rendering, causes first

  // Captures `e`; nothing for a null pointer.
  static std::optional<ExcInfo> capture(std::exception_ptr e);
};

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

struct LogRecord {
  std::string name;   // logger name ("root" for the root logger)
  std::string msg;    // the message text
  int levelno = 0;
  std::string levelname;
  TimePoint created;  // creation time, microsecond resolution
  double relative_created = 0;  // milliseconds since the logging layer loaded
  std::string pathname;
  std::string filename;
  std::string module;
  std::string func_name;
  int lineno = 0;
  std::uint64_t thread = 0;
  std::string thread_name;
  int process = 0;
  std::string process_name;
  std::optional<ExcInfo> exc_info;
  std::optional<std::string> exc_text;  // cached rendering of exc_info
  std::optional<std::string> stack_info;
  // Further attributes in the order the record acquired them: the caller's
  // extra fields first, then whatever handlers and formatters attached.
  boost::json::object attributes;

  // The message with its arguments applied. Messages are finished texts.
  const std::string& get_message() const noexcept { return msg; }
  double created_seconds() const noexcept;
  // Milliseconds within the second, 0..999.
  int msecs() const noexcept;
};

// Names of a record's own attributes; an extra field may not reuse them
// (nor "message" or "asctime").
bool is_reserved_attribute(std::string_view name) noexcept;

// Builds a record stamped with the current time, thread and process.
LogRecord make_record(std::string name, int level, std::string msg,
                      const SourceLocation& where = SourceLocation::current());

}  // namespace tarn_agents::logkit
