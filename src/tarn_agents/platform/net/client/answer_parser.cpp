#include "tarn_agents/platform/net/client/detail/answer_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace tarn_agents::net::detail {

std::string AnswerParser::take_body() noexcept {
  std::string taken = std::move(body_);
  body_.clear();
  return taken;
}

void AnswerParser::on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) {
  // After the head, the fields are the trailer's: kept out of the header
  // fields (RFC 9110 6.5.1), which a trailer could otherwise add to.
  if (is_header_done()) return;
  headers_.add(std::string(name), std::string(value));
}

void AnswerParser::on_body_init_impl(boost::optional<std::uint64_t> const& length, error_code& ec) {
  if (!length) return;
  if (*length > body_.max_size()) {
    ec = boost::beast::http::error::buffer_overflow;
    return;
  }
  body_.reserve(static_cast<std::size_t>(*length));
}

std::size_t AnswerParser::on_body_impl(string_view data, error_code& ec) {
  if (data.size() > body_.max_size() - body_.size()) {
    ec = boost::beast::http::error::buffer_overflow;
    return 0;
  }
  body_.append(data.data(), data.size());
  return data.size();
}

}  // namespace tarn_agents::net::detail
