#include "tarn_agents/platform/net/client/detail/curl_answer_check.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client/detail/curl_protocol.hpp"
#include "tarn_agents/platform/net/detail/http_chars.hpp"

#include <algorithm>

namespace tarn_agents::net::detail {

namespace {

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// "HTTP/2" of a status line beginning "HTTP/2 ": a major version alone, as
// HTTP/2 and later write theirs; empty for any other line.
std::string_view major_version_alone(std::string_view line) {
  constexpr std::string_view http = "HTTP/";
  if (line.size() <= http.size() + 1 || !line.starts_with(http)) return {};
  const char major = line[http.size()];
  if (major < '2' || major > '9' || line[http.size() + 1] != ' ') return {};
  return line.substr(0, http.size() + 1);
}

std::string version_mismatch(std::string_view version) {
  return "the answer's HTTP version, " + std::string(version) +
         ", is not the one its connection speaks (HTTP/1.1): a version mismatch";
}

}  // namespace

CurlAnswerCheck CurlAnswerCheck::for_request(std::string_view method, std::string_view url) noexcept {
  constexpr std::string_view https = "https://";
  return CurlAnswerCheck(method == "HEAD", url.size() >= https.size() && iequals(url.substr(0, https.size()), https));
}

void CurlAnswerCheck::fail(const std::string& why) { throw common::ConnectionError("invalid HTTP answer: " + why); }

void CurlAnswerCheck::start_head() {
  lines_ = HeadLines(false);
  head_.clear();
  fields_ = Headers();
  http2_ = false;
}

CurlAnswerCheck::Line CurlAnswerCheck::header_line(std::string_view line, CURL* easy) {
  if (head_.empty()) {
    http2_ = may_be_http2_ && speaks_http2(easy);
    // Libcurl 7.88 hands over a status line of another major version on an
    // HTTP/1 connection (later releases refuse it themselves).
    if (const std::string_view version = major_version_alone(line); !http2_ && !version.empty())
      fail(version_mismatch(version));
  }
  if (http2_) {
    // Curl's own lines: "HTTP/2 200 ", "name: value", an empty one.
    const bool status_line = head_.empty();
    head_.append(line);
    if (const std::string_view text = without_line_end(line); !text.empty()) {
      const std::size_t colon = text.find(':');
      if (!status_line && colon != std::string_view::npos)
        fields_.add(std::string(text.substr(0, colon)), std::string(without_ows(text.substr(colon + 1))));
      return Line::in_head;
    }
    if (!head_.starts_with("HTTP/2 ")) fail("the HTTP/2 answer's head does not begin with its status");
    const std::string_view code = without_ows(std::string_view(head_).substr(7, 4));
    status_ = code.size() == 3 ? (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0') : 0;
  } else {
    // A line without its LF comes only once the connection closed inside
    // it: libcurl 8.18 on hands over, unchecked, what it held of the head
    // when the transfer ends, where earlier releases keep it. It is left
    // unread, so that the head is cut short alike on every release.
    if (cut_ || !line.ends_with('\n')) {
      cut_ = true;
      return Line::in_head;
    }
    const std::size_t taken = lines_.take(line);
    if (!lines_.fault().empty()) fail(lines_.fault());
    // Curl hands a line over through its LF, and the empty line ending the
    // head is one such line: nothing of a line comes after the head's end.
    if (taken != line.size()) fail("the answer's head goes on after its end");
    head_.append(line);
    if (head_.size() > ANSWER_HEAD_LIMIT)
      fail("the head is longer than the " + std::to_string(ANSWER_HEAD_LIMIT) + " bytes taken");
    if (!lines_.done()) return Line::in_head;
    MessageHead head;
    if (const auto fault = read_answer_head(head_, head_request_, head, &fields_)) fail(fault->why);
    status_ = head.status;
    framing_ = head.framing;
    kept_ = head.persistent();
  }
  if (status_ >= 100 && status_ < 200) {
    start_head();
    return Line::interim_head_ended;
  }
  final_ = true;
  if (http2_) {
    framing_ = {BodyFraming::Kind::until_close};  // HTTP/2 ends it: curl's
    kept_ = true;  // a stream of a connection HTTP/2 manages
  }
  if (framing_.kind == BodyFraming::Kind::chunked) {
    chunks_.emplace(ANSWER_CHUNK_LINE_LIMIT, ANSWER_TRAILER_LIMIT);
    if (body_bound_) chunks_->bound_body(*body_bound_);
  }
  return Line::final_head_ended;
}

void CurlAnswerCheck::bound_body(std::uint64_t max_body) {
  body_bound_ = max_body;
  if (!chunks_ || !chunks_->fault().empty()) return;
  chunks_->bound_body(max_body);
  fail_if_chunk_framing_exceeded(*chunks_);
}

void CurlAnswerCheck::body(std::string_view bytes, std::string& body) {
  switch (framing_.kind) {
    case BodyFraming::Kind::until_close:
      body.append(bytes);
      return;
    case BodyFraming::Kind::none:
      if (!bytes.empty()) fail("bytes follow an answer that has no body");
      return;
    case BodyFraming::Kind::length:
      if (bytes.size() > framing_.length - received_)
        fail("the body runs past the " + std::to_string(framing_.length) + " bytes its Content-Length gives");
      received_ += bytes.size();
      body.append(bytes);
      return;
    case BodyFraming::Kind::chunked: {
      // Curl hands over what it read before finding the body's end in it:
      // bytes after the end in the same read are left over (and the
      // connection they came on is not reused), in a later one curl read
      // past the end.
      if (chunks_->done() && !bytes.empty()) fail("curl reads on past the end of the chunked body");
      const std::size_t taken = chunks_->take(bytes, &body);
      fail_if_chunk_framing_exceeded(*chunks_);
      if (!chunks_->fault().empty()) fail(chunks_->fault());
      if (taken != bytes.size()) left_over_ = true;
      return;
    }
  }
}

bool CurlAnswerCheck::ended() const noexcept {
  if (!final_) return false;
  switch (framing_.kind) {
    case BodyFraming::Kind::none:
      return true;
    case BodyFraming::Kind::length:
      return received_ == framing_.length;
    case BodyFraming::Kind::chunked:
      return chunks_->done();
    case BodyFraming::Kind::until_close:
      return false;
  }
  return false;
}

void CurlAnswerCheck::end() const {
  // As the client's own reader words an answer cut short.
  if (!final_ || (chunks_ && !chunks_->done()))
    throw common::ConnectionError("transfer closed with outstanding read data remaining");
  if (framing_.kind == BodyFraming::Kind::length && received_ < framing_.length)
    throw common::ConnectionError("transfer closed with " + std::to_string(framing_.length - received_) +
                                  " bytes remaining to read");
}

std::string CurlAnswerCheck::fault_of_refused_line(std::string_view curl_says) const {
  // Libcurl refuses some field lines before handing them over, saying
  // which check failed (every release: a Content-Length without a number
  // at its start; 8.17 on: any but one number or a list of equal ones, or
  // one that is not an earlier Content-Length's number; 8.21 on: a line
  // holding a CR that no LF follows). No callback shows the line. So the
  // head is read as far as curl handed it over, with a line failing the
  // same check in the refused line's place, and the fault is the one the
  // library's own reading finds there. Of a first Content-Length curl says
  // the same for "5, 3" as for "0x5": it is named as no number of bytes,
  // which both are.
  std::string stand_in;
  if (!http2_ && curl_says.starts_with("Carriage return found in header")) {
    stand_in = "X: \r-\r\n";
  } else if (!http2_ && curl_says.starts_with("Invalid Content-Length")) {
    // Curl holds a Content-Length's number for the answer's length whatever
    // the request (a HEAD's answer too, which has no body): a later one
    // that differs from it is refused as one that is no number.
    MessageHead so_far;
    Headers fields;
    read_answer_head(head_ + "\r\n", head_request_, so_far, &fields);
    const bool length_before = std::any_of(fields.begin(), fields.end(),
                                           [](const auto& field) { return iequals(field.first, "Content-Length"); });
    stand_in = length_before ? "Content-Length: 0, 1\r\n" : "Content-Length: -\r\n";
  }
  if (!stand_in.empty()) {
    const std::string head = head_ + stand_in + "\r\n";
    HeadLines lines(false);
    lines.take(head);
    if (!lines.fault().empty()) return lines.fault();
    MessageHead read;
    if (const auto fault = read_answer_head(head, head_request_, read)) return fault->why;
  }
  return "a header field line could not be read";
}

std::string CurlAnswerCheck::fault_of_refused_status_line(std::string_view curl_says) {
  // What libcurl says of a status line it refuses: 7.88 at the line, of a
  // version other than 1.0, 1.1 and 2 ("Unsupported HTTP version (1.2) in
  // response") or a status code under 100 or of four digits; 8 at the
  // line, of an HTTP/1 line other than 1.0 or 1.1, a space and three
  // digits ("Unsupported HTTP/1 subversion", which says no more: HTTP/1.2
  // and two spaces before the code are named alike), or of a major version
  // not the connection's. A status code under 100 libcurl 8.7 refuses at
  // the head's end, before handing that over; 8.8 on hands the head over
  // whole first, and the library's own reading refuses it, naming the code.
  if (curl_says.starts_with("Version mismatch")) {
    const std::size_t at = curl_says.find("to HTTP/");
    const std::string_view version =
        at == std::string_view::npos ? std::string_view("another") : curl_says.substr(at + 3, 6);
    return version_mismatch(version);
  }
  constexpr std::string_view unsupported = "Unsupported HTTP version (";
  if (curl_says.starts_with(unsupported) && curl_says.size() >= unsupported.size() + 3 &&
      curl_says[unsupported.size() + 1] == '.') {
    const std::string_view major = curl_says.substr(unsupported.size(), 1);
    if (major != "1") return version_mismatch("HTTP/" + std::string(major));
    return "the answer's HTTP version, HTTP/" + std::string(curl_says.substr(unsupported.size(), 3)) +
           ", is not one this transfer reads (HTTP/1.1 or HTTP/1.0)";
  }
  if (curl_says.starts_with("Unsupported HTTP/1 subversion"))
    return "the status line is not one this transfer reads: HTTP/1.1 or HTTP/1.0, a space, a three-digit status code";
  // As the library's own reading words it, less the code, which curl
  // does not say.
  if (curl_says.starts_with("Unsupported response code"))
    return "the status line's status code is not one from 100 to 599";
  return "the answer does not begin with an HTTP/1.x status line";
}

std::exception_ptr CurlAnswerCheck::failure(CURLcode result, std::string_view curl_says) const {
  std::string why;
  switch (result) {
    case CURLE_PARTIAL_FILE:
      // The connection closed before the answer was whole: inside its head
      // (curl counts a length from a head it never finished), or inside
      // its body.
      try {
        end();
      } catch (...) {
        return std::current_exception();
      }
      return nullptr;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Curl refused a line of the head before handing it over (or, libcurl
      // 8.7, a status code under 100 at the head's end).
      if (curl_says.starts_with("Unsupported response code")) {
        why = fault_of_refused_status_line(curl_says);
        break;
      }
      if (final_) return nullptr;
      why = head_.empty() ? fault_of_refused_status_line(curl_says) : fault_of_refused_line(curl_says);
      break;
    case CURLE_BAD_FUNCTION_ARGUMENT:
      // Curl's store of header fields refuses a line it cannot store before
      // the line is handed over: a first field line beginning with
      // whitespace, which no earlier field can take.
      if (final_ || head_.empty()) return nullptr;
      why = head_.find('\n') + 1 == head_.size() ? "the head's first field line begins with whitespace"
                                                 : "a header field line could not be read";
      break;
    default:
      return nullptr;
  }
  try {
    fail(why);
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace tarn_agents::net::detail
