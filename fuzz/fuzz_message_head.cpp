// The framing decided from a message's head (message_head.hpp) against
// Beast's parser reading the same head, as a second opinion: where both
// take the head, both frame its body the same way (none, a length,
// chunked, until close). Where ours refuses a head Beast takes, ours is the
// stricter reader and nothing is wrong. Where ours takes a head Beast
// refuses (Beast's rules differ between its releases), ours decides, as
// the library reads heads with it alone; such heads are counted, and the
// first one of each Beast error printed, since each is a spot where the
// two differ.
//
// Input: the first byte picks a request (bit 0 clear) or an answer, and for
// an answer whether the request was HEAD (bit 1); the rest is the head,
// taken only when its lines read whole, as the readers take them.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/net/detail/message_head.hpp"
#include "tarn_agents/platform/net/detail/message_lines.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace http = boost::beast::http;
namespace detail = tarn_agents::net::detail;

namespace {

struct Counts {
  unsigned long both = 0, ours_only = 0, beast_only = 0, neither = 0;
};
Counts counts;
std::set<std::string> printed;  // Beast's errors already shown with a head

void print_counts() {
  std::fprintf(stderr, "heads taken by both: %lu, by ours alone: %lu, by Beast alone: %lu, by neither: %lu\n",
               counts.both, counts.ours_only, counts.beast_only, counts.neither);
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else if (c == '\\') out += "\\\\";
    else if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// How Beast's parser frames the body of the head it has just read.
template <bool isRequest>
detail::BodyFraming parsed_framing(const http::basic_parser<isRequest>& parser) {
  using Kind = detail::BodyFraming::Kind;
  if (parser.is_done()) return {};
  if (parser.chunked()) return {Kind::chunked};
  if (const auto length = parser.content_length()) return {Kind::length, *length};
  return {Kind::until_close};
}

// Beast's reading of `head`: its framing, or its error.
template <bool isRequest>
void check(std::string_view head, bool head_request, const std::optional<detail::HeadFault>& fault,
           const detail::MessageHead& decided) {
  http::parser<isRequest, http::empty_body> parser;
  parser.eager(true);
  parser.header_limit(UINT32_MAX);
  // A limit would refuse a length ours takes; the framing is what is compared.
  parser.body_limit(boost::none);
  if constexpr (!isRequest) parser.skip(head_request);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  const bool beast_takes = !ec && parser.is_header_done();
  if (!beast_takes && !ec) ec = http::error::need_more;  // a whole head that Beast reads as unfinished

  if (fault) {
    ++(beast_takes ? counts.beast_only : counts.neither);
    return;
  }
  if (!beast_takes) {
    ++counts.ours_only;
    if (printed.insert(ec.message()).second)
      std::fprintf(stderr, "ours frames the body as %s; Beast refuses the head (%s):\n%s\n",
                   detail::describe(decided.framing).c_str(), ec.message().c_str(), escaped(head).c_str());
    return;
  }
  ++counts.both;
  const detail::BodyFraming parsed = parsed_framing(parser);
  if (parsed.normalized() != decided.framing.normalized())
    fuzz::broken(("the head is read two ways: its body is " + detail::describe(decided.framing) + " by ours and " +
                  detail::describe(parsed) + " by Beast's")
                     .c_str(),
                 escaped(head));
}

// What holds of any head ours takes, whatever Beast says.
void check_decision(std::string_view head, bool request, bool no_body, const detail::MessageHead& decided) {
  using Kind = detail::BodyFraming::Kind;
  if (decided.version != 10 && decided.version != 11) fuzz::broken("a head of another version was taken", escaped(head));
  // A request says how long its body is or has none: it cannot end it by closing.
  if (request && decided.framing.kind == Kind::until_close)
    fuzz::broken("a request's body was framed until the connection closes", escaped(head));
  if (no_body && decided.framing.kind != Kind::none)
    fuzz::broken("an answer that has no body was given one", escaped(head));
  if (decided.framing.kind == Kind::chunked && !decided.has_transfer_encoding)
    fuzz::broken("a body without Transfer-Encoding was framed chunked", escaped(head));
  // The views point into the head.
  const auto inside = [&](std::string_view part) {
    return part.empty() || (part.data() >= head.data() && part.data() + part.size() <= head.data() + head.size());
  };
  if (!inside(decided.method) || !inside(decided.target)) fuzz::broken("a view points outside the head", escaped(head));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(print_counts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool request = !(data[0] & 1);
  const bool head_request = !request && (data[0] & 2);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // Only heads whose lines read whole reach the decision, as in the readers.
  detail::HeadLines lines(request);
  const std::size_t taken = lines.take(bytes);
  if (!lines.done()) return 0;
  const std::string_view head = bytes.substr(0, taken);

  detail::MessageHead decided;
  const auto fault = request ? detail::read_request_head(head, decided)
                             : detail::read_answer_head(head, head_request, decided);
  if (fault) {
    if (fault->why.empty()) fuzz::broken("a head was refused without a reason", escaped(head));
    if (fault->status < 400 || fault->status > 599) fuzz::broken("a head was refused with a status that is no error");
  } else {
    const bool no_body = !request && (head_request || (decided.status >= 100 && decided.status < 200) ||
                                      decided.status == 204 || decided.status == 304);
    check_decision(head, request, no_body, decided);
  }
  if (request)
    check<true>(head, false, fault, decided);
  else
    check<false>(head, head_request, fault, decided);
  return 0;
}
