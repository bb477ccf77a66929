#pragma once
// How Beast's parser frames the body of the head it has just read, to be
// checked against the framing message_head.hpp decided: a parser that reads
// a head another way than the decision is never let read the body.

#include "tarn_agents/platform/net/detail/message_head.hpp"

#include <boost/beast/http/basic_parser.hpp>

#include <optional>
#include <string>

namespace tarn_agents::net::detail {

// Call right after the head was handed over, before any of the body.
template <bool isRequest>
BodyFraming parsed_framing(const boost::beast::http::basic_parser<isRequest>& parser) {
  if (parser.is_done()) return {};
  if (parser.chunked()) return {BodyFraming::Kind::chunked};
  if (const auto length = parser.content_length()) return {BodyFraming::Kind::length, *length};
  return {BodyFraming::Kind::until_close};
}

// Why the parser's framing differs from the decided one; nothing when they
// agree. `what`: "request" or "answer".
template <bool isRequest>
std::optional<std::string> framing_disagreement(const boost::beast::http::basic_parser<isRequest>& parser,
                                                const BodyFraming& decided, const char* what) {
  const BodyFraming parsed = parsed_framing(parser);
  if (parsed.normalized() == decided.normalized()) return std::nullopt;
  return std::string("the ") + what + "'s head is read two ways: its body is " + describe(decided) +
         " by one reading and " + describe(parsed) + " by another";
}

}  // namespace tarn_agents::net::detail
