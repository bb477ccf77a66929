#include "tarn_agents/platform/net/detail/message_head.hpp"

#include "tarn_agents/platform/net/detail/http_chars.hpp"
#include "tarn_agents/platform/net/headers.hpp"

#include <cstdio>

namespace tarn_agents::net::detail {

namespace {

// What a reason quotes of the message: printable ASCII, cut short.
std::string quoted(std::string_view text) {
  constexpr std::size_t LONGEST = 64;
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size() && at < LONGEST; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (text.size() > LONGEST) out += "...";
  return out + "\"";
}

// Walks one field value's list (RFC 9110 5.6.1: elements apart by commas
// and optional whitespace, empty elements ignored).
class ListReader {
 public:
  explicit ListReader(std::string_view text) : text_(text) {}

  // Past whitespace and empty elements: false at the end of the list.
  bool next_element() {
    for (;;) {
      skip_space();
      if (at_ == text_.size()) return false;
      if (text_[at_] != ',') return true;
      ++at_;
    }
  }
  // After an element: whitespace, then a comma or the end. False when
  // something else follows.
  bool element_ended() {
    skip_space();
    if (at_ == text_.size()) return true;
    if (text_[at_] != ',') return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (at_ < text_.size() && is_space(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool take(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A token; empty when none is here.
  std::string_view token() {
    const std::size_t begin = at_;
    while (at_ < text_.size() && is_tchar(static_cast<unsigned char>(text_[at_]))) ++at_;
    return text_.substr(begin, at_ - begin);
  }
  // A quoted string (RFC 9110 5.6.4); false when none is here, whole.
  bool quoted_string() {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c == '\\') {
        if (at_ == text_.size() || is_control(static_cast<unsigned char>(text_[at_]))) return false;
        ++at_;
      } else if (is_control(c)) {
        return false;
      }
    }
    return false;
  }
  std::size_t at() const noexcept { return at_; }
  std::string_view since(std::size_t begin) const { return text_.substr(begin, at_ - begin); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The fields that frame a body and keep a connection, gathered over the
// head's field lines in order, then judged together.
class FramingFields {
 public:
  explicit FramingFields(const char* what) : what_(what) {}

  // One field line's name and (trimmed, unfolded) value; the fault of a
  // Connection list, which is judged at once.
  std::optional<HeadFault> add(std::string_view name, std::string_view value, MessageHead& head) {
    if (iequals(name, "Transfer-Encoding")) {
      head.has_transfer_encoding = true;
      add_codings(value);
    } else if (iequals(name, "Content-Length")) {
      add_length(value);
    } else if (iequals(name, "Connection")) {
      if (!add_options(value, head))
        return HeadFault{400, std::string("the ") + what_ + "'s Connection field is not a list of option names"};
    }
    return std::nullopt;
  }

  // `no_body`: the answer has none whatever its fields say (RFC 9112 6.3),
  // so a coding is not refused for being one the client does not decode.
  std::optional<HeadFault> decide(bool request, bool no_body, MessageHead& head) const {
    const std::string the = std::string("the ") + what_;
    if (head.has_transfer_encoding && lengths_ > 0)
      return HeadFault{400, the + " has both Transfer-Encoding and Content-Length"};
    if (head.has_transfer_encoding) {
      if (te_malformed_) return HeadFault{400, the + "'s Transfer-Encoding is not a list of transfer codings"};
      if (te_field_empty_) return HeadFault{400, "a Transfer-Encoding field of the " + std::string(what_) + " names no coding"};
      if (request && !last_chunked_)
        return HeadFault{400, the + "'s Transfer-Encoding ends with " + quoted(last_coding_) +
                                  ", not chunked, so the length of its body cannot be known"};
      if (chunked_ > 1) return HeadFault{400, the + "'s Transfer-Encoding names chunked more than once"};
      if (!other_coding_.empty() && !no_body) {
        if (request)
          return HeadFault{501, the + "'s Transfer-Encoding names " + quoted(other_coding_) +
                                    ", a coding the server does not decode (it decodes chunked alone)"};
        return HeadFault{400, the + "'s Transfer-Encoding names " + quoted(other_coding_) +
                                  ", a coding the client does not decode (it decodes chunked alone)"};
      }
      head.framing = {BodyFraming::Kind::chunked};
    } else if (lengths_ > 0) {
      if (length_malformed_)
        return HeadFault{400, the + "'s Content-Length is not a number of bytes (decimal digits alone)"};
      if (length_too_large_) return HeadFault{413, the + "'s Content-Length does not fit in 64 bits"};
      if (lengths_differ_) return HeadFault{400, the + "'s Content-Length fields differ"};
      head.framing = {BodyFraming::Kind::length, length_};
    } else {
      head.framing = {request ? BodyFraming::Kind::none : BodyFraming::Kind::until_close};
    }
    if (no_body) head.framing = {};
    return std::nullopt;
  }

 private:
  // transfer-coding = token *( OWS ";" OWS token BWS "=" BWS ( token / quoted-string ) )
  void add_codings(std::string_view value) {
    ListReader list(value);
    bool any = false;
    while (list.next_element()) {
      const std::size_t begin = list.at();
      const std::string_view name = list.token();
      bool parameters = false;
      if (name.empty()) {
        te_malformed_ = true;
        return;
      }
      for (;;) {
        list.skip_space();
        if (!list.take(';')) break;
        list.skip_space();
        const bool parameter = !list.token().empty() && (list.skip_space(), list.take('=')) &&
                               (list.skip_space(), list.quoted_string() || !list.token().empty());
        if (!parameter) {
          te_malformed_ = true;
          return;
        }
        parameters = true;
      }
      const std::string_view coding = list.since(begin);
      if (!list.element_ended()) {
        te_malformed_ = true;
        return;
      }
      any = true;
      last_chunked_ = !parameters && iequals(name, "chunked");
      last_coding_ = without_ows(coding);
      if (last_chunked_) {
        ++chunked_;
      } else if (other_coding_.empty()) {
        other_coding_ = last_coding_;
      }
    }
    if (!any) te_field_empty_ = true;
  }

  // Content-Length = 1*DIGIT, also taken as a list of equal values, as
  // some senders repeat it (RFC 9110 8.6); no empty elements.
  void add_length(std::string_view value) {
    ++lengths_;
    ListReader list(value);
    list.skip_space();
    for (;;) {
      const std::string_view digits = list.token();
      if (digits.empty()) {
        length_malformed_ = true;
        return;
      }
      std::uint64_t length = 0;
      for (const char c : digits) {
        if (!is_digit(static_cast<unsigned char>(c))) {
          length_malformed_ = true;
          return;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (length > (UINT64_MAX - digit) / 10) {
          length_too_large_ = true;
          return;
        }
        length = length * 10 + digit;
      }
      if (any_length_ && length != length_) lengths_differ_ = true;
      length_ = length;
      any_length_ = true;
      list.skip_space();
      if (list.at() == value.size()) return;
      if (!list.take(',')) {
        length_malformed_ = true;
        return;
      }
      list.skip_space();
    }
  }

  // Connection = #connection-option, each a token.
  static bool add_options(std::string_view value, MessageHead& head) {
    ListReader list(value);
    while (list.next_element()) {
      const std::string_view option = list.token();
      if (option.empty() || !list.element_ended()) return false;
      if (iequals(option, "close")) head.close = true;
      if (iequals(option, "keep-alive")) head.keep_alive = true;
      if (iequals(option, "upgrade")) head.upgrade = true;
    }
    return true;
  }

  const char* what_;
  bool te_malformed_ = false;
  bool te_field_empty_ = false;
  bool last_chunked_ = false;
  int chunked_ = 0;
  // Copies: a folded value they come from is rebuilt for the next fold.
  std::string last_coding_;
  std::string other_coding_;
  int lengths_ = 0;  // Content-Length fields
  bool any_length_ = false;
  std::uint64_t length_ = 0;
  bool length_malformed_ = false;
  bool length_too_large_ = false;
  bool lengths_differ_ = false;
};

// "HTTP/" DIGIT "." DIGIT at the front of `text`, as 10 * major + minor;
// -1 when it is not there.
int version_at(std::string_view text) {
  if (text.size() < 8 || !text.starts_with("HTTP/") || !is_digit(static_cast<unsigned char>(text[5])) ||
      text[6] != '.' || !is_digit(static_cast<unsigned char>(text[7])))
    return -1;
  return (text[5] - '0') * 10 + (text[7] - '0');
}

// The version a message is read as: HTTP/1.x above 1 as HTTP/1.1, the
// highest minor version spoken here (RFC 9110 2.5); 0 for a major version
// other than 1.
int spoken_version(int number) {
  if (number / 10 != 1) return 0;
  return number == 10 ? 10 : 11;
}

// request-line = method SP request-target SP HTTP-version
std::optional<HeadFault> read_request_line(std::string_view line, MessageHead& head) {
  std::size_t at = 0;
  while (at < line.size() && is_tchar(static_cast<unsigned char>(line[at]))) ++at;
  if (at == 0 || at == line.size() || line[at] != ' ') return HeadFault{400, "the request line's method is not a token"};
  head.method = line.substr(0, at);
  const std::size_t target_begin = ++at;
  while (at < line.size() && line[at] != ' ') {
    const auto c = static_cast<unsigned char>(line[at]);
    if (c >= 0x80) {
      char why[128];
      std::snprintf(why, sizeof why,
                    "the request line's target holds the byte 0x%02X, which a target holds only percent-encoded", c);
      return HeadFault{400, why};
    }
    if (!is_vchar(c)) return HeadFault{400, "the request line's target is malformed"};
    ++at;
  }
  if (at == target_begin || at == line.size()) return HeadFault{400, "the request line's target is malformed"};
  head.target = line.substr(target_begin, at - target_begin);
  const std::string_view version = line.substr(at + 1);
  const int number = version.size() == 8 ? version_at(version) : -1;
  if (number < 0) return HeadFault{400, "the request line's HTTP version is malformed"};
  head.version = spoken_version(number);
  if (head.version == 0)
    return HeadFault{505, "the request's HTTP version, " + std::string(version) +
                              ", is not one the server speaks (HTTP/1.1 and HTTP/1.0)"};
  return std::nullopt;
}

// status-line = HTTP-version SP status-code SP [ reason-phrase ]; the
// space before an empty reason may be missing, as common readers take it
// (a client ignores the reason: RFC 9112 4).
std::optional<HeadFault> read_status_line(std::string_view line, MessageHead& head) {
  const int number = version_at(line);
  if (number < 0 || line.size() < 9 || line[8] != ' ')
    return HeadFault{400, "the status line does not begin with an HTTP version: " + quoted(line)};
  head.version = spoken_version(number);
  if (head.version == 0)
    return HeadFault{400, "the answer's HTTP version, " + std::string(line.substr(0, 8)) +
                              ", is not HTTP/1.1 or HTTP/1.0"};
  const std::string_view rest = line.substr(9);
  if (rest.size() < 3 || !is_digit(static_cast<unsigned char>(rest[0])) ||
      !is_digit(static_cast<unsigned char>(rest[1])) || !is_digit(static_cast<unsigned char>(rest[2])) ||
      (rest.size() > 3 && rest[3] != ' '))
    return HeadFault{400, "the status line's status code is not three digits and a space: " + quoted(line)};
  head.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  // RFC 9110 15: a status code is 100 to 599.
  if (head.status < 100 || head.status > 599)
    return HeadFault{400, "the status line's status code, " + std::string(rest.substr(0, 3)) +
                              ", is not one from 100 to 599"};
  for (const char c : rest.substr(std::min<std::size_t>(rest.size(), 4)))
    if (is_control(static_cast<unsigned char>(c)))
      return HeadFault{400, "the status line's reason phrase holds a control character"};
  return std::nullopt;
}

// field-line = field-name ":" OWS field-value OWS; the name a token, the
// value no control byte but HTAB.
std::optional<HeadFault> read_field_line(std::string_view line, std::string_view& name, std::string_view& value) {
  const std::size_t colon = line.find(':');
  name = line.substr(0, colon);
  std::size_t at = 0;
  while (at < name.size() && is_tchar(static_cast<unsigned char>(name[at]))) ++at;
  if (colon == std::string_view::npos || name.empty() || at != name.size()) {
    if (colon != std::string_view::npos && at > 0 && without_ows(name.substr(at)).empty())
      return HeadFault{400, "a header field's name is followed by whitespace before its colon: " + quoted(name)};
    return HeadFault{400, "a header field's name is malformed"};
  }
  value = without_ows(line.substr(colon + 1));
  for (const char c : value)
    if (is_control(static_cast<unsigned char>(c)))
      return HeadFault{400, "a header field's value holds a character not allowed there"};
  return std::nullopt;
}

std::optional<HeadFault> read_head(std::string_view bytes, bool request, bool head_request, MessageHead& head,
                                   Headers* read_fields) {
  head = MessageHead{};
  const char* what = request ? "request" : "answer";
  const std::size_t start_end = bytes.find("\r\n");
  if (start_end == std::string_view::npos) return HeadFault{400, std::string("the ") + what + "'s head is not whole"};
  const std::string_view start = bytes.substr(0, start_end);
  if (auto fault = request ? read_request_line(start, head) : read_status_line(start, head)) return fault;

  FramingFields fields(what);
  // The field whose value a folded line may go on, and its value unfolded.
  std::string_view name;
  std::string_view value;
  std::string unfolded;
  bool pending = false;
  auto finish = [&]() -> std::optional<HeadFault> {
    if (!pending) return std::nullopt;
    pending = false;
    if (read_fields) read_fields->add(std::string(name), std::string(value));
    return fields.add(name, value, head);
  };
  std::size_t at = start_end + 2;
  for (;;) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) return HeadFault{400, std::string("the ") + what + "'s head is not whole"};
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    if (is_space(static_cast<unsigned char>(line.front()))) {
      if (!pending) return HeadFault{400, "the head's first field line begins with whitespace"};
      if (request) return HeadFault{400, "a header field is folded over several lines (obsolete line folding)"};
      // RFC 9112 5.2: the fold is read as a space.
      const std::string_view more = without_ows(line);
      for (const char c : more)
        if (is_control(static_cast<unsigned char>(c)))
          return HeadFault{400, "a header field's value holds a character not allowed there"};
      if (more.empty()) continue;
      if (value.data() != unfolded.data()) unfolded.assign(value);
      if (!unfolded.empty()) unfolded += ' ';
      unfolded.append(more);
      value = unfolded;
      continue;
    }
    if (auto fault = finish()) return fault;
    if (auto fault = read_field_line(line, name, value)) return fault;
    pending = true;
  }
  if (auto fault = finish()) return fault;
  const bool no_body = !request && (head_request || (head.status >= 100 && head.status < 200) ||
                                    head.status == 204 || head.status == 304);
  return fields.decide(request, no_body, head);
}

}  // namespace

BodyFraming BodyFraming::normalized() const noexcept {
  if (kind == Kind::length && length == 0) return {};
  return *this;
}

std::string describe(const BodyFraming& framing) {
  switch (framing.kind) {
    case BodyFraming::Kind::none:
      return "no body";
    case BodyFraming::Kind::length:
      return std::to_string(framing.length) + " bytes";
    case BodyFraming::Kind::chunked:
      return "chunked";
    case BodyFraming::Kind::until_close:
      return "until the connection closes";
  }
  return {};
}

bool MessageHead::persistent() const noexcept {
  if (close || framing.kind == BodyFraming::Kind::until_close) return false;
  if (version < 11) return keep_alive && !has_transfer_encoding;
  return true;
}

std::optional<HeadFault> read_request_head(std::string_view bytes, MessageHead& head, Headers* fields) {
  return read_head(bytes, true, false, head, fields);
}

std::optional<HeadFault> read_answer_head(std::string_view bytes, bool head_request, MessageHead& head,
                                          Headers* fields) {
  return read_head(bytes, false, head_request, head, fields);
}

}  // namespace tarn_agents::net::detail
