#pragma once
// One request's answer read from the bytes of its connection as they
// arrive, the same however they are cut: interim answers (1xx but 101)
// passed over, the final answer's head and its body handed over as they
// come, its trailer fields kept out of its header fields. Every byte is
// checked by the strict line readers (message_lines.hpp) before Beast's
// parser (answer_parser.hpp) takes it; each head is read whole first by the
// reading that decides how its body is framed (message_head.hpp), and the
// answer fails where Beast's parser would frame it otherwise. Bytes after the answer's end are
// noted, not read: the connection then carries no other request.
//
// Failures are common::ConnectionError naming what is wrong, an unasked
// 101 among them (nothing here asks to switch protocols).

#include "tarn_agents/platform/net/client/detail/answer_parser.hpp"
#include "tarn_agents/platform/net/detail/message_head.hpp"
#include "tarn_agents/platform/net/detail/message_lines.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::net::detail {

class AnswerReader {
 public:
  // `head_request`: the answer has no body whatever its head announces.
  // `max_body`: the largest body taken (none: unbounded).
  explicit AnswerReader(bool head_request, std::optional<std::size_t> max_body = std::nullopt);

  // Reads the next bytes of the connection.
  void read(std::string_view bytes);
  // The connection ended: the end of an answer that runs to it, or a
  // failure saying what was cut.
  void read_end();

  bool received_any() const noexcept { return received_any_; }
  bool head_done() const noexcept { return final_head_; }
  bool done() const noexcept { return final_head_ && parser_->is_done(); }

  int status() const noexcept { return parser_->status(); }
  Headers take_headers() noexcept { return parser_->take_headers(); }
  bool has_body() const noexcept { return parser_->has_body(); }
  std::string take_body() noexcept { return parser_->take_body(); }

  // The connection may carry the next request: the answer was read whole,
  // nothing followed it, and it lets the connection be kept.
  bool connection_reusable() const noexcept;

 private:
  void new_answer();
  // How many of `bytes` the line reader of the part being read takes;
  // raises at a fault.
  std::size_t check(std::string_view bytes);
  // Hands checked bytes to the parser; how many it took.
  std::size_t parse(std::string_view checked);
  // Reads a head whole before the parser takes it; raises at a fault.
  void read_head(std::string_view head);
  // After a head: an interim answer's ends it, the final one's is kept.
  void note_head();
  [[noreturn]] void fail(const std::string& why) const;

  bool head_request_;
  std::optional<std::size_t> max_body_;
  std::optional<AnswerParser> parser_;
  HeadLines head_lines_{false};
  MessageHead head_;  // as read (its start line's views cleared)
  std::optional<ChunkedLines> chunked_lines_;
  std::string checked_;  // checked and not yet taken by the parser
  bool final_head_ = false;
  bool received_any_ = false;
  bool extra_ = false;  // bytes came after the answer
};

}  // namespace tarn_agents::net::detail
