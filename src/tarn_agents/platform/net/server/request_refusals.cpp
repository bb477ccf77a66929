#include "tarn_agents/platform/net/server/detail/request_refusals.hpp"

#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/server/detail/server_core.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

bool has_field(const RequestParser& parser, http::field name) {
  return parser.get().find(name) != parser.get().end();
}

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// The first line of `text`, without its line end.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The value of the field line `line` ("Name: value"), trimmed.
std::string_view field_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : trimmed(line.substr(colon + 1));
}

constexpr std::string_view BOTH_LENGTHS = "the request has both Transfer-Encoding and Content-Length";

// What is wrong with the codings that the Transfer-Encoding field values
// name, in order, when the length of the body cannot be known from them
// (RFC 9112 6.1, 6.3); nothing when they end with chunked, once.
std::optional<std::string> transfer_coding_fault(const std::vector<std::string_view>& values) {
  std::vector<std::string_view> codings;
  for (std::string_view value : values) {
    const std::size_t before = codings.size();
    for (;;) {
      const std::size_t comma = value.find(',');
      if (const std::string_view coding = trimmed(value.substr(0, comma)); !coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    if (codings.size() == before) return "a Transfer-Encoding field of the request names no coding";
  }
  const auto chunked = std::count_if(codings.begin(), codings.end(),
                                     [](std::string_view coding) { return iequals(coding, "chunked"); });
  if (chunked > 1) return "the request's Transfer-Encoding names chunked more than once";
  if (!iequals(codings.back(), "chunked"))
    return "the request's Transfer-Encoding ends with \"" + std::string(codings.back().substr(0, 64)) +
           "\", not chunked, so the length of its body cannot be known";
  return std::nullopt;
}

std::vector<std::string_view> transfer_encoding_values(const RequestParser& parser) {
  std::vector<std::string_view> values;
  for (const auto& field : parser.get())
    if (field.name() == http::field::transfer_encoding) values.push_back(field.value());
  return values;
}

// Why the length of a request's body, its head read, cannot be known (RFC
// 9112 6.3): a Transfer-Encoding that does not end with chunked (once), or
// one beside a Content-Length. Its bytes would otherwise be read as the
// next request.
std::optional<std::string> unknown_length(const RequestParser& parser) {
  if (!has_field(parser, http::field::transfer_encoding)) return std::nullopt;
  if (has_field(parser, http::field::content_length)) return std::string(BOTH_LENGTHS);
  return transfer_coding_fault(transfer_encoding_values(parser));
}

// Whether `c` may stand in a Host field's value: uri-host [ ":" port ]
// (RFC 9110 7.2, RFC 3986 3.2.2), its bytes past ASCII let through as a
// name some clients send unencoded.
bool host_character(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
  return std::string_view("-._~%!$&'()*+,;=:[]").find(static_cast<char>(c)) != std::string_view::npos;
}

// Why the request's Host is refused (RFC 9112 3.2): missing from an
// HTTP/1.1 request whose target names no authority (an absolute-form
// target's authority stands for it), repeated, or not a host. A front end
// that routes on one Host while the application reads another is host
// confusion.
std::optional<std::string> host_fault(const RequestParser& parser) {
  const auto& head = parser.get();
  const auto [first, end] = head.equal_range(http::field::host);
  if (first == end) {
    if (head.version() < 11) return std::nullopt;
    const auto absolute = split_absolute_form(head.target());
    if (absolute && !absolute->first.empty()) return std::nullopt;
    return "the request has no Host field";
  }
  if (std::next(first) != end) return "the request has more than one Host field";
  const std::string_view value = first->value();
  if (value.find_first_of(" \t") != std::string_view::npos) return "the request's Host field holds whitespace";
  if (!std::all_of(value.begin(), value.end(), [](char c) { return host_character(static_cast<unsigned char>(c)); }))
    return "the request's Host field is not a host and port";
  return std::nullopt;
}

// The HTTP version a request line names when it is well formed
// ("HTTP/" DIGIT "." DIGIT) but not one the server speaks; nothing else.
std::optional<std::string> unsupported_version(std::string_view unparsed) {
  const std::string_view line = first_line(unparsed);
  const std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view version = line.substr(space + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (version.size() != 8 || !version.starts_with("HTTP/") || !digit(version[5]) || version[6] != '.' ||
      !digit(version[7]))
    return std::nullopt;
  if (version == "HTTP/1.1" || version == "HTTP/1.0") return std::nullopt;
  return std::string(version);
}

// Why the parser refused a request, for the errors whose reason needs no
// more than their code.
constexpr std::pair<http::error, std::string_view> PARSE_ERROR_REASONS[] = {
    {http::error::multiple_content_length, "the request's Content-Length fields differ"},
    {http::error::bad_chunk,
     "a chunk's size is not a hexadecimal number of at most 64 bits, or its data does not end with CRLF"},
    {http::error::bad_chunk_extension, "a chunk extension is malformed"},
    {http::error::bad_method, "the request line's method is not a token"},
    {http::error::bad_target, "the request line's target is malformed"},
    {http::error::bad_version, "the request line's HTTP version is malformed"},
    {http::error::bad_field, "a header field's name is malformed"},
    {http::error::bad_value, "a header field's value holds a character not allowed there"},
    {http::error::bad_obs_fold, "a header field is folded over several lines"},
    {http::error::bad_line_ending, "a line of the request does not end with CRLF"},
};

Refusal body_too_large(const ServerOptions& options) {
  return Refusal{413, "the request body is larger than the " + std::to_string(options.body_limit) +
                          " bytes the server takes"};
}

// Why the parser refused the field line that begins `unparsed`, a
// Content-Length or Transfer-Encoding of the head.
std::string framing_field_fault(boost::system::error_code ec, const RequestParser& parser,
                                std::string_view unparsed) {
  if (ec == http::error::bad_content_length) {
    if (has_field(parser, http::field::transfer_encoding)) return std::string(BOTH_LENGTHS);
    return "the request's Content-Length is not a number of bytes (decimal digits alone)";
  }
  if (has_field(parser, http::field::content_length)) return std::string(BOTH_LENGTHS);
  std::vector<std::string_view> values = transfer_encoding_values(parser);
  values.push_back(field_value(first_line(unparsed)));
  return transfer_coding_fault(values).value_or("the request's Transfer-Encoding names a coding after chunked");
}

}  // namespace

std::optional<Refusal> refusal_of_head(const RequestParser& parser) {
  if (auto why = unknown_length(parser)) return Refusal{400, std::move(*why)};
  if (auto why = host_fault(parser)) return Refusal{400, std::move(*why)};
  return std::nullopt;
}

std::optional<Refusal> refusal_of(boost::system::error_code ec, const RequestParser& parser, std::string_view unparsed,
                                  const ServerOptions& options) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
    return std::nullopt;
  if (ec == http::error::header_limit)
    return Refusal{431, "the header block is larger than the " + std::to_string(options.header_limit) +
                            " bytes the server takes"};
  if (ec == http::error::body_limit) return body_too_large(options);
  const bool in_head = !parser.is_header_done();
  if (in_head && ec == http::error::bad_version) {
    if (auto version = unsupported_version(unparsed))
      return Refusal{505, "the request's HTTP version, " + *version +
                              ", is not one the server speaks (HTTP/1.1 and HTTP/1.0)"};
  }
  // A Content-Length of digits alone that the parser refuses is over 64
  // bits: larger than any body the server takes.
  if (in_head && ec == http::error::bad_content_length && !has_field(parser, http::field::transfer_encoding)) {
    const std::string_view value = field_value(first_line(unparsed));
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos)
      return body_too_large(options);
  }
  // The parser stops at the field it refuses: the fields before it are there.
  std::string why;
  if (!in_head && (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding)) {
    why = std::string("a trailer field of the request is ") +
          (ec == http::error::bad_content_length ? "Content-Length" : "Transfer-Encoding") +
          ", which only the head may hold";
  } else if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding) {
    why = framing_field_fault(ec, parser, unparsed);
  } else if (ec == http::error::buffer_overflow) {
    why = "the request needs more than the " + std::to_string(read_buffer_limit(options)) +
          " bytes the server holds unparsed";
  } else {
    why = "the request is not HTTP/1.1 the server can read (" + ec.message() + ")";
    for (const auto& [error, reason] : PARSE_ERROR_REASONS)
      if (ec == error) why = reason;
  }
  return Refusal{400, std::move(why)};
}

}  // namespace tarn_agents::net::detail
