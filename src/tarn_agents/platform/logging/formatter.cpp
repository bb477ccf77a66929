#include "tarn_agents/platform/logging/formatter.hpp"

#include <fmt/format.h>

#include <ctime>
#include <vector>

namespace tarn_agents::logkit {

std::string strftime_text(const std::string& format, std::time_t seconds, bool utc) {
  if (format.empty()) return {};
  std::tm tm{};
  if (utc) {
    gmtime_r(&seconds, &tm);
  } else {
    localtime_r(&seconds, &tm);
  }
  // strftime gives 0 both for "buffer too small" and for an empty result;
  // a marker character tells them apart.
  std::vector<char> buffer(format.size() * 4 + 64);
  auto marked = format + "\x01";
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto n = std::strftime(buffer.data(), buffer.size(), marked.c_str(), &tm);
    if (n > 0) return std::string(buffer.data(), n - 1);
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

Formatter::Formatter(std::string fmt, std::optional<std::string> datefmt)
    : template_(std::move(fmt)), datefmt_(std::move(datefmt)) {}

std::string Formatter::format_time(const LogRecord& record) const {
  auto seconds = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(record.created).time_since_epoch().count());
  // An empty date format means none, as an absent one does.
  if (datefmt_ && !datefmt_->empty()) return strftime_text(*datefmt_, seconds);
  return fmt::format("{},{:03d}", strftime_text("%Y-%m-%d %H:%M:%S", seconds), record.msecs());
}

std::string Formatter::format_exception(const ExcInfo& info) {
  auto text = info.traceback;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Formatter::format_message(const LogRecord& r) const {
  return template_.apply([&](std::string_view key) -> std::optional<boost::json::value> {
    if (key == "name") return boost::json::value(r.name);
    if (key == "msg") return boost::json::value(r.msg);
    if (key == "levelname") return boost::json::value(r.levelname);
    if (key == "levelno") return boost::json::value(r.levelno);
    if (key == "pathname") return boost::json::value(r.pathname);
    if (key == "filename") return boost::json::value(r.filename);
    if (key == "module") return boost::json::value(r.module);
    if (key == "funcName") return boost::json::value(r.func_name);
    if (key == "lineno") return boost::json::value(r.lineno);
    if (key == "created") return boost::json::value(r.created_seconds());
    if (key == "msecs") return boost::json::value(r.created.time_since_epoch().count() % 1000000 / 1000.0);
    if (key == "relativeCreated") return boost::json::value(r.relative_created);
    if (key == "thread") return boost::json::value(r.thread);
    if (key == "threadName") return boost::json::value(r.thread_name);
    if (key == "process") return boost::json::value(r.process);
    if (key == "processName") return boost::json::value(r.process_name);
    if (key == "exc_text") return r.exc_text ? boost::json::value(*r.exc_text) : boost::json::value(nullptr);
    if (key == "stack_info") return r.stack_info ? boost::json::value(*r.stack_info) : boost::json::value(nullptr);
    if (auto* v = r.attributes.if_contains(key)) return *v;
    return std::nullopt;
  });
}

std::string Formatter::format(LogRecord& record) const {
  record.attributes["message"] = record.get_message();
  if (uses_time()) record.attributes["asctime"] = format_time(record);
  auto s = format_message(record);
  if (record.exc_info && !record.exc_text) record.exc_text = format_exception(*record.exc_info);
  if (record.exc_text && !record.exc_text->empty()) {
    if (!s.empty() && s.back() != '\n') s += "\n";
    s += *record.exc_text;
  }
  if (record.stack_info && !record.stack_info->empty()) {
    if (!s.empty() && s.back() != '\n') s += "\n";
    s += *record.stack_info;
  }
  return s;
}

}  // namespace tarn_agents::logkit
