#include "tarn_agents/platform/net/server/detail/request_parser.hpp"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <string_view>

namespace tarn_agents::net::detail {

namespace http = boost::beast::http;

namespace {

std::size_t header_limit_of(const ServerOptions& options) {
  return std::min<std::size_t>(options.header_limit, UINT32_MAX);
}

}  // namespace

std::size_t read_buffer_limit(const ServerOptions& options) {
  // A head is held whole until it is read; a read of what follows it (the
  // body, taken as it arrives) may come with it.
  return header_limit_of(options) + 64 * 1024;
}

RequestParser::RequestParser(const ServerOptions& options)
    : header_limit_(header_limit_of(options)), body_limit_(options.body_limit) {}

Headers RequestParser::take_trailers() noexcept {
  if (!chunked_lines_) return {};
  return chunked_lines_->take_trailers();
}

boost::system::error_code RequestParser::take(boost::beast::flat_buffer& buffer) {
  const auto data = buffer.cdata();
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  if (done_ || !fault_.empty()) return {};
  if (!head_done_) {
    std::size_t used = 0;
    const auto ec = take_head(bytes, used);
    buffer.consume(used);
    return ec;  // the head is judged before any of the body is taken
  }
  const std::size_t used = take_body(bytes);
  buffer.consume(used);
  if (chunked_lines_) {
    switch (chunked_lines_->exceeded()) {
      case ChunkedLines::Bound::data:
        fault_.clear();
        return http::error::body_limit;
      case ChunkedLines::Bound::framing:
        fault_status_ = 413;  // the reason names the body limit and the framing room
        break;
      case ChunkedLines::Bound::none:
        break;
    }
  }
  return {};
}

boost::system::error_code RequestParser::take_head(std::string_view bytes, std::size_t& used) {
  // The line reader sees no byte past the limit, so that a fault beyond it
  // is never named in its place, however the bytes were cut.
  if (head_checked_ < bytes.size() && head_checked_ < header_limit_) {
    head_checked_ += head_lines_.take(bytes.substr(head_checked_, header_limit_ - head_checked_));
    fault_ = head_lines_.fault();
  }
  if (!fault_.empty()) return {};
  if (!head_lines_.done()) {
    if (head_checked_ >= header_limit_) return http::error::header_limit;
    return {};
  }
  if (auto fault = read_request_head(bytes.substr(0, head_checked_), head_, &fields_)) {
    // A Content-Length beyond 64 bits is beyond any body the server takes.
    if (fault->status == 413) return http::error::body_limit;
    fault_ = std::move(fault->why);
    fault_status_ = fault->status;
    return {};
  }
  method_.assign(head_.method);
  target_.assign(head_.target);
  head_.method = {};
  head_.target = {};
  used = head_checked_;
  head_done_ = true;
  switch (head_.framing.kind) {
    case BodyFraming::Kind::length:
      if (head_.framing.length > body_limit_) return http::error::body_limit;
      length_left_ = head_.framing.length;
      body_.expect(length_left_);
      done_ = length_left_ == 0;
      break;
    case BodyFraming::Kind::chunked:
      chunked_lines_.emplace(REQUEST_CHUNK_LINE_LIMIT, header_limit_, "request", body_limit_);
      break;
    default:  // a request's body runs to no connection's end
      done_ = true;
      break;
  }
  return {};
}

std::size_t RequestParser::take_body(std::string_view bytes) {
  if (!chunked_lines_) {
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length_left_, bytes.size()));
    body_.append(bytes.substr(0, taken));
    length_left_ -= taken;
    done_ = length_left_ == 0;
    return taken;
  }
  const std::size_t taken = chunked_lines_->take(
      bytes, [](void* body, std::string_view data) { static_cast<ArrivingBody*>(body)->append(data); }, &body_);
  fault_ = chunked_lines_->fault();
  done_ = chunked_lines_->done();
  return taken;
}

}  // namespace tarn_agents::net::detail
