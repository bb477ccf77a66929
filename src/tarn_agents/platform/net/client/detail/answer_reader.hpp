#pragma once
// One request's answer read from the bytes of its connection as they
// arrive, the same however they are cut, by the library's own readers
// alone: interim answers (1xx but 101) passed over, the final answer's
// head read whole, once (message_head.hpp: its status, its fields as they
// came, how its body is framed), then its body as that reading frames it,
// handed over as it comes: a length counted out, a chunked body's lines,
// data and trailer read by ChunkedLines (the trailer fields checked and
// kept out of the header fields), or the bytes up to the connection's end.
// Every byte of a head is checked by the strict line reader
// (message_lines.hpp) as it arrives. Bytes after the answer's end are
// noted, not read: the connection then carries no other request.
//
// Failures are common::ConnectionError naming what is wrong, an unasked
// 101 among them (nothing here asks to switch protocols).

#include "tarn_agents/platform/net/detail/message_head.hpp"
#include "tarn_agents/platform/net/detail/message_lines.hpp"
#include "tarn_agents/platform/net/headers.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::net::detail {

class AnswerReader {
 public:
  // `head_request`: the answer has no body whatever its head announces.
  // `max_body`: the largest body taken (none: unbounded).
  explicit AnswerReader(bool head_request, std::optional<std::size_t> max_body = std::nullopt);

  // Bounds a chunked body's data and framing together by `max_body` (and
  // ChunkedLines::FRAMING_ROOM) from here on, counting what came, for a
  // body its caller takes whole and bounds the data of (a constructor's
  // `max_body` bounds both); raises when what came passed it already.
  void bound_body(std::uint64_t max_body);

  // Reads the next bytes of the connection.
  void read(std::string_view bytes);
  // The connection ended: the end of an answer that runs to it, or a
  // failure saying what was cut.
  void read_end();

  bool received_any() const noexcept { return received_any_; }
  bool head_done() const noexcept { return final_head_; }
  bool done() const noexcept { return done_; }

  int status() const noexcept { return head_.status; }
  Headers take_headers() noexcept { return std::move(headers_); }
  bool has_body() const noexcept { return !body_.empty(); }
  // The body received so far, taken (what follows is appended anew).
  std::string take_body() noexcept;

  // The connection may carry the next request: the answer was read whole,
  // nothing followed it, and it lets the connection be kept.
  bool connection_reusable() const noexcept;

 private:
  // Takes the head's bytes from the front of `bytes`, and reads the head
  // once it has ended; raises at a fault.
  void take_head(std::string_view& bytes);
  // Reads a whole head: an interim answer's is passed over, the final
  // one's kept; raises at a fault.
  void read_head(std::string_view head);
  // Takes the body's bytes from the front of `bytes`; how many.
  std::size_t take_body_bytes(std::string_view bytes);
  void append_body(std::string_view data);
  [[noreturn]] void fail(const std::string& why) const;
  [[noreturn]] void too_large() const;

  bool head_request_;
  std::optional<std::size_t> max_body_;
  std::optional<std::uint64_t> body_bound_;  // of a chunked body's data and framing (bound_body)
  HeadLines head_lines_{false};
  std::string head_bytes_;  // of a head cut across reads
  MessageHead head_;        // as read (its start line's views cleared)
  Headers headers_;
  std::optional<ChunkedLines> chunked_lines_;
  std::uint64_t length_left_ = 0;  // of a body with a length
  std::uint64_t body_taken_ = 0;   // in all, for the limit
  std::string body_;
  bool final_head_ = false;
  bool done_ = false;
  bool received_any_ = false;
  bool extra_ = false;  // bytes came after the answer
};

}  // namespace tarn_agents::net::detail
