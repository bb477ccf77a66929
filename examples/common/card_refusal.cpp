#include "examples/common/card_refusal.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <chrono>
#include <exception>

namespace a2a = tarn_agents::a2a;
namespace net = tarn_agents::net;

namespace tarn_agents::examples {

std::string agent_card_address(const std::string& base_url) { return a2a::agent_card_url(base_url); }

std::optional<std::string> agent_card_refusal(const std::string& base_url) {
  net::ClientOptions options;
  options.timeout = std::chrono::seconds(5);
  options.trust_env = false;
  net::Response response;
  try {
    response = net::BlockingClient(options).get(agent_card_address(base_url));
  } catch (const std::exception&) {
    return std::nullopt;  // nothing answers there
  }
  if (!response.is_success()) return std::nullopt;
  try {
    a2a::AgentCard::from_json(response.json());
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::string missing_card_text(const std::string& base_url, const std::string& not_found) {
  if (auto refusal = agent_card_refusal(base_url)) {
    return "An agent card was found at " + agent_card_address(base_url) + " but refused: " + *refusal;
  }
  return not_found;
}

}  // namespace tarn_agents::examples
