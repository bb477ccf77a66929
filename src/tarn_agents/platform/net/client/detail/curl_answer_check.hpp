#pragma once
// What curl hands over of an answer, read as the client's own reader reads
// the same bytes: each head's lines checked (HeadLines), each head judged
// once (read_answer_head), and the body framed as that judgement says, or
// the answer refused. Curl frames the body too, its own way: where the two
// would part (curl reading a body the decision refuses, ending it earlier
// or later, or handing over its framing bytes), the answer is refused, so
// that a body is never read a second way.
//
// Curl hands a chunked body over as it came (transfer decoding is off for
// this) and still reads the chunked framing itself to find its end; the
// chunks are taken out here (ChunkedLines). Curl hands over all it read
// before reading it, so a fault is found here before curl acts on it.
//
// An HTTP/2 answer is framed by HTTP/2: curl writes its head out as lines
// of its own ("HTTP/2 200"), which are read for the status and fields only.
// Whether an answer is one is asked of the transfer (speaks_http2), never
// read from its status line: on an HTTP/1 connection a status line of
// another major version is refused as a version mismatch, whether curl
// hands it over (libcurl 7.88) or refuses it itself (libcurl 8).

#include "tarn_agents/platform/net/client/detail/answer_limits.hpp"
#include "tarn_agents/platform/net/detail/message_head.hpp"
#include "tarn_agents/platform/net/detail/message_lines.hpp"
#include "tarn_agents/platform/net/headers.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::net::detail {

class CurlAnswerCheck {
 public:
  // `head_request`: the request was HEAD. `may_be_http2`: the answer comes
  // over TLS, where curl may have negotiated HTTP/2 (whether it did is the
  // transfer's to say).
  CurlAnswerCheck(bool head_request, bool may_be_http2) noexcept
      : head_request_(head_request), may_be_http2_(may_be_http2) {}
  // The check of an answer to a request with this method to this address.
  static CurlAnswerCheck for_request(std::string_view method, std::string_view url) noexcept;

  // Where a header line left the answer.
  enum class Line { in_head, interim_head_ended, final_head_ended };

  // One line of a head as curl hands it over, with its line end, by the
  // transfer `easy` (asked at each head's start whether it speaks HTTP/2).
  // common::ConnectionError when the head is refused.
  Line header_line(std::string_view line, CURL* easy);
  // Of the head that ended last.
  int status() const noexcept { return status_; }
  // How the final head frames the body.
  const BodyFraming& framing() const noexcept { return framing_; }
  // The final head's fields, unfolded, as its reading gave them; taken.
  Headers take_fields() noexcept { return std::move(fields_); }

  // Bounds a chunked body's data and framing together by `max_body` (and
  // ChunkedLines::FRAMING_ROOM) from here on, counting what came, for a
  // body whose data its taker bounds (ChunkedLines::bound_body);
  // common::ConnectionError when what came passed it already.
  void bound_body(std::uint64_t max_body);

  // Body bytes as curl hands them over; the body's own bytes are appended
  // to `body`. common::ConnectionError when they part from the framing.
  void body(std::string_view bytes, std::string& body);
  // Curl ended the answer: common::ConnectionError when the head or the
  // body it read is not whole by the framing.
  void end() const;
  // Bytes came after the answer's end: its connection carries no other.
  bool left_over() const noexcept { return left_over_; }
  // The final head's reading lets its connection carry another answer
  // (persistent, RFC 9112 9.3); curl may read the head otherwise.
  bool connection_kept() const noexcept { return final_ && kept_; }
  // The answer was read whole as the framing reads it, nothing came after
  // it and its head keeps the connection: it may carry the next request.
  bool leaves_connection_fit() const noexcept { return connection_kept() && !left_over_; }
  // The answer is whole as the framing reads it: its head ended and its
  // body (if any) too. Curl that goes on reading after this reads the body
  // another way (until the close, say), and is stopped: the answer ends
  // here and its connection carries no other.
  bool ended() const noexcept;

  // Curl failed the transfer with `result` after the request went out,
  // saying `curl_says` (its error buffer): the common::ConnectionError the
  // client's own reader raises for the answer as far as it came, where the
  // answer is at fault; else nothing, and curl's failure stands (a
  // time-out, a reset, no answer at all). Libcurl releases judge some head
  // lines before handing them over, or not at all: each fault is named
  // here in the library's words, never in curl's, and so alike on every
  // release as far as what curl hands over allows (see
  // fault_of_refused_line).
  std::exception_ptr failure(CURLcode result, std::string_view curl_says = {}) const;

 private:
  [[noreturn]] static void fail(const std::string& why);
  void start_head();
  // Why the library's own reading refuses the head whose next field line
  // curl refused, saying `curl_says`, before handing it over.
  std::string fault_of_refused_line(std::string_view curl_says) const;
  // Why the status line curl refused, saying `curl_says`, before handing it
  // over is refused, in the library's words.
  static std::string fault_of_refused_status_line(std::string_view curl_says);

  bool head_request_;
  bool may_be_http2_;
  bool http2_ = false;
  bool final_ = false;  // the final head ended
  HeadLines lines_{false};
  std::string head_;  // the head being read, or the final one
  Headers fields_;    // of that head
  int status_ = 0;
  BodyFraming framing_;
  std::uint64_t received_ = 0;  // body bytes of a length-framed body
  std::optional<ChunkedLines> chunks_;
  std::optional<std::uint64_t> body_bound_;  // of a chunked body's data and framing (bound_body)
  bool left_over_ = false;
  bool kept_ = false;
  bool cut_ = false;  // curl handed over a line without its end: the connection closed in it
};

}  // namespace tarn_agents::net::detail
