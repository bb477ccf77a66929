#include "tarn_agents/platform/net/server/detail/checked_request_parser.hpp"

#include "tarn_agents/platform/net/detail/parsed_framing.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tarn_agents::net::detail {

namespace http = boost::beast::http;

namespace {

std::size_t header_limit_of(const ServerOptions& options) {
  return std::min<std::size_t>(options.header_limit, UINT32_MAX);
}

}  // namespace

std::size_t read_buffer_limit(const ServerOptions& options) {
  // The parser reads a chunk's closing CRLF with the size line after it.
  return header_limit_of(options) + REQUEST_CHUNK_LINE_LIMIT + 2;
}

CheckedRequestParser::CheckedRequestParser(const ServerOptions& options) : header_limit_(header_limit_of(options)) {
  parser_.eager(true);  // it is handed only what the readers took
  parser_.header_limit(static_cast<std::uint32_t>(header_limit_));
  parser_.body_limit(options.body_limit);
}

std::size_t CheckedRequestParser::check(std::string_view unchecked) {
  if (!parser_.is_header_done()) {
    const std::size_t taken = head_lines_.take(unchecked);
    fault_ = head_lines_.fault();
    return taken;
  }
  if (!parser_.chunked()) return unchecked.size();
  if (!chunked_lines_) chunked_lines_.emplace(REQUEST_CHUNK_LINE_LIMIT, header_limit_);
  const std::size_t taken = chunked_lines_->take(unchecked);
  fault_ = chunked_lines_->fault();
  return taken;
}

void CheckedRequestParser::read_head(std::string_view head) {
  head_read_ = true;
  if (auto fault = read_request_head(head, head_)) {
    fault_ = std::move(fault->why);
    fault_status_ = fault->status;
  }
  head_.method = {};
  head_.target = {};
}

boost::system::error_code CheckedRequestParser::take(boost::beast::flat_buffer& buffer) {
  const bool in_head = !parser_.is_header_done();
  while (!parser_.is_done()) {
    const auto data = buffer.cdata();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    if (checked_ < bytes.size() && fault_.empty()) checked_ += check(bytes.substr(checked_));
    if (!parser_.is_header_done()) {
      // The head goes to the parser once it has ended; one over the limit,
      // ended or not, never does.
      const bool ended = head_lines_.done();
      if (fault_.empty() && (ended ? checked_ > header_limit_ : checked_ >= header_limit_))
        return http::error::header_limit;
      if (!ended) return {};
      if (!head_read_) read_head(bytes.substr(0, checked_));
      if (!fault_.empty()) return {};
    }
    const std::size_t ready = checked_ - (chunked_lines_ ? chunked_lines_->held() : 0);
    if (ready == 0) return {};
    // What the readers took before a fault goes to the parser too, as it
    // would have had the fault come in a later read: the parser's error, if
    // it finds one there, is the same however the bytes were cut.
    boost::system::error_code ec;
    const std::size_t used = parser_.put(boost::asio::buffer(bytes.data(), ready), ec);
    buffer.consume(used);
    checked_ -= used;
    if (ec == http::error::need_more) return {};
    if (ec) return ec;
    if (in_head && parser_.is_header_done()) {
      if (auto differs = framing_disagreement(parser_, head_.framing, "request")) fault_ = std::move(*differs);
      return {};
    }
    if (used == 0) return {};
  }
  return {};
}

}  // namespace tarn_agents::net::detail
