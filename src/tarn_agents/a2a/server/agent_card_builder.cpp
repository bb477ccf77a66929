#include "tarn_agents/a2a/server/agent_card_builder.hpp"

namespace tarn_agents {

a2a::AgentCard make_agent_card(const CardSpec& card_fields, const std::string& host, int port) {
  a2a::AgentCard card;
  card.name = card_fields.name;
  card.description = card_fields.description;
  card.url = "http://" + host + ":" + std::to_string(port);
  card.version = "1.0.0";
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  card.capabilities.streaming = true;
  for (const auto& skill : card_fields.skills) {
    a2a::AgentSkill out;
    out.id = skill.id;
    out.name = skill.name;
    out.description = skill.description;
    out.examples = skill.examples;
    out.tags = skill.tags;
    card.skills.push_back(std::move(out));
  }
  boost::json::array tags;
  for (const auto& tag : card_fields.tags) tags.emplace_back(tag);
  card.extra["tags"] = std::move(tags);
  return card;
}

}  // namespace tarn_agents
