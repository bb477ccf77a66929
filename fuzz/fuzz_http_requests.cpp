// The server's reader of requests: whatever the bytes and however they are
// cut, it comes to the same request (start line, header fields, body,
// trailer fields, and the bytes it leaves for a next request) or the same
// refusal, never anything else, and never takes more than its limits.
//
// Input: the first byte picks the cuts; the rest is what the client sent.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/net/server/detail/request_parser.hpp"

#include <boost/asio/buffer.hpp>

#include <string>
#include <string_view>

namespace net = tarn_agents::net;
namespace detail = tarn_agents::net::detail;

namespace {

net::ServerOptions small_limits() {
  net::ServerOptions options;
  options.header_limit = 512;  // small, so that inputs reach them
  options.body_limit = 256;
  return options;
}

// What reading `bytes` in pieces of the sizes `seed` picks (all at once
// for 0) came to.
std::string outcome(std::string_view bytes, std::uint8_t seed) {
  const net::ServerOptions options = small_limits();
  detail::RequestParser parser(options);
  boost::beast::flat_buffer buffer;
  std::size_t step = seed == 0 ? bytes.size() : 1 + seed % 7;
  std::string refusal;
  for (;;) {
    // What the buffer holds is taken until it takes no more, as the server
    // takes it after each read.
    for (;;) {
      const std::size_t before = buffer.size();
      const bool head_before = parser.head_done();
      if (const auto ec = parser.take(buffer)) refusal = ec.message();
      if (!parser.fault().empty()) refusal = std::to_string(parser.fault_status()) + " " + parser.fault();
      if (!refusal.empty() || parser.done()) break;
      if (buffer.size() == before && parser.head_done() == head_before) break;
    }
    if (!refusal.empty() || parser.done() || bytes.empty()) break;
    const std::size_t n = std::min(step, bytes.size());
    boost::asio::buffer_copy(buffer.prepare(n), boost::asio::buffer(bytes.data(), n));
    buffer.commit(n);
    bytes.remove_prefix(n);
    if (seed != 0) step = 1 + (step * 5 + seed) % 11;
  }
  if (!refusal.empty()) return "refused: " + refusal;
  if (!parser.done()) return "unfinished";
  if (parser.body().size() > options.body_limit) fuzz::broken("a body beyond the limit was taken");
  std::string out = parser.method() + " " + parser.target() + (parser.head().persistent() ? " kept" : " closed") + "\n";
  for (const auto& [name, value] : parser.fields()) out += name + ": " + value + "\n";
  out += "\n" + parser.body().take() + "\n";
  for (const auto& [name, value] : parser.take_trailers()) out += name + ": " + value + "\n";
  // What is left for a next request, whether it came with this one or after.
  return out + "left " + std::to_string(buffer.size() + bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string whole = outcome(bytes, 0);
  const std::string cut = outcome(bytes, seed | 1);
  if (whole != cut) fuzz::broken("the request reads differently when cut", whole + "\n---\n" + cut);
  return 0;
}
