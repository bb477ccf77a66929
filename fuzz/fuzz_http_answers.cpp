// The HTTP client's reader of answers: whatever the bytes and however they
// are cut, it comes to the same answer (status, header fields, body, and
// whether the connection may carry another request) or the same refusal
// (a ConnectionError), never anything else.
//
// Input: the first byte picks the cuts, the second whether the request was
// a HEAD, the rest is what the connection carried before it ended.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client/detail/answer_reader.hpp"

#include <string>
#include <string_view>

namespace common = tarn_agents::common;
namespace detail = tarn_agents::net::detail;

namespace {

constexpr std::size_t MAX_BODY = 1024;  // small, so that inputs reach it

// What reading `bytes` in pieces of the sizes `seed` picks (all at once
// for 0) came to.
std::string outcome(std::string_view bytes, bool head_request, std::uint8_t seed) {
  detail::AnswerReader reader(head_request, MAX_BODY);
  std::string body;
  try {
    std::size_t step = seed == 0 ? bytes.size() : 1 + seed % 7;
    while (!bytes.empty() && !reader.done()) {
      const std::size_t n = std::min(step, bytes.size());
      reader.read(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (reader.head_done() && reader.has_body()) body += reader.take_body();
      if (seed != 0) step = 1 + (step * 5 + seed) % 11;
    }
    // Bytes after the answer spoil the connection however they came.
    if (reader.done() && !bytes.empty()) reader.read(bytes);
    if (!reader.done()) reader.read_end();
    if (reader.has_body()) body += reader.take_body();
  } catch (const common::ConnectionError& e) {
    return std::string("refused: ") + e.what();
  }
  if (!reader.done()) fuzz::broken("an answer ended without being read whole or refused");
  if (body.size() > MAX_BODY) fuzz::broken("a body beyond the limit was taken");
  std::string out = std::to_string(reader.status()) + (reader.connection_reusable() ? " kept" : " closed") + "\n";
  for (const auto& [name, value] : reader.take_headers()) out += name + ": " + value + "\n";
  return out + "\n" + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t seed = data[0];
  const bool head_request = data[1] & 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string whole = outcome(bytes, head_request, 0);
  const std::string cut = outcome(bytes, head_request, seed | 1);
  if (whole != cut) fuzz::broken("the answer reads differently when cut", whole + "\n---\n" + cut);
  return 0;
}
