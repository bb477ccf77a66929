/*
 * Checks the line structure of an HTTP/1.1 message's head and of its chunked body byte by byte,
 * keeping state between calls so that the bytes may arrive cut anywhere. Each take returns how
 * many bytes it accepted; it stops early after the end, or at the first byte it refuses, with the
 * reason left in fault_. A chunked body cycles through size line, data and closing CRLF until a
 * chunk of size 0 leads to the trailer block and then to done. Data goes to the caller's sink,
 * while trailer fields are gathered here. After a fault, further calls take nothing.
 */
#include "tarn_agents/platform/net/detail/message_lines.hpp"

#include "tarn_agents/platform/net/detail/http_chars.hpp"

#include <algorithm>
#include <cstdio>

namespace tarn_agents::net::detail {

namespace {

// snprintf cuts the text at 95 characters, so `where` has to stay short.
std::string control_fault(const char* where, unsigned char c) {
  char text[96];
  std::snprintf(text, sizeof text, "%s holds a control character (0x%02X)", where, c);
  return text;
}

}  // namespace

// A CR may end one piece and its LF begin the next. For a 14-byte start line, its CRLF, an empty
// line and then "abc", the result is 18, and "abc" is left to the caller.
std::size_t HeadLines::take(std::string_view bytes) {
  if (done_ || !fault_.empty()) return 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (after_cr_) {
      if (c != '\n') {
        fault_ = "a line of the head holds a CR that no LF follows";
        return at;
      }
      after_cr_ = false;
      // line_length_ leaves the CR out, so 0 means an empty line. It ends the head only after at
      // least one full line; a caller that tolerates empty lines before the start line has to drop
      // them itself.
      if (line_length_ == 0) {
        if (lines_ == 0) {
          fault_ = "an empty line comes before the start line";
          return at;
        }
        done_ = true;
        return at + 1;
      }
      ++lines_;
      line_length_ = 0;
    } else if (c == '\r') {
      after_cr_ = true;
    } else if (c == '\n') {
      fault_ = "a line of the head ends with a bare LF, not CRLF";
      return at;
    } else {
      // Whitespace that opens a line would continue the field before it; the start line, with
      // lines_ still 0, is exempt from this test.
      if (line_length_ == 0 && lines_ > 0 && refuse_folding_ && is_space(static_cast<unsigned char>(c))) {
        fault_ = "a header field is folded over several lines (obsolete line folding)";
        return at;
      }
      ++line_length_;
    }
  }
  return bytes.size();
}

// The string itself travels as the sink's context. With a null `data` no sink is called, so the
// body is checked and counted but its data dropped.
std::size_t ChunkedLines::take(std::string_view bytes, std::string* data) {
  return take(
      bytes, [](void* text, std::string_view piece) { static_cast<std::string*>(text)->append(piece); }, data);
}

std::size_t ChunkedLines::take(std::string_view bytes, DataSink sink, void* context) {
  if (!fault_.empty()) return 0;
  std::size_t at = 0;
  while (at < bytes.size() && state_ != State::done) {
    if (state_ == State::data) {
      // With 10 bytes of the chunk left and 4 in this piece, 4 are passed on and 6 stay owed. The
      // minimum never exceeds bytes.size(), so the cast loses nothing.
      const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, bytes.size() - at));
      if (context) sink(context, bytes.substr(at, skipped));
      at += skipped;
      data_left_ -= skipped;
      // Data raises both totals without a test here; the body bound is tested at the next framing
      // byte.
      body_taken_ += skipped;
      data_taken_ += skipped;
      if (data_left_ == 0) state_ = State::data_cr;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[at]);
    bool taken = true;
    // This relies on the order of State's enumerators: the states that size_line_byte handles must
    // be declared before data.
    if (state_ < State::data) {
      taken = size_line_byte(c);
    } else if (state_ == State::data_cr || state_ == State::data_lf) {
      taken = count_framing() && data_end_byte(c);
    } else {
      taken = trailer_byte(c);
    }
    if (!taken) return at;
    ++at;
  }
  return at;
}

// A non-empty fault_ is what stops take, so `why` must not be empty. The limits on a size line and
// on the trailer block only call this, while the body's bounds set exceeded_ first.
void ChunkedLines::fail(std::string why) { fault_ = std::move(why); }

bool ChunkedLines::data_end_byte(unsigned char c) {
  if (state_ == State::data_cr) {
    if (c == '\r') {
      state_ = State::data_lf;
      return true;
    }
    fail(c == '\n' ? "a chunk's data ends with a bare LF, not CRLF" : "a chunk's data is not followed by CRLF");
    return false;
  }
  if (c == '\n') {
    state_ = State::size;
    return true;
  }
  fail("a chunk's data is not followed by CRLF");
  return false;
}

// May be called with part of the body already taken: a total past the new bound then fails at
// once, unless the data alone is already over max_body.
void ChunkedLines::bound_body(std::uint64_t max_body) {
  max_body_ = max_body;
  // Saturates, since a sum that wrapped round would give a tiny bound.
  body_bound_ = max_body > UINT64_MAX - FRAMING_ROOM ? UINT64_MAX : max_body + FRAMING_ROOM;
  if (fault_.empty() && data_taken_ <= max_body_ && body_taken_ > body_bound_) body_bound_passed();
}

void ChunkedLines::body_bound_passed() {
  exceeded_ = Bound::framing;
  fail(std::string("the ") + what_ + "'s chunked body, data and framing together, is longer than the " +
       std::to_string(max_body_) + " bytes taken and " + std::to_string(FRAMING_ROOM) +
       " more for its framing (chunk lines, the CRLF after each chunk's data)");
}

// Tests before counting, so body_taken_ may reach body_bound_ exactly and the next framing byte
// fails. Trailer bytes do not pass through here; they have a limit of their own.
bool ChunkedLines::count_framing() {
  if (body_taken_ >= body_bound_ && data_taken_ <= max_body_) {
    body_bound_passed();
    return false;
  }
  ++body_taken_;
  return true;
}

bool ChunkedLines::size_line_byte(unsigned char c) {
  if (++line_length_ > max_line_) {
    fail("a chunk's size line, its extensions included, is longer than the " + std::to_string(max_line_) +
         " bytes taken");
    return false;
  }
  if (!count_framing()) return false;
  if (state_ == State::size_line_lf) {
    if (c != '\n') {
      fail("a chunk line holds a CR that no LF follows");
      return false;
    }
    line_length_ = 0;
    // The announced size is judged before any of the chunk's data is read, and the test keeps the
    // subtraction below from wrapping. With room for 10, a chunk of 6 leaves 4, and a following
    // chunk of 5 is refused at this LF.
    if (size_ > data_room_) {
      exceeded_ = Bound::data;
      fail("a chunk takes the " + std::string(what_) + "'s body beyond the bytes taken");
      return false;
    }
    data_room_ -= size_;
    // Any spelling of zero, "000" too, ends the chunks. Through the data state, the empty last
    // line would be read as a chunk's closing CRLF and another size line awaited.
    if (size_ == 0) {
      state_ = State::trailer_line_start;
    } else {
      data_left_ = size_;
      state_ = State::data;
    }
    size_ = 0;
    any_digit_ = false;
    return true;
  }
  if (c == '\n') {
    fail("a chunk line ends with a bare LF, not CRLF");
    return false;
  }
  if (c == '\r') {
    // A line may end only after a digit, a name or a complete value: "5;a" passes, "5;a=" does
    // not.
    switch (state_) {
      case State::size:
        if (!any_digit_) {
          fail("a chunk line does not begin with a hexadecimal size");
          return false;
        }
        break;
      case State::name:
      case State::token_value:
        break;
      case State::after_value:
        // A closing quote and whitespace after a value both lead to after_value; only this flag
        // tells them apart.
        if (!trailing_space_) break;
        fail("a chunk extension is followed by whitespace at the line's end");
        return false;
      case State::after_size:
        fail("a chunk's size is followed by whitespace at the line's end");
        return false;
      case State::after_name:
        fail("a chunk extension's name is followed by whitespace at the line's end");
        return false;
      case State::name_start:
        fail("a chunk extension has no name after \";\"");
        return false;
      case State::value_start:
        fail("a chunk extension has no value after \"=\"");
        return false;
      default:  // quoted_value, quoted_pair
        fail("a chunk extension's quoted value is not closed before the line ends");
        return false;
    }
    state_ = State::size_line_lf;
    return true;
  }
  // CR and LF were dealt with above whatever the state, so not even a backslash in a quoted value
  // can carry them in.
  if (is_control(c)) {
    fail(control_fault("a chunk line", c));
    return false;
  }
  const bool space = is_space(c);
  switch (state_) {
    case State::size:
      if (const int digit = hex_value(c); digit >= 0) {
        // Shifting in four more bits would lose the top ones. Sixteen F digits just fit: after
        // fifteen, size_ equals UINT64_MAX >> 4 and passes; a seventeenth is refused.
        if (size_ > (UINT64_MAX >> 4)) {
          fail("a chunk's size does not fit in 64 bits");
          return false;
        }
        size_ = (size_ << 4) | static_cast<std::uint64_t>(digit);
        any_digit_ = true;
        return true;
      }
      if (any_digit_ && space) {
        state_ = State::after_size;
        return true;
      }
      if (any_digit_ && c == ';') {
        state_ = State::name_start;
        return true;
      }
      fail(any_digit_ ? "a chunk's size is not a hexadecimal number" : "a chunk line does not begin with a hexadecimal size");
      return false;
    case State::after_size:
      if (space) return true;
      if (c == ';') {
        state_ = State::name_start;
        return true;
      }
      fail("a chunk's size is followed by something other than an extension");
      return false;
    case State::name_start:
      if (space) return true;
      if (is_tchar(c)) {
        state_ = State::name;
        return true;
      }
      fail("a chunk extension's name is not a token");
      return false;
    case State::name:
    case State::after_name:
      // Once whitespace has followed the name, a token character no longer continues it, so "a b"
      // is refused.
      if (is_tchar(c) && state_ == State::name) return true;
      if (space) {
        state_ = State::after_name;
        return true;
      }
      if (c == ';') {
        state_ = State::name_start;
        return true;
      }
      if (c == '=') {
        state_ = State::value_start;
        return true;
      }
      fail("a chunk extension's name is not a token");
      return false;
    case State::value_start:
      if (space) return true;
      if (c == '"') {
        state_ = State::quoted_value;
        return true;
      }
      if (is_tchar(c)) {
        state_ = State::token_value;
        return true;
      }
      fail("a chunk extension's value is neither a token nor a quoted string");
      return false;
    case State::token_value:
      if (is_tchar(c)) return true;
      if (space) {
        state_ = State::after_value;
        trailing_space_ = true;
        return true;
      }
      if (c == ';') {
        state_ = State::name_start;
        return true;
      }
      fail("a chunk extension's value is neither a token nor a quoted string");
      return false;
    case State::quoted_value:
      if (c == '"') {
        state_ = State::after_value;
        // Clears what an earlier extension may have left: in ;a=b ;c="d" the space after b set the
        // flag, and the line could otherwise not end after the quote.
        trailing_space_ = false;
      } else if (c == '\\') {
        state_ = State::quoted_pair;
      }
      return true;  // HTAB, SP, visible or obs-text: control bytes were refused above
    // The byte after a backslash is passed over, so an escaped quote does not close the value.
    case State::quoted_pair:
      state_ = State::quoted_value;
      return true;
    case State::after_value:
      if (space) {
        trailing_space_ = true;
        return true;
      }
      if (c == ';') {
        state_ = State::name_start;
        return true;
      }
      fail("a chunk extension's value is followed by something other than \";\"");
      return false;
    default:
      return false;
  }
}

bool ChunkedLines::trailer_byte(unsigned char c) {
  // Counts the whole block, line ends and the final empty line included, so a body without trailer
  // fields still uses 2.
  if (++trailer_length_ > max_trailer_) {
    fail("the trailer block is longer than the " + std::to_string(max_trailer_) + " bytes taken");
    return false;
  }
  switch (state_) {
    case State::trailer_line_start:
      if (c == '\r') {
        state_ = State::last_lf;
      } else if (c == '\n') {
        fail("the chunked body's last line ends with a bare LF, not CRLF");
      } else if (is_space(c)) {
        fail(trailer_lines_ > 0 ? "a trailer field is folded over several lines (obsolete line folding)"
                                : "a trailer line begins with whitespace");
      } else if (is_control(c)) {
        fail(control_fault("a trailer line", c));
      } else if (c == ':') {
        fail("a trailer field has no name before its \":\"");
      } else if (is_tchar(c)) {
        state_ = State::trailer_name;
        field_name_.assign(1, static_cast<char>(c));
      } else {
        fail("a trailer field's name is not a token");
      }
      break;
    case State::trailer_name:
      // A field's name runs straight to its ":" (RFC 9112 5.1: no
      // whitespace before it); ending otherwise, the line is no field.
      if (c == ':') {
        // The name is judged at its colon, before any of the value is stored.
        if (!trailer_name_ended()) return false;
        state_ = State::trailer_value;
        field_value_.clear();
      } else if (c == '\r') {
        fail("a trailer line has no \":\" after its name");
      } else if (c == '\n') {
        fail("a trailer line ends with a bare LF, not CRLF");
      } else if (is_control(c)) {
        fail(control_fault("a trailer line", c));
      } else if (is_space(c)) {
        fail("a trailer field's name is followed by whitespace, not its \":\"");
      } else if (!is_tchar(c)) {
        fail("a trailer field's name is not a token");
      } else {
        field_name_ += static_cast<char>(c);
      }
      break;
    case State::trailer_value:
      if (c == '\r') {
        state_ = State::trailer_lf;
      } else if (c == '\n') {
        fail("a trailer line ends with a bare LF, not CRLF");
      } else if (is_control(c)) {
        fail(control_fault("a trailer line", c));
      } else {
        field_value_ += static_cast<char>(c);
      }
      break;
    case State::trailer_lf:
      if (c == '\n') {
        // A field is stored only once its line is whole; its value was gathered raw and is trimmed
        // here.
        trailers_.add(std::move(field_name_), std::string(without_ows(field_value_)));
        field_name_.clear();
        ++trailer_lines_;
        state_ = State::trailer_line_start;
      } else {
        fail("a trailer line holds a CR that no LF follows");
      }
      break;
    case State::last_lf:
      if (c == '\n') {
        // The loop in take ends on this state, leaving any bytes after the body to the caller.
        state_ = State::done;
      } else {
        fail("the chunked body's last line holds a CR that no LF follows");
      }
      break;
    default:
      break;
  }
  return fault_.empty();
}

bool ChunkedLines::trailer_name_ended() {
  // Both fields settle where a body ends, which has to be known before it is read, so they cannot
  // be accepted after it.
  for (const char* framing : {"Content-Length", "Transfer-Encoding"}) {
    if (iequals(field_name_, framing)) {
      fail(std::string("a trailer field of the ") + what_ + " is " + framing + ", which only the head may hold");
      return false;
    }
  }
  return true;
}

}  // namespace tarn_agents::net::detail
