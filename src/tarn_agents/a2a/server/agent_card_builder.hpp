#pragma once
// The agent card every example server publishes: its name, description,
// "http://{host}:{port}" (the bind address exactly as given), version
// "1.0.0", text in and out, streaming, its skills and its tags.

#include "tarn_agents/platform/a2a/agent_card.hpp"

#include <string>
#include <vector>

namespace tarn_agents {

struct SkillSpec {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> examples;
  std::vector<std::string> tags;
};

struct CardSpec {
  std::string name;
  std::string description;
  std::vector<SkillSpec> skills;
  std::vector<std::string> tags;
};

a2a::AgentCard make_agent_card(const CardSpec& card_fields, const std::string& host, int port);

}  // namespace tarn_agents
