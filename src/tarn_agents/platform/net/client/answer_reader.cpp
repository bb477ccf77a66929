#include "tarn_agents/platform/net/client/detail/answer_reader.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client/detail/answer_limits.hpp"
#include "tarn_agents/platform/net/detail/parsed_framing.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace tarn_agents::net::detail {

namespace http = boost::beast::http;


AnswerReader::AnswerReader(bool head_request, std::optional<std::size_t> max_body)
    : head_request_(head_request), max_body_(max_body) {
  new_answer();
}

void AnswerReader::new_answer() {
  parser_.emplace();
  parser_->eager(true);
  parser_->header_limit(ANSWER_HEAD_LIMIT);
  if (max_body_) {
    parser_->body_limit(*max_body_);
  } else {
    parser_->body_limit(boost::none);  // the client bounds what it takes whole
  }
  if (head_request_) parser_->skip(true);
  head_lines_ = HeadLines(false);
  chunked_lines_.reset();
}

void AnswerReader::read(std::string_view bytes) {
  if (!bytes.empty()) received_any_ = true;
  while (!bytes.empty() && !done()) {
    const std::size_t taken = check(bytes);
    if (taken == 0) fail("the answer's framing could not be followed");  // never loops
    const std::string_view checked = bytes.substr(0, taken);
    bytes.remove_prefix(taken);
    // A head goes to the parser whole, so that it reads it once, the same
    // however it was cut (given part of a start line, it would judge it).
    const bool parse_now = parser_->is_header_done() || head_lines_.done();
    const bool head_whole = !parser_->is_header_done() && head_lines_.done();
    if (checked_.empty() && parse_now) {  // parsed where they arrived, the rest of a line kept
      if (head_whole) read_head(checked);
      checked_.assign(checked.substr(parse(checked)));
    } else {
      checked_.append(checked);
      if (head_whole) read_head(checked_);
      if (parse_now) checked_.erase(0, parse(checked_));
    }
    if (!parse_now && checked_.size() > ANSWER_HEAD_LIMIT)
      fail("the head is longer than the " + std::to_string(ANSWER_HEAD_LIMIT) + " bytes taken");
    note_head();
  }
  if (done() && (!bytes.empty() || !checked_.empty())) extra_ = true;
}

// The bytes before a fault are read first, and the fault named when the
// next byte is checked, so that a limit those bytes pass is named before
// it, as when they come alone: the answer is refused for the same reason
// however it was cut.
std::size_t AnswerReader::check(std::string_view bytes) {
  if (!parser_->is_header_done()) {
    const std::size_t taken = head_lines_.take(bytes);
    if (taken == 0 && !head_lines_.fault().empty()) fail(head_lines_.fault());
    return taken;
  }
  if (!parser_->chunked()) return bytes.size();  // a length, or the connection's end, frames it
  if (!chunked_lines_) chunked_lines_.emplace(ANSWER_CHUNK_LINE_LIMIT, ANSWER_TRAILER_LIMIT);
  const std::size_t taken = chunked_lines_->take(bytes);
  if (taken == 0 && !chunked_lines_->fault().empty()) fail(chunked_lines_->fault());
  return taken;
}

std::size_t AnswerReader::parse(std::string_view checked) {
  if (chunked_lines_) checked.remove_suffix(chunked_lines_->held());
  std::size_t used_all = 0;
  while (used_all < checked.size() && !parser_->is_done()) {
    boost::system::error_code ec;
    const std::size_t used =
        parser_->put(boost::asio::buffer(checked.data() + used_all, checked.size() - used_all), ec);
    used_all += used;
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit)
      throw common::ConnectionError("response body exceeds " + std::to_string(*max_body_) + " bytes");
    if (ec) fail(ec.message());
    if (used == 0) break;
  }
  return used_all;
}

void AnswerReader::read_head(std::string_view head) {
  if (auto fault = read_answer_head(head, head_request_, head_)) fail(fault->why);
  head_.method = {};
  head_.target = {};
}

void AnswerReader::note_head() {
  if (!parser_->is_header_done() || final_head_) return;
  if (auto differs = framing_disagreement(*parser_, head_.framing, "answer")) fail(*differs);
  const int status = parser_->status();
  // No request here asks for an upgrade: what follows a 101 is no answer.
  if (status == 101) fail("the server answered 101 Switching Protocols, though no upgrade was asked for");
  if (status >= 100 && status < 200) {
    new_answer();  // an interim answer, a head alone: the final one follows
  } else {
    final_head_ = true;
  }
}

void AnswerReader::read_end() {
  boost::system::error_code ec;
  if (parser_->is_header_done() && !parser_->is_done()) parser_->put_eof(ec);
  if (done() && !ec) return;
  if (parser_->is_header_done() && !parser_->chunked() && parser_->content_length_remaining()) {
    throw common::ConnectionError("transfer closed with " + std::to_string(*parser_->content_length_remaining()) +
                                  " bytes remaining to read");
  }
  throw common::ConnectionError("transfer closed with outstanding read data remaining");
}

bool AnswerReader::connection_reusable() const noexcept {
  return done() && !extra_ && head_.persistent();
}

void AnswerReader::fail(const std::string& why) const {
  throw common::ConnectionError("invalid HTTP answer: " + why);
}

}  // namespace tarn_agents::net::detail
