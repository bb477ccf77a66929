#include "examples/tools/time_tool.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/tarn_core/chunk.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::examples::time_tool {

namespace json = boost::json;

namespace {

constexpr const char* DESCRIPTION =
    "\n"
    "    Useful for getting the current time in a specified format or the default format.\n"
    "    Default format: '%m/%d/%y %H:%M:%S' (e.g., '05/15/24 17:30:00')\n"
    "    ";

constexpr const char* DATETIME_FORMAT_DESCRIPTION =
    "\n"
    "        Optional datetime format string. Default: '%m/%d/%y %H:%M:%S'\n"
    "\n"
    "        Common format codes:\n"
    "        %Y: Year with century (2024)\n"
    "        %m: Month as number (01-12)\n"
    "        %d: Day of month (01-31)\n"
    "        %A: Full weekday name (Wednesday)\n"
    "        %a: Short weekday name (Wed)\n"
    "        %H: Hour (00-23)\n"
    "        %M: Minute (00-59)\n"
    "        %S: Second (00-59)\n"
    "        %Z: Timezone name\n"
    "        %j: Day of year (001-366)\n"
    "        %W: Week number (00-53, Monday first)\n"
    "        %U: Week number (00-53, Sunday first)\n"
    "        %c: Locale's date and time\n"
    "        %x: Locale's date\n"
    "        %X: Locale's time\n"
    "        ";

// The format as the C library's strftime takes it: "%Z" and "%z" give
// nothing (the time carries no zone), "%f" becomes the six-digit
// microseconds, a trailing lone "%" stays a literal "%", "%%" is kept.
std::string expand_own_directives(std::string_view format, int microseconds) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 == format.size()) {
      out += "%%";
      break;
    }
    char directive = format[++i];
    if (directive == 'Z' || directive == 'z') continue;
    if (directive == 'f') {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%06d", microseconds);
      out += digits;
      continue;
    }
    out.push_back('%');
    out.push_back(directive);
  }
  return out;
}

}  // namespace

const json::object& TimeToolInput() {
  static const json::object schema{
      {"description", "Input schema for the TimeTool."},
      {"properties",
       json::object{{"datetime_format", json::object{{"default", FORMAT_STRING},
                                                     {"description", DATETIME_FORMAT_DESCRIPTION},
                                                     {"title", "Datetime Format"},
                                                     {"type", "string"}}}}},
      {"title", "TimeToolInput"},
      {"type", "object"},
  };
  return schema;
}

std::string format_local_time(std::string_view datetime_format, std::time_t moment, int microseconds) {
  if (datetime_format.find('\0') != std::string_view::npos) throw common::ValueError("embedded null character");
  auto format = expand_own_directives(datetime_format, microseconds);
  if (format.empty()) return {};
  std::tm tm{};
  localtime_r(&moment, &tm);
  // A directive may carry a field width ("%5000Y"), so the result can be far
  // longer than the format. The buffer doubles up to 256 times the format's
  // length; a result that needs more is given as empty rather than letting a
  // width chosen by the model exhaust memory.
  const std::size_t limit = 256 * format.size();
  // strftime answers 0 both for a full buffer and for an empty result; a
  // marker character at the end tells them apart.
  format.push_back('\x01');
  std::vector<char> buffer(1024);
  for (;;) {
    auto n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm);
    if (n > 0) return std::string(buffer.data(), n - 1);
    if (buffer.size() >= limit) return {};
    buffer.resize(buffer.size() * 2);
  }
}

TimeTool::TimeTool() : chat::BaseTool("time_tool", DESCRIPTION, TimeToolInput()) { save_output_history = true; }

aio::awaitable<chat::ToolOutput> TimeTool::arun(json::object args, const chat::RunConfig&) {
  const auto* format = args.if_contains("datetime_format");
  std::string text = format && format->is_string() ? std::string(format->get_string()) : std::string(FORMAT_STRING);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  co_return format_local_time(text, now.tv_sec, static_cast<int>(now.tv_nsec / 1000));
}

std::any TimeTool::format_agent_reference(const chat::ToolOutput& output) {
  std::string content;
  if (output.is_text()) {
    content = std::string(output.json().get_string());
  } else if (!output.is_command()) {
    content = common::py_str(output.json());
  }
  return std::vector<tarn_core::Chunk>{tarn_core::Chunk{content, json::object{{"tool_name", name}}}};
}

}  // namespace tarn_agents::examples::time_tool
