#include "examples/common/card_polling.hpp"

#include "tarn_agents/platform/net/client.hpp"

#include <exception>
#include <thread>

namespace a2a = tarn_agents::a2a;
namespace net = tarn_agents::net;

namespace tarn_agents::examples {

std::optional<a2a::AgentCard> wait_for_agent_card(const std::string& base_url, std::chrono::milliseconds timeout,
                                                  std::chrono::milliseconds interval) {
  auto address = base_url;
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += a2a::AGENT_CARD_WELL_KNOWN_PATH;
  net::ClientOptions options;
  options.timeout = std::chrono::seconds(2);
  options.trust_env = false;
  net::BlockingClient client(options);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    try {
      auto response = client.get(address);
      if (response.is_success()) return a2a::AgentCard::from_json(response.json());
    } catch (const std::exception&) {
      // Not up yet (refused), or not serving a card yet: try again.
    }
    if (std::chrono::steady_clock::now() + interval > deadline) return std::nullopt;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace tarn_agents::examples
