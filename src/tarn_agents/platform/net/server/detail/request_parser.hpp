#pragma once
// One request read from the bytes of its connection by the library's own
// readers alone, the same whatever releases of the libraries beside them:
// the head's lines checked as they arrive (HeadLines), the head read whole,
// once, when its empty line has come (message_head.hpp: the start line, the
// fields, and how the body is framed), then the body as that reading frames
// it: a length counted out, or a chunked body's lines, data and trailer
// fields read by ChunkedLines. A request is thus refused at the first byte
// that makes it wrong (a bare LF, a control byte in a chunk line, a folded
// field), for the same reason whether its bytes came in one write or one at
// a time, and its body is framed one way only.

#include "tarn_agents/platform/net/detail/message_head.hpp"
#include "tarn_agents/platform/net/detail/message_lines.hpp"
#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/server/detail/appended_body.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarn_agents::net::detail {

// The longest chunk-size line (with its extensions and CRLF) a chunked body
// may have, as every reader takes; its trailer block may take the header
// limit, and its data and framing together the body limit and
// ChunkedLines::FRAMING_ROOM.
inline constexpr std::size_t REQUEST_CHUNK_LINE_LIMIT = ChunkedLines::LINE_LIMIT;

// Room for what is held unread: a head, whole, and a read of what follows.
std::size_t read_buffer_limit(const ServerOptions& options);

class RequestParser {
 public:
  explicit RequestParser(const ServerOptions& options);

  // Takes what `buffer` holds of the request, consuming from it what
  // belongs to the request: nothing of the head until its empty line came,
  // then the head whole, which is judged before any of the body is taken;
  // after the head, the body as it arrives. Bytes of a next request stay.
  // The refusals a code names: http::error::header_limit (431) and
  // http::error::body_limit (413); none while more is needed, or when the
  // readers refused (see fault).
  boost::system::error_code take(boost::beast::flat_buffer& buffer);
  // Why the readers refused the request; empty while they did not.
  const std::string& fault() const noexcept { return fault_; }
  // The status of that refusal: 400, what the head's reading says, or 413
  // for a chunked body whose data and framing together pass the body limit
  // and the framing room (ChunkedLines).
  int fault_status() const noexcept { return fault_status_; }

  bool head_done() const noexcept { return head_done_; }
  bool done() const noexcept { return done_; }

  // Once the head is done: its reading (the start line's views cleared:
  // they pointed into bytes since consumed), and its start line and fields
  // as they came.
  const MessageHead& head() const noexcept { return head_; }
  const std::string& method() const noexcept { return method_; }
  const std::string& target() const noexcept { return target_; }
  const Headers& fields() const noexcept { return fields_; }
  Headers take_fields() noexcept { return std::move(fields_); }

  // The body as it has arrived.
  ArrivingBody& body() noexcept { return body_; }
  const ArrivingBody& body() const noexcept { return body_; }
  // A chunked body's trailer fields, once it is done.
  Headers take_trailers() noexcept;

 private:
  // Checks the head's next bytes; reads it once its empty line came.
  boost::system::error_code take_head(std::string_view bytes, std::size_t& used);
  // Takes the body's next bytes; how many.
  std::size_t take_body(std::string_view bytes);

  std::size_t header_limit_;
  std::uint64_t body_limit_;
  HeadLines head_lines_{true};  // obsolete line folding is refused (RFC 9112 5.2)
  std::size_t head_checked_ = 0;  // of the head's bytes at the buffer's front
  std::optional<ChunkedLines> chunked_lines_;
  std::uint64_t length_left_ = 0;  // of a body with a length
  std::string fault_;
  int fault_status_ = 400;
  bool head_done_ = false;
  bool done_ = false;
  MessageHead head_;
  std::string method_;
  std::string target_;
  Headers fields_;
  ArrivingBody body_;
};

}  // namespace tarn_agents::net::detail
