#include "tarn_agents/platform/logging/formatter.hpp"

#include "tarn_agents/platform/common/local_time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <vector>

namespace tarn_agents::logkit {

namespace {

// `format` with each %s (seconds since the epoch) written out: strftime
// computes it through mktime, which takes the C library's time-zone lock.
std::string with_epoch_seconds(const std::string& format, std::time_t seconds) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
    } else if (format[i + 1] == 's') {
      out += std::to_string(seconds);
      ++i;
    } else {
      out += format[i];
      out += format[++i];
    }
  }
  return out;
}

}  // namespace

std::string strftime_text(const std::string& format, std::time_t seconds, bool utc) {
  if (format.empty()) return {};
  // Fields of our own, tm_zone and tm_gmtoff set: strftime then reads %Z
  // and %z from them, never from the C library's zone, behind its lock.
  const std::tm tm = utc ? common::utc_fields(seconds) : common::local_fields(seconds);
  // strftime gives 0 both for "buffer too small" and for an empty result;
  // a marker character tells them apart.
  std::vector<char> buffer(format.size() * 4 + 64);
  auto marked = (format.find("%s") == std::string::npos ? format : with_epoch_seconds(format, seconds)) + "\x01";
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
  return local_time_text(seconds, record.msecs());
}

std::string local_time_text(std::time_t seconds, int millis) {
  const std::tm tm = common::local_fields(seconds);
  if (tm.tm_year < 1000 - 1900 || tm.tm_year > 9999 - 1900)  // strftime writes such years unpadded
    return fmt::format("{},{:03d}", strftime_text("%Y-%m-%d %H:%M:%S", seconds), millis);
  // Written by hand: one goes with every line that shows the time.
  std::string text = "0000-00-00 00:00:00,000";
  auto put = [&](std::size_t end, int value, int width) {
    for (int i = 0; i < width; ++i, value /= 10) text[--end] = static_cast<char>('0' + value % 10);
  };
  put(4, tm.tm_year + 1900, 4);
  put(7, tm.tm_mon + 1, 2);
  put(10, tm.tm_mday, 2);
  put(13, tm.tm_hour, 2);
  put(16, tm.tm_min, 2);
  put(19, tm.tm_sec, 2);
  put(23, millis, 3);
  return text;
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
