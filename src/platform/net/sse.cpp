/*
 * Turns a body that arrives in arbitrary chunks into server-sent events, text lines or JSON
 * values. SseParser keeps what must survive a chunk border: the partial line, a trailing CR and
 * the fields of the open event; feed cuts out lines and line folds them into events. read_sse
 * drives such a parser from a body, while read_json_lines sits on top of read_lines, which splits
 * at LF only.
 */
#include "net/sse.hpp"

#include "common/errors.hpp"
#include "common/json_parse.hpp"
#include "common/py_json.hpp"
#include "common/utf8.hpp"


#include <memory>

namespace net {

std::vector<SseEvent> SseParser::feed(std::string_view chunk) {
  std::vector<SseEvent> out;
  if (!started_ && !chunk.empty()) {
    // Drop a byte-order mark, which may itself arrive split across chunks.
    pending_.append(chunk);
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    // Up to two bytes that match the start of the mark are held back, for example EF BB at the end
    // of the first chunk. Any other start settles the question.
    if (pending_.size() < bom.size() && bom.substr(0, pending_.size()) == pending_) return out;
    started_ = true;
    std::string head = std::move(pending_);
    pending_.clear();
    if (std::string_view(head).substr(0, bom.size()) == bom) head.erase(0, bom.size());
    // started_ is now set, so this call goes straight to the scan. pending_ had to be emptied
    // first, since the scan appends to it and would otherwise see the text twice.
    auto events = feed(head);
    return events;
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
      line(pending_, out);
      pending_.clear();
      // Kept across calls, because the LF of a CRLF may open the next chunk. Read as a line of its
      // own, it would be an empty line and end the event too early.
      after_cr_ = (c == '\r');
      start = i + 1;
    }
  }
  // The unfinished tail waits for the next chunk. Text with no line end after it never reaches
  // line.
  pending_.append(chunk.substr(start));
  return out;
}

// Takes one line without its terminator. An empty line closes the event, joining data lines "a"
// and "b" to "a\nb"; if no known field came before it, no event is made.
void SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    if (has_fields_) {
      SseEvent e;
      if (!event_.empty()) e.event = event_;
      for (std::size_t i = 0; i < data_.size(); ++i) {
        if (i) e.data += '\n';
        e.data += data_[i];
      }
      // last_id_ is not cleared with the other fields, so later events without an id of their own
      // repeat it.
      e.id = last_id_;
      out.push_back(std::move(e));
    }
    event_.clear();
    data_.clear();
    has_fields_ = false;
    return;
  }
  if (text.front() == ':') return;  // comment
  auto colon = text.find(':');
  // Without a colon the whole line is the field name and the value stays empty.
  std::string_view field = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    // Only one space is dropped, so two spaces after the colon leave one in the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    event_ = value;
  } else if (field == "data") {
    data_.emplace_back(value);
  } else if (field == "id") {
    if (value.find('\0') != std::string_view::npos) return;  // such ids are ignored
    last_id_ = value;
  } else if (field == "retry") {
    // The reconnection delay is of no use to a reader that never reconnects,
    // but the field still makes the event count as given.
  } else {
    // An unknown field returns before has_fields_ is set, so it cannot make an event by itself.
    return;
  }
  has_fields_ = true;
}

aio::AsyncGenerator<SseEvent> read_sse(aio::AsyncGenerator<std::string> body) {
  auto source = std::make_shared<aio::AsyncGenerator<std::string>>(std::move(body));
  return aio::AsyncGenerator<SseEvent>([source](aio::Yield<SseEvent> yield) -> aio::awaitable<void> {
    SseParser parser;
    while (auto chunk = co_await source->next())
      for (auto& event : parser.feed(*chunk)) co_await yield(std::move(event));
  });
}

aio::AsyncGenerator<std::string> read_lines(aio::AsyncGenerator<std::string> body) {
  auto source = std::make_shared<aio::AsyncGenerator<std::string>>(std::move(body));
  return aio::AsyncGenerator<std::string>([source](aio::Yield<std::string> yield) -> aio::awaitable<void> {
    std::string pending;
    while (auto chunk = co_await source->next()) {
      pending.append(*chunk);
      std::size_t start = 0;
      // Consumed text is erased once after the loop, not per line. From "a\r\nb" this yields "a"
      // and keeps "b" for the next chunk.
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
        std::size_t end = (nl > start && pending[nl - 1] == '\r') ? nl - 1 : nl;
        std::string line = pending.substr(start, end - start);
        start = nl + 1;
        co_await yield(std::move(line));
      }
      pending.erase(0, start);
    }
    // A last line without a newline is still delivered, less a trailing CR.
    if (!pending.empty()) {
      if (pending.back() == '\r') pending.pop_back();
      co_await yield(std::move(pending));
    }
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
  std::string quoted = common::utf8_length(line) > QUOTED_LINE_LIMIT
                           ? common::py_repr_string(common::utf8_cut(line, QUOTED_LINE_LIMIT)) + "..."
                           : common::py_repr_string(line);
  throw common::ValueError("line " + std::to_string(number) + " is not valid JSON (" + ec.message() + "): " +
                           quoted);
}

}  // namespace

aio::AsyncGenerator<boost::json::value> read_json_lines(aio::AsyncGenerator<std::string> body) {
  auto lines = std::make_shared<aio::AsyncGenerator<std::string>>(read_lines(std::move(body)));
  return aio::AsyncGenerator<boost::json::value>(
      [lines](aio::Yield<boost::json::value> yield) -> aio::awaitable<void> {
        std::size_t number = 0;
        while (auto line = co_await lines->next()) {
          ++number;
          if (is_blank(*line)) continue;
          auto value = parse_json_line(*line, number);
          co_await yield(std::move(value));
        }
      });
}

}  // namespace net
