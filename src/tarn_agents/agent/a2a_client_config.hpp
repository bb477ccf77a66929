#pragma once
// Configuration of the A2A client side: where to discover agents, agents the
// application knows by name, and the HTTP options of discovery. Undeclared
// fields are dropped.

#include "tarn_agents/config/httpx_client_options.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

struct A2AClientConfig {
  // Base addresses; each server publishes its card under "/.well-known/agent.json".
  std::optional<std::vector<std::string>> discovery_urls{};
  // Agents known by card name. Belongs to the application: nothing in the
  // library reads or fills it.
  std::map<std::string, a2a::AgentCard> known_agents{};
  std::optional<HttpxClientOptions> httpx_client_options = HttpxClientOptions{};

  static A2AClientConfig from_json(const boost::json::object& fields);
  boost::json::object to_map(const DumpOptions& options = {}) const;
};

}  // namespace tarn_agents
