#pragma once
// One request's bytes handed to Beast's parser only once the strict line
// readers (net/detail/message_lines.hpp) took them: the head whole once
// its empty line has come, so that the parser reads it once however TCP cut
// it, then the body, a chunked body's framing checked first. A request is
// thus refused at the first byte that makes its lines wrong (a bare LF, a
// control byte in a chunk line, a folded field), the same whether its bytes
// came in one write or one at a time, and the parser never reads what a
// reader in front could frame otherwise. The head is read once more, whole,
// by the reading that decides how its body is framed (message_head.hpp),
// before the parser takes it; the parser's framing is checked against that
// decision and the request refused where they differ, so that its body is
// never read one way here and another way by a proxy in front.

#include "tarn_agents/platform/net/detail/message_head.hpp"
#include "tarn_agents/platform/net/detail/message_lines.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/server/detail/appended_body.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tarn_agents::net::detail {

using RequestParser = boost::beast::http::request_parser<AppendedStringBody>;

// The longest chunk-size line (with its extensions) a chunked body may
// have; its trailer block may take the header limit.
inline constexpr std::size_t REQUEST_CHUNK_LINE_LIMIT = 64 * 1024;

// Room for what the parser needs whole: a head, or the CRLF ending a
// chunk's data with the next size line and, after the last, the trailer.
std::size_t read_buffer_limit(const ServerOptions& options);

class CheckedRequestParser {
 public:
  explicit CheckedRequestParser(const ServerOptions& options);

  RequestParser& parser() noexcept { return parser_; }
  const RequestParser& parser() const noexcept { return parser_; }

  // Takes what `buffer` holds of the request, consuming from it what the
  // parser took: up to the end of the head, which is judged before any of
  // the body is taken; after the head, up to the end of the body. Bytes of
  // a next request stay. The parser's error when it refuses the request
  // (431 for a head over the limit); none while it needs more, or when the
  // line readers refused (see fault).
  boost::system::error_code take(boost::beast::flat_buffer& buffer);
  // Why the readers refused the request; empty while they did not.
  const std::string& fault() const noexcept { return fault_; }
  // The status of that refusal: 400, or what the head's reading says.
  int fault_status() const noexcept { return fault_status_; }
  // The head as read once its empty line came (its start line's views
  // cleared: they pointed into bytes since consumed).
  const MessageHead& head() const noexcept { return head_; }

 private:
  // How many of the `unchecked` bytes the line reader of the part being
  // read takes (all of a body with a length: the parser stops at its end).
  std::size_t check(std::string_view unchecked);
  // Reads the whole head, noting its fault.
  void read_head(std::string_view head);

  RequestParser parser_;
  HeadLines head_lines_{true};  // obsolete line folding is refused (RFC 9112 5.2)
  std::optional<ChunkedLines> chunked_lines_;
  std::size_t header_limit_;
  std::size_t checked_ = 0;  // the bytes at the buffer's front the readers took and the parser did not
  std::string fault_;
  int fault_status_ = 400;
  MessageHead head_;
  bool head_read_ = false;
};

}  // namespace tarn_agents::net::detail
