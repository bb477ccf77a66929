#pragma once
// Why a request is not served, with the status and the reason of the
// answer: a head the server will not take (CONNECT, which it does not
// tunnel; a target in a form its method does not take; a Host missing,
// repeated or not a host and port by their grammar, RFC 9112 3.2 and RFC
// 3986 3.2.2-3.2.3, and an absolute-form target's authority checked as
// Host is), what the readers refused (its
// lines, its head, its framing: request_parser.hpp), and the limits.

#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/server/detail/request_parser.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::net::detail {

// Why a request is not served: the status of its answer and the reason the
// answer gives. 503 is the busy answer, made from the admission's reason.
struct Refusal {
  int status = 0;
  std::string why;
};

// The refusal of a request whose head has been read whole; nothing
// when the server takes it.
std::optional<Refusal> refusal_of_head(const RequestParser& parser);

// The refusal of a request that the readers refused (RequestParser::fault).
Refusal refusal_of_fault(const RequestParser& parser);

// The refusal of a request whose read failed with `ec`, saying why;
// nothing when the client went away (or the server is being stopped).
std::optional<Refusal> refusal_of(boost::system::error_code ec, const ServerOptions& options);

}  // namespace tarn_agents::net::detail
