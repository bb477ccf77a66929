#pragma once
// Readers over a streamed body: server-sent events, text lines, and JSON
// values one per line.
//
// Each takes the body generator (for instance StreamResponse::body()) and owns
// it; closing or dropping the reader closes the body, and so does a reader
// that ends on a failure.
//
// A line, or an event, that outgrows the reader's limit (a stream that never
// ends its line or its event) raises common::ValueError at the pull that
// meets it, so an endless one cannot fill the memory.

#include "tarn_agents/platform/aio/generator.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::net {

// The default limit of a reader: the largest line, and the largest data of
// one event, it holds.
inline constexpr std::size_t DEFAULT_MAX_LINE_BYTES = 16 * 1024 * 1024;

// Not an aggregate, for the reason given at net::Request.
struct SseEvent {
  SseEvent() = default;
  SseEvent(std::string event, std::string data, std::string id = {})
      : event(std::move(event)), data(std::move(data)), id(std::move(id)) {}

  std::string event = "message";  // the "event" field, "message" when absent
  std::string data;               // "data" lines joined by "\n"
  std::string id;                 // the last "id" seen on the stream so far
};

// Incremental parser of the event-stream format: lines end in CRLF, LF or
// CR; lines starting with ':' are comments; a blank line ends an event; a
// single space after "field:" is dropped; unknown fields are ignored. An
// event is dispatched when any field was given since the last one. A
// trailing event without its blank line is dropped. A line longer than
// `max_bytes`, or an event whose data lines add up to more, is a
// common::ValueError.
class SseParser {
 public:
  explicit SseParser(std::size_t max_bytes = DEFAULT_MAX_LINE_BYTES) : max_bytes_(max_bytes) {}

  // Feeds a chunk; returns the events it completes.
  std::vector<SseEvent> feed(std::string_view chunk);
  // The same, adding the events to `out`: those completed before a line or
  // an event that outgrows the limit are there when the ValueError comes.
  void feed(std::string_view chunk, std::vector<SseEvent>& out);

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);

  std::size_t max_bytes_;
  std::size_t data_bytes_ = 0;  // of the event being read
  std::string pending_;  // an unfinished line
  bool after_cr_ = false;
  bool started_ = false;  // a byte-order mark is dropped at the very start
  bool has_fields_ = false;
  std::string event_;
  std::vector<std::string> data_;
  std::string last_id_;
};

// The events of an event stream; `max_bytes` bounds a line and an event's data.
aio::AsyncGenerator<SseEvent> read_sse(aio::AsyncGenerator<std::string> body,
                                       std::size_t max_bytes = DEFAULT_MAX_LINE_BYTES);

// The lines of a text body (split on LF, a trailing CR dropped); the last line
// is given even without its line break. Empty lines are given too. A line
// longer than `max_bytes` is a common::ValueError.
aio::AsyncGenerator<std::string> read_lines(aio::AsyncGenerator<std::string> body,
                                            std::size_t max_bytes = DEFAULT_MAX_LINE_BYTES);

// The JSON values of a line-delimited JSON body, one per line; blank lines
// (nothing but white space) are skipped. A line that is not one JSON value
// raises common::ValueError at the pull that meets it, naming the line's
// number and quoting the line (cut when long).
aio::AsyncGenerator<boost::json::value> read_json_lines(aio::AsyncGenerator<std::string> body,
                                                        std::size_t max_bytes = DEFAULT_MAX_LINE_BYTES);

}  // namespace tarn_agents::net
