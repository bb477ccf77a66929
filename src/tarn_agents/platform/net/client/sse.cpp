#include "tarn_agents/platform/net/sse.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <memory>

namespace tarn_agents::net {

namespace {

using Body = aio::AsyncGenerator<std::string>;

// Runs a reader's producer and then closes its source, however the producer
// ended: a reader closed early, dropped or failing ends its body at once,
// not only when the reader itself is destroyed.
aio::awaitable<void> closing_source(std::shared_ptr<Body> source, aio::awaitable<void> produce) {
  std::exception_ptr failure;
  try {
    co_await std::move(produce);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await aio::clear_cancellation();
  // A failure of the close itself gives way to the one that ended the reader;
  // after a normal end the source has ended already and the close does nothing.
  co_await aio::aclose_catching(*source);
  if (failure) std::rethrow_exception(failure);
}

// A reader's bound: `what` ("line", "server-sent event") may hold at most
// `max_bytes`.
void check_size(std::string_view what, std::size_t size, std::size_t max_bytes) {
  if (size > max_bytes) throw common::ValueError(std::string(what) + " exceeds " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

std::vector<SseEvent> SseParser::feed(std::string_view chunk) {
  std::vector<SseEvent> out;
  feed(chunk, out);
  return out;
}

void SseParser::feed(std::string_view chunk, std::vector<SseEvent>& out) {
  if (!started_ && !chunk.empty()) {
    // Drop a byte-order mark, which may itself arrive split across chunks.
    pending_.append(chunk);
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (pending_.size() < bom.size() && bom.substr(0, pending_.size()) == pending_) return;
    started_ = true;
    std::string head = std::move(pending_);
    pending_.clear();
    if (std::string_view(head).substr(0, bom.size()) == bom) head.erase(0, bom.size());
    feed(head, out);
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    char c = chunk[i];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {  // the LF of a CRLF already ended the line
        start = i + 1;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      pending_.append(chunk.substr(start, i - start));
      check_size("server-sent event line", pending_.size(), max_bytes_);
      line(pending_, out);
      pending_.clear();
      after_cr_ = (c == '\r');
      start = i + 1;
    }
  }
  pending_.append(chunk.substr(start));
  check_size("server-sent event line", pending_.size(), max_bytes_);
}

void SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    if (has_fields_) {
      SseEvent e;
      if (!event_.empty()) e.event = event_;
      for (std::size_t i = 0; i < data_.size(); ++i) {
        if (i) e.data += '\n';
        e.data += data_[i];
      }
      e.id = last_id_;
      out.push_back(std::move(e));
    }
    event_.clear();
    data_.clear();
    data_bytes_ = 0;
    has_fields_ = false;
    return;
  }
  if (text.front() == ':') return;  // comment
  auto colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    event_ = value;
  } else if (field == "data") {
    data_bytes_ += value.size() + (data_.empty() ? 0 : 1);  // the joining newline counts too
    check_size("server-sent event", data_bytes_, max_bytes_);
    data_.emplace_back(value);
  } else if (field == "id") {
    if (value.find('\0') != std::string_view::npos) return;  // such ids are ignored
    last_id_ = value;
  } else if (field == "retry") {
    // The reconnection delay is of no use to a reader that never reconnects,
    // but the field still makes the event count as given.
  } else {
    return;
  }
  has_fields_ = true;
}

namespace {

// The events a chunk completes before one that outgrows the limit are given
// before the refusal, however the body was cut into chunks.
aio::awaitable<void> relay_events(std::shared_ptr<Body> source, std::size_t max_bytes, aio::Yield<SseEvent> yield) {
  SseParser parser(max_bytes);
  while (auto chunk = co_await source->next()) {
    std::vector<SseEvent> events;
    std::exception_ptr refused;
    try {
      parser.feed(*chunk, events);
    } catch (const common::ValueError&) {
      refused = std::current_exception();
    }
    for (auto& event : events) co_await yield(std::move(event));
    if (refused) std::rethrow_exception(refused);
  }
}

// The length of a line as given, without the CR before its LF.
std::size_t line_length(std::string_view text) { return text.ends_with('\r') ? text.size() - 1 : text.size(); }

aio::awaitable<void> relay_lines(std::shared_ptr<Body> source, std::size_t max_bytes, aio::Yield<std::string> yield) {
  std::string pending;
  std::size_t scanned = 0;  // the start of `pending` known to hold no line feed
  while (auto chunk = co_await source->next()) {
    pending.append(*chunk);
    std::size_t start = 0;
    for (auto nl = pending.find('\n', scanned); nl != std::string::npos; nl = pending.find('\n', start)) {
      std::string_view line = std::string_view(pending).substr(start, nl - start);
      const std::size_t length = line_length(line);
      check_size("line", length, max_bytes);
      std::string text(line.substr(0, length));
      start = nl + 1;
      co_await yield(std::move(text));
    }
    pending.erase(0, start);
    scanned = pending.size();
    check_size("line", line_length(pending), max_bytes);
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    co_await yield(std::move(pending));
  }
}

}  // namespace

aio::AsyncGenerator<SseEvent> read_sse(aio::AsyncGenerator<std::string> body, std::size_t max_bytes) {
  auto source = std::make_shared<Body>(std::move(body));
  return aio::AsyncGenerator<SseEvent>([source, max_bytes](aio::Yield<SseEvent> yield) {
    return closing_source(source, relay_events(source, max_bytes, std::move(yield)));
  });
}

aio::AsyncGenerator<std::string> read_lines(aio::AsyncGenerator<std::string> body, std::size_t max_bytes) {
  auto source = std::make_shared<Body>(std::move(body));
  return aio::AsyncGenerator<std::string>([source, max_bytes](aio::Yield<std::string> yield) {
    return closing_source(source, relay_lines(source, max_bytes, std::move(yield)));
  });
}

namespace {

// How much of a bad line an error message quotes.
constexpr std::size_t QUOTED_LINE_LIMIT = 200;

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

boost::json::value parse_json_line(const std::string& line, std::size_t number) {
  boost::system::error_code ec;
  auto value = common::parse_json(line, ec);
  if (!ec) return value;
  // "..." after the quote: the line was longer than shown.
  std::string quoted = common::py_repr_string(common::redacted_excerpt(line, QUOTED_LINE_LIMIT));
  if (common::utf8_length(line) > QUOTED_LINE_LIMIT) quoted += "...";
  throw common::ValueError("line " + std::to_string(number) + " is not valid JSON (" + ec.message() + "): " +
                           quoted);
}

aio::awaitable<void> relay_json_values(std::shared_ptr<Body> lines, aio::Yield<boost::json::value> yield) {
  std::size_t number = 0;
  while (auto line = co_await lines->next()) {
    ++number;
    if (is_blank(*line)) continue;
    auto value = parse_json_line(*line, number);
    co_await yield(std::move(value));
  }
}

}  // namespace

aio::AsyncGenerator<boost::json::value> read_json_lines(aio::AsyncGenerator<std::string> body,
                                                        std::size_t max_bytes) {
  auto lines = std::make_shared<Body>(read_lines(std::move(body), max_bytes));
  return aio::AsyncGenerator<boost::json::value>([lines](aio::Yield<boost::json::value> yield) {
    return closing_source(lines, relay_json_values(lines, std::move(yield)));
  });
}

}  // namespace tarn_agents::net
