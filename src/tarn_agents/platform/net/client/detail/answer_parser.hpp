#pragma once
// Reads an HTTP/1.1 answer with Beast's parser straight into what a transfer
// hands over: the status, the fields as a Headers list (names as they came,
// in order) and the body as one string, where Beast's own message would
// keep its fields apart (one allocation each) to be copied out afterwards.
// Trailer fields are not among the fields. AnswerReader feeds it.

#include "tarn_agents/platform/net/headers.hpp"

#include <boost/beast/http/basic_parser.hpp>

#include <string>

namespace tarn_agents::net::detail {

class AnswerParser final : public boost::beast::http::basic_parser<false> {
 public:
  AnswerParser() { headers_.reserve(8); }

  int status() const noexcept { return status_; }
  Headers take_headers() noexcept { return std::move(headers_); }
  // The body received so far, taken (the parser appends what follows).
  std::string take_body() noexcept;
  bool has_body() const noexcept { return !body_.empty(); }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view, int, error_code&) override { status_ = code; }
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const& length, error_code& ec) override;
  std::size_t on_body_impl(string_view data, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code& ec) override {
    return on_body_impl(data, ec);
  }
  void on_finish_impl(error_code&) override {}

  int status_ = 0;
  Headers headers_;
  std::string body_;
};

}  // namespace tarn_agents::net::detail
