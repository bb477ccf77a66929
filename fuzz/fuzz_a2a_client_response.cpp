// The A2A client's readers of a peer's answers (a `message/send` response,
// one streamed response, an agent card): any body is either refused with a
// ValueError (ClientJsonError, or ValidationError naming the field) or read
// into records that write back as valid JSON.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/a2a/client.hpp"

namespace a2a = tarn_agents::a2a;
namespace common = tarn_agents::common;

namespace {

template <class Read>
void read_or_refuse(Read read) {
  try {
    read();
  } catch (const common::ValueError&) {
  }
}

void write_back(const a2a::JsonRpcError& error) { fuzz::written(error.to_json()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  read_or_refuse([&] {
    auto response = a2a::parse_send_response(body);
    fuzz::written(response.id);
    if (response.is_success()) {
      std::visit([](const auto& r) { fuzz::written(r.to_json()); }, response.result());
    } else {
      write_back(response.error());
    }
  });
  read_or_refuse([&] {
    auto response = a2a::parse_stream_response(body);
    if (response.is_success()) {
      fuzz::written(a2a::event_to_json(response.result()));
    } else {
      write_back(response.error());
    }
  });
  boost::system::error_code ec;
  const boost::json::value card = common::parse_json(body, ec);
  if (!ec) read_or_refuse([&] { fuzz::written(a2a::AgentCard::from_json(card).to_json()); });
  return 0;
}
