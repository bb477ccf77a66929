#pragma once
// The lines of an HTTP/1.1 message read strictly, as both sides read them
// (RFC 9112): the lines of a head, and the framing of a chunked body (its
// size lines with their extensions, the CRLF after each chunk's data, the
// trailer lines and the last empty line). Each checker looks at the bytes
// as they arrive, each byte once, so that a message is refused at the
// first byte that makes it wrong however TCP cut it. On the server's and
// the client's own paths they are the only readers of these lines, so a
// message is framed one way whatever release of a library sits beside
// them; the curl path checks with them what curl read.

#include "tarn_agents/platform/net/headers.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn_agents::net::detail {

// The lines of a head, through the empty line that ends it. What a line
// holds between its ends is left to the reading of the whole head
// (message_head.hpp).
class HeadLines {
 public:
  // `refuse_folding`: a field line that begins with a space or tab
  // (obsolete line folding) is a fault.
  explicit HeadLines(bool refuse_folding) noexcept : refuse_folding_(refuse_folding) {}

  // How many of `bytes` belong to the head: all of them until its end,
  // else through the empty line that ends it; those before the fault when
  // one is met.
  std::size_t take(std::string_view bytes);
  bool done() const noexcept { return done_; }
  // Why the head is refused; empty while it is not.
  const std::string& fault() const noexcept { return fault_; }

 private:
  bool refuse_folding_;
  bool done_ = false;
  bool after_cr_ = false;
  std::size_t lines_ = 0;        // lines ended so far
  std::size_t line_length_ = 0;  // bytes of the line in progress
  std::string fault_;
};

// A chunked body's framing, from its first size line through the empty
// line after its trailers, and the one reading of its data and trailer
// fields. Chunk data is skipped by its count, or handed out to whoever
// decodes the body. Each trailer line must be a field line (RFC 9112
// 7.1.2): a token name, its ":" straight after it, then a value without
// control bytes (HTAB aside); any other line is refused at the byte that
// makes it no field, so that no reader behind, nor one in front that stops
// at the last chunk, takes it for a chunk or a message. A trailer field
// that frames a message (Content-Length, Transfer-Encoding) is refused:
// only the head may hold it. Other fields are kept, as they came, apart
// from the head's, and never applied to the message or its connection.
//
// Every byte of the framing is counted: a size line (its size, any zeros
// before it, whitespace, extensions, its CRLF) and the CRLF after each
// chunk's data. Three bounds hold, each refused at the byte that passes it:
// - a size line takes at most `max_line` bytes, CRLF included (LINE_LIMIT
//   on every path: 16 KiB, what Node takes of a chunk's extensions);
// - the data takes at most `max_data` bytes, refused at the size line of
//   the chunk that would pass it;
// - the data and the framing together take at most the body's limit
//   (`max_data`, or the one bound_body gives) and FRAMING_ROOM bytes more,
//   refused at the framing byte that would pass them while the data is
//   within the limit.
// So a sender of chunks with extensions of a bounded size (a signature on
// each) is read however many chunks it sends, as long as its body, data and
// framing, fits the body limit; one whose lines carry next to no data is
// refused once its body passes the limit and the room (at once when a line
// passes 16 KiB). The room beyond the limit is what a chunked body of the
// limit's data needs (any chunked body has framing: a body of exactly the
// limit would else be refused, where the same data with a Content-Length
// is read), and what lets many short chunks through under a small limit;
// under a large limit it is next to nothing. A reader whose caller bounds
// the data (a client's answer taken whole) is given the limit by
// bound_body, before the body or once some of it came. The trailer block
// takes its own bound, `max_trailer`.
class ChunkedLines {
 public:
  // Where the chunks' data goes: `sink(context, bytes)`.
  using DataSink = void (*)(void* context, std::string_view bytes);

  // The bound a message passed, refused at the byte that passed it.
  enum class Bound {
    none,
    data,     // a chunk that would take the data beyond `max_data`, at its size line
    framing,  // a framing byte that would take the data and framing beyond their bound
  };
  // The longest size line every reader takes, its extensions and CRLF
  // included.
  static constexpr std::size_t LINE_LIMIT = 16 * 1024;
  // What the framing may take beyond the body's limit.
  static constexpr std::uint64_t FRAMING_ROOM = 64 * 1024;

  // The longest size line (with its extensions and CRLF) and trailer block
  // taken, and the most data the chunks may hold in all, which bounds the
  // data and framing together too; `what` ("request" or "answer") names
  // the message in a fault.
  ChunkedLines(std::size_t max_line, std::size_t max_trailer, const char* what = "answer",
               std::uint64_t max_data = UINT64_MAX) noexcept
      : max_line_(max_line),
        max_trailer_(max_trailer),
        what_(what),
        data_room_(max_data),
        max_body_(max_data),
        body_bound_(max_data > UINT64_MAX - FRAMING_ROOM ? UINT64_MAX : max_data + FRAMING_ROOM) {}

  // Bounds the data and framing together by `max_body` (and FRAMING_ROOM)
  // from here on, counting what came before: a body whose framing has
  // taken it past the bound already (it may have ended) is refused at
  // once, as a Bound::framing fault. The data alone stays bounded by
  // `max_data`; where that is none, the caller bounds it (by `max_body`):
  // once the data alone passes `max_body`, no framing is refused for it,
  // so that the data's own refusal is the one named, however the bytes
  // were cut.
  void bound_body(std::uint64_t max_body);
  // The bound of the data and framing, less FRAMING_ROOM (UINT64_MAX: none).
  std::uint64_t max_body() const noexcept { return max_body_; }

  // How many of `bytes` belong to the body: all of them until its end,
  // else through its last CRLF; those before the fault when one is met.
  // The chunks' data among them is appended to `data` when given.
  std::size_t take(std::string_view bytes, std::string* data = nullptr);
  // The same, the data handed to `sink` as it comes.
  std::size_t take(std::string_view bytes, DataSink sink, void* context);
  bool done() const noexcept { return state_ == State::done; }
  const std::string& fault() const noexcept { return fault_; }
  // Which bound the fault is, if it is one.
  Bound exceeded() const noexcept { return exceeded_; }
  // What the size line just read announced and has not come yet: the
  // chunk's data left to arrive (0 outside a chunk's data).
  std::uint64_t data_left() const noexcept { return data_left_; }
  // The trailer fields read so far (names as they came, values without the
  // whitespace around them), taken.
  Headers take_trailers() noexcept { return std::move(trailers_); }

 private:
  enum class State {
    size,                // the size's hexadecimal digits
    after_size,          // whitespace, then ";" or the line's end
    name_start,          // whitespace, then an extension's name
    name,                // the name's token
    after_name,          // whitespace, then "=", ";" or the line's end
    value_start,         // whitespace, then a token or a quoted string
    token_value,         // a token value
    quoted_value,        // inside the quotes
    quoted_pair,         // after a backslash inside the quotes
    after_value,         // whitespace, then ";" or the line's end
    size_line_lf,        // the LF after the size line's CR
    data,                // the chunk's data
    data_cr,             // the CR after the data
    data_lf,             // the LF after it
    trailer_line_start,  // a trailer line's first byte, or the CR ending the body
    trailer_name,        // a trailer field's name, up to its ":"
    trailer_value,       // the field's value, up to the line's CR
    trailer_lf,          // the LF ending a trailer line
    last_lf,             // the LF of the empty line ending the body
    done,
  };

  // One byte of a size line; false at a fault.
  bool size_line_byte(unsigned char c);
  // One byte of the CRLF after a chunk's data; false at a fault.
  bool data_end_byte(unsigned char c);
  // One byte of the trailer; false at a fault.
  bool trailer_byte(unsigned char c);
  // The trailer field whose name has just ended; false when it is refused.
  bool trailer_name_ended();
  // One byte of framing counted; false when it passes the body's bound.
  bool count_framing();
  // The fault of a body that passed its bound.
  void body_bound_passed();
  void fail(std::string why);

  std::size_t max_line_;
  std::size_t max_trailer_;
  const char* what_;
  std::uint64_t data_room_;  // what the chunks to come may hold
  std::uint64_t max_body_;
  std::uint64_t body_bound_;  // of the data and framing together
  std::uint64_t body_taken_ = 0;  // data and framing so far (the trailer block aside)
  std::uint64_t data_taken_ = 0;  // data so far
  Bound exceeded_ = Bound::none;
  State state_ = State::size;
  std::uint64_t size_ = 0;          // of the chunk whose size line is read
  bool any_digit_ = false;
  bool trailing_space_ = false;     // whitespace after an extension's value
  std::uint64_t data_left_ = 0;     // of the chunk being skipped
  std::size_t line_length_ = 0;     // of the size line in progress
  std::size_t trailer_length_ = 0;  // of the whole trailer block
  std::size_t trailer_lines_ = 0;   // trailer fields ended so far
  std::string field_name_;          // of the trailer line being read
  std::string field_value_;
  Headers trailers_;
  std::string fault_;
};

}  // namespace tarn_agents::net::detail
