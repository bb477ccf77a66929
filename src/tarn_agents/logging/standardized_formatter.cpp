#include "tarn_agents/logging/standardized_formatter.hpp"

#include "tarn_agents/platform/common/time_text.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/logging/log_colors.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace tarn_agents {

bool is_excluded_log_attribute(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 21> kExcluded{
      "name",     "msg",     "args",     "levelname", "levelno",         "pathname", "filename",
      "module",   "lineno",  "funcName", "created",   "msecs",           "relativeCreated",
      "thread",   "threadName", "processName", "process", "getMessage",  "exc_info", "exc_text",
      "stack_info"};
  for (auto n : kExcluded) {
    if (n == name) return true;
  }
  return false;
}

std::string iso_utc_timestamp(const logkit::TimePoint& time) {
  auto us = time.time_since_epoch().count();
  auto seconds = us / 1000000;
  auto micros = us % 1000000;
  if (micros < 0) micros += 1000000, seconds -= 1;
  // UTC by arithmetic (common/time_text.hpp), the fraction dropped when it
  // is zero; a year strftime writes unpadded or longer goes through it.
  auto text = common::to_iso_utc(std::chrono::system_clock::time_point{std::chrono::seconds{seconds}} +
                                 std::chrono::microseconds{micros});
  if (text[0] == '0' || text[0] == '-' || text[4] != '-') {
    text = logkit::strftime_text("%Y-%m-%dT%H:%M:%S", static_cast<std::time_t>(seconds), true);
    if (micros != 0) text += fmt::format(".{:06d}", micros);
    return text + "+00:00";
  }
  if (micros == 0) text.erase(text.size() - 13, 7);
  return text;
}

std::string color_message_values(const std::string& text, std::string_view color) {
  static constexpr std::string_view kKey = "\"message\":";
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto at = text.find(kKey, i);
    if (at == std::string::npos) break;
    // "message": then optional white space, then a string value.
    std::size_t j = at + kKey.size();
    while (j < n && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r' || text[j] == '\f' ||
                     text[j] == '\v')) {
      ++j;
    }
    bool matched = false;
    std::size_t body = j + 1, end = body;
    if (j < n && text[j] == '"') {
      while (end < n && text[end] != '"') {
        if (text[end] == '\\') {
          if (end + 1 >= n || text[end + 1] == '\n') break;
          end += 2;
        } else {
          ++end;
        }
      }
      matched = end < n && text[end] == '"';
    }
    if (!matched) {
      out.append(text, i, at + 1 - i);
      i = at + 1;
      continue;
    }
    out.append(text, i, at - i);
    out += "\"message\": \"";
    out += color;
    out.append(text, body, end - body);
    out += RESET_ALL;
    out += '"';
    i = end + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

namespace {

// A text of more than MAX_MESSAGE_LENGTH code points becomes its first
// MAX_MESSAGE_LENGTH code points followed by the marker; nullopt when the
// text fits (it never has more code points than bytes). The credentials the
// library holds are redacted before the cut, so that no part of one is left
// at its end (which no later redaction would recognise).
std::optional<std::string> cut_if_too_long(std::string_view text) {
  if (text.size() <= MAX_MESSAGE_LENGTH || common::utf8_length(text) <= MAX_MESSAGE_LENGTH) return std::nullopt;
  return common::redacted_excerpt(text, MAX_MESSAGE_LENGTH, TRUNCATED_MESSAGE);
}

// The error object's texts (an exception's text and traceback can be of any
// length) are cut like the message, so they stay within the same maximum.
void cut_error_texts(boost::json::value& error) {
  if (!error.is_object()) return;
  for (std::string_view key : {"message", "stacktrace"}) {
    auto* text = error.get_object().if_contains(key);
    if (!text || !text->is_string()) continue;
    if (auto cut = cut_if_too_long(text->get_string())) *text = *cut;
  }
}

}  // namespace

std::optional<boost::json::object> StandardizedFormatter::_extract_error_info(const logkit::LogRecord& record) {
  if (auto* error = record.attributes.if_contains("error"); error && error->is_object()) return error->get_object();
  if (!record.exc_info || !record.exc_info->exception) return std::nullopt;
  return boost::json::object{
      {"message", record.exc_info->message},
      {"code", "EXCEPTION"},
      {"stacktrace", record.exc_info->traceback},
  };
}

std::string StandardizedFormatter::format(logkit::LogRecord& record) const {
  auto message = record.get_message();
  if (auto cut = cut_if_too_long(message)) message = std::move(*cut);
  boost::json::object entry;
  entry["level"] = record.levelname;
  entry["timestamp"] = iso_utc_timestamp(record.created);
  entry["message"] = message;
  if (record.levelno >= logkit::ERROR) {
    auto error_info = _extract_error_info(record);
    if (error_info && !error_info->empty()) entry["error"] = std::move(*error_info);
  }
  for (const auto& attribute : record.attributes) {
    // The message stays the cut text even when a formatter left its own
    // uncut copy on the record.
    if (is_excluded_log_attribute(attribute.key()) || attribute.key() == "message") continue;
    entry[attribute.key()] = attribute.value();
  }
  // After the copy: an "error" attribute map is the error object itself.
  if (record.levelno >= logkit::ERROR) {
    if (auto* error = entry.if_contains("error")) cut_error_texts(*error);
  }
  auto output = common::dumps(entry, {.ensure_ascii = false});
  if (!colored_.value_or(stderr_wants_colors())) return output;
  return color_message_values(output, log_color(record.levelno));
}

bool stderr_wants_colors() noexcept {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace tarn_agents
