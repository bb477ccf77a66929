#include "tarn_agents/platform/net/client/detail/answer_reader.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client/detail/answer_limits.hpp"

#include <algorithm>

namespace tarn_agents::net::detail {

namespace {

// The room a body with a length is given when it begins to arrive: its
// length, up to this; a larger one grows as it comes, so that a length a
// server announces and never sends holds no memory.
constexpr std::uint64_t LARGEST_RESERVE = 16 * 1024 * 1024;

}  // namespace

AnswerReader::AnswerReader(bool head_request, std::optional<std::size_t> max_body)
    : head_request_(head_request), max_body_(max_body) {}

void AnswerReader::bound_body(std::uint64_t max_body) {
  body_bound_ = max_body;
  if (!chunked_lines_ || !chunked_lines_->fault().empty()) return;
  chunked_lines_->bound_body(max_body);
  fail_if_chunk_framing_exceeded(*chunked_lines_);
}

std::string AnswerReader::take_body() noexcept {
  std::string taken = std::move(body_);
  body_.clear();
  return taken;
}

void AnswerReader::read(std::string_view bytes) {
  if (!bytes.empty()) received_any_ = true;
  while (!bytes.empty() && !done_) {
    if (!final_head_) {
      take_head(bytes);
    } else {
      bytes.remove_prefix(take_body_bytes(bytes));
    }
  }
  if (done_ && !bytes.empty()) extra_ = true;
}

// The bytes before a fault are read first, and the fault named when the
// next byte is checked, so that a limit those bytes pass is named before
// it, as when they come alone: the answer is refused for the same reason
// however it was cut.
void AnswerReader::take_head(std::string_view& bytes) {
  const std::size_t taken = head_lines_.take(bytes);
  if (taken == 0 && !head_lines_.fault().empty()) fail(head_lines_.fault());
  const std::string_view checked = bytes.substr(0, taken);
  bytes.remove_prefix(taken);
  std::string_view head = checked;  // read where it arrived when it came whole
  if (!head_bytes_.empty() || !head_lines_.done()) {
    head_bytes_.append(checked);
    head = head_bytes_;
  }
  if (head.size() > ANSWER_HEAD_LIMIT)
    fail("the head is longer than the " + std::to_string(ANSWER_HEAD_LIMIT) + " bytes taken");
  if (!head_lines_.done()) return;
  read_head(head);
  head_bytes_.clear();
}

void AnswerReader::read_head(std::string_view head) {
  headers_ = Headers();
  if (auto fault = read_answer_head(head, head_request_, head_, &headers_)) fail(fault->why);
  head_.method = {};
  head_.target = {};
  head_lines_ = HeadLines(false);
  // No request here asks for an upgrade: what follows a 101 is no answer.
  if (head_.status == 101) fail("the server answered 101 Switching Protocols, though no upgrade was asked for");
  if (head_.status >= 100 && head_.status < 200) return;  // an interim answer, a head alone: the final one follows
  final_head_ = true;
  switch (head_.framing.kind) {
    case BodyFraming::Kind::none:
      done_ = true;
      break;
    case BodyFraming::Kind::length:
      if (max_body_ && head_.framing.length > *max_body_) too_large();
      length_left_ = head_.framing.length;
      done_ = length_left_ == 0;
      break;
    case BodyFraming::Kind::chunked:
      chunked_lines_.emplace(ANSWER_CHUNK_LINE_LIMIT, ANSWER_TRAILER_LIMIT, "answer",
                             max_body_ ? *max_body_ : UINT64_MAX);
      if (body_bound_) chunked_lines_->bound_body(*body_bound_);
      break;
    case BodyFraming::Kind::until_close:
      break;
  }
}

std::size_t AnswerReader::take_body_bytes(std::string_view bytes) {
  switch (head_.framing.kind) {
    case BodyFraming::Kind::length: {
      const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length_left_, bytes.size()));
      if (body_taken_ == 0) body_.reserve(static_cast<std::size_t>(std::min(length_left_, LARGEST_RESERVE)));
      append_body(bytes.substr(0, taken));
      length_left_ -= taken;
      done_ = length_left_ == 0;
      return taken;
    }
    case BodyFraming::Kind::chunked: {
      const std::size_t taken = chunked_lines_->take(
          bytes, [](void* reader, std::string_view data) { static_cast<AnswerReader*>(reader)->append_body(data); },
          this);
      if (taken == 0 && !chunked_lines_->fault().empty()) {
        if (chunked_lines_->exceeded() == ChunkedLines::Bound::data) too_large();
        fail_if_chunk_framing_exceeded(*chunked_lines_);
        fail(chunked_lines_->fault());
      }
      done_ = chunked_lines_->done();
      return taken;
    }
    default:  // until the connection closes
      if (max_body_ && bytes.size() > *max_body_ - body_taken_) too_large();
      append_body(bytes);
      return bytes.size();
  }
}

void AnswerReader::append_body(std::string_view data) {
  body_.append(data);
  body_taken_ += data.size();
}

void AnswerReader::read_end() {
  if (done_) return;
  if (final_head_ && head_.framing.kind == BodyFraming::Kind::until_close) {
    done_ = true;
    return;
  }
  if (final_head_ && head_.framing.kind == BodyFraming::Kind::length)
    throw common::ConnectionError("transfer closed with " + std::to_string(length_left_) + " bytes remaining to read");
  throw common::ConnectionError("transfer closed with outstanding read data remaining");
}

bool AnswerReader::connection_reusable() const noexcept {
  return done_ && !extra_ && head_.persistent();
}

void AnswerReader::fail(const std::string& why) const {
  throw common::ConnectionError("invalid HTTP answer: " + why);
}

void AnswerReader::too_large() const {
  throw common::ConnectionError("response body exceeds " + std::to_string(*max_body_) + " bytes");
}

}  // namespace tarn_agents::net::detail
