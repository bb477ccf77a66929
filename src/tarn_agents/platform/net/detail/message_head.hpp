#pragma once
// A message's head read whole, once, as RFC 9112 writes it, and how its body
// is delimited decided from that reading alone: none, a length, chunked, or
// until the connection closes (RFC 9112 6.3), or a refusal saying why. The
// server, the client's own reader, the keep-alive client and the curl path
// all take this decision, and the server and the client's own reader read
// the head with it alone; curl reads the same bytes too, and is checked
// against it: where curl would frame the body apart, the answer is
// refused, never read a second way.
//
// The head's lines are already checked (HeadLines, message_lines.hpp): each
// ends with CRLF, none holds a lone CR or LF. What is read here is what the
// lines say: the start line, each field line's name and value, and of the
// fields, those that frame the body and say whether the connection is kept
// (Transfer-Encoding, Content-Length, Connection). Other fields are left to
// whoever reads them; their names and values are checked all the same.

#include "tarn_agents/platform/net/headers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::net::detail {

// How a body is delimited. A length of 0 is no body: see normalized().
struct BodyFraming {
  enum class Kind { none, length, chunked, until_close };
  Kind kind = Kind::none;
  std::uint64_t length = 0;  // of a Kind::length body

  // The same framing with a length of 0 as none, so that two readers that
  // say "no body" in their two ways compare equal.
  BodyFraming normalized() const noexcept;
  friend bool operator==(const BodyFraming&, const BodyFraming&) = default;
};

// "no body", "5 bytes", "chunked", "until the connection closes".
std::string describe(const BodyFraming& framing);

// Why a head is refused: the status a server answers it with (400; 501
// for a transfer coding it does not decode; 505 for an HTTP version it
// does not speak; 413 for a Content-Length beyond 64 bits) and the reason.
struct HeadFault {
  int status = 400;
  std::string why;
};

// What a head says, as far as reading its message and its connection go.
// The views point into the bytes read.
struct MessageHead {
  int version = 11;  // HTTP/1.x as 10 or 11, a higher minor version as 11 (RFC 9110 2.5)
  // A request's start line.
  std::string_view method;
  std::string_view target;
  // An answer's.
  int status = 0;

  BodyFraming framing;
  bool has_transfer_encoding = false;
  // The Connection options (RFC 9112 9.3): "close" in any of them ends the
  // connection after this message, whatever else they name.
  bool close = false;
  bool keep_alive = false;  // "keep-alive", which an HTTP/1.0 message needs to be kept
  bool upgrade = false;

  // The connection may carry another message after this one: the version
  // and the Connection options let it, the body ends before the connection
  // does, and (RFC 9112 6.1) it is not an HTTP/1.0 message with
  // Transfer-Encoding, whose framing a 1.0 peer may read otherwise.
  bool persistent() const noexcept;
};

// Reads a request's head: `bytes` from its request line through the empty
// line that ends it. Fills `head`; the fault when the request is refused.
// `fields`, when given, gets the field lines as read (names as they came,
// values without the whitespace around them), in order.
std::optional<HeadFault> read_request_head(std::string_view bytes, MessageHead& head, Headers* fields = nullptr);

// Reads an answer's head the same way. `head_request`: the request was HEAD,
// so the answer has no body whatever its head announces. Obsolete line
// folding is unfolded (RFC 9112 5.2); a transfer coding other than chunked
// is refused, since the client decodes no other and would hand its coded
// bytes on as the body. `fields`, when given, gets the field lines as read
// (names as they came, values trimmed and unfolded), in order.
std::optional<HeadFault> read_answer_head(std::string_view bytes, bool head_request, MessageHead& head,
                                          Headers* fields = nullptr);

}  // namespace tarn_agents::net::detail
