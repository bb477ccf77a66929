#pragma once
// The agent card: what a remote agent publishes about itself (name, endpoint,
// capabilities, skills). Fields this layer does not model (security schemes,
// signatures, ...) are kept in `extra` so a card survives a round trip.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::a2a {

namespace json = boost::json;

// Where a server publishes its card, below its base address.
inline constexpr std::string_view AGENT_CARD_WELL_KNOWN_PATH = "/.well-known/agent.json";
// The same card under the newer protocol revision's name.
inline constexpr std::string_view AGENT_CARD_WELL_KNOWN_PATH_V03 = "/.well-known/agent-card.json";

// The protocol revision this layer's server speaks and the transport it
// serves, as a card names them (`protocolVersion`, `preferredTransport`):
// a served card that sets neither carries these.
inline constexpr std::string_view PROTOCOL_VERSION = "0.3.0";
inline constexpr std::string_view TRANSPORT_JSONRPC = "JSONRPC";

struct AgentCapabilities {
  std::optional<bool> streaming;
  std::optional<bool> push_notifications;
  std::optional<bool> state_transition_history;
  std::optional<json::array> extensions;

  static AgentCapabilities from_json(const json::value& value, const std::string& path = "capabilities");
  json::object to_json() const;
};

struct AgentProvider {
  std::string organization;
  std::string url;
};

struct AgentSkill {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> examples;
  std::optional<std::vector<std::string>> input_modes;
  std::optional<std::vector<std::string>> output_modes;
  json::object extra;

  static AgentSkill from_json(const json::value& value, const std::string& path = "skill");
  json::object to_json() const;
};

struct AgentCard {
  std::string name;
  std::string description;
  std::string url;  // the JSON-RPC endpoint
  std::string version;
  std::optional<std::string> protocol_version;
  std::optional<std::string> preferred_transport;
  AgentCapabilities capabilities;
  std::vector<std::string> default_input_modes;
  std::vector<std::string> default_output_modes;
  std::vector<AgentSkill> skills;
  std::optional<AgentProvider> provider;
  std::optional<std::string> documentation_url;
  std::optional<std::string> icon_url;
  std::optional<bool> supports_authenticated_extended_card;
  json::object extra;

  static AgentCard from_json(const json::value& value, const std::string& path = "AgentCard");
  json::object to_json() const;
};

}  // namespace tarn_agents::a2a
