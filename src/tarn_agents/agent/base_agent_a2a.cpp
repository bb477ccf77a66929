#include "tarn_agents/agent/base_agent_a2a.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/agent/detail/base_agent_logger.hpp"
#include "tarn_agents/utils/http_client_options.hpp"

namespace tarn_agents::base_agent_a2a {

namespace json = boost::json;
using base_agent_detail::logger;

std::vector<a2a::AgentCard> discover_agents(const std::optional<A2AClientConfig>& a2a_config,
                                            const json::object& /*kwargs*/) {
  std::vector<a2a::AgentCard> cards;
  if (!a2a_config || !a2a_config->discovery_urls || a2a_config->discovery_urls->empty()) {
    logger().debug("No discovery URLs configured");
    return cards;
  }
  json::value settings;  // no settings: the client's own defaults
  if (a2a_config->httpx_client_options) settings = a2a_config->httpx_client_options->to_map({.exclude_none = true});
  const net::BlockingClient client(http_client_options_from_kwargs(settings));

  for (const std::string& base_url : *a2a_config->discovery_urls) {
    std::string agent_json_url;
    net::Response response;
    try {
      agent_json_url = a2a::agent_card_url(base_url);
      response = client.get(agent_json_url);
      response.raise_for_status();
    } catch (...) {
      logger().error("Unexpected error discovering agents from " + base_url + ": " +
                     common::exception_message(std::current_exception()));
      continue;
    }
    try {
      a2a::AgentCard card = a2a::AgentCard::from_json(response.json());
      cards.push_back(std::move(card));
    } catch (...) {
      logger().error("Error parsing agent card from " + agent_json_url + ": " +
                     common::exception_message(std::current_exception()));
      continue;
    }
    logger().info("Successfully discovered agent '" + cards.back().name + "' at " + base_url);
  }

  std::string summary = "Discovered agents (" + std::to_string(cards.size()) + " Agents): \n";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i) summary += "\n";
    summary += std::to_string(i + 1) + ". " + cards[i].name;
  }
  logger().info(summary);
  return cards;
}

std::string format_agent_description(const a2a::AgentCard& agent_card) {
  std::string text = agent_card.description;
  if (agent_card.skills.empty()) return text;
  text += "\n\nSkills:";
  for (const auto& skill : agent_card.skills) {
    text += "\n\u2022 " + skill.name + ": " + skill.description;
    if (!skill.tags.empty()) {
      text += " (Tags: ";
      for (std::size_t i = 0; i < skill.tags.size(); ++i) text += (i ? ", " : "") + skill.tags[i];
      text += ")";
    }
    if (skill.examples && !skill.examples->empty()) {
      text += "\n  Examples:";
      for (const auto& example : *skill.examples) text += "\n    - " + example;
    }
  }
  return text;
}

json::object send_to_agent(const std::string& agent_name, const a2a::AgentCard& agent_card, const A2AMessage& message,
                           const json::object& kwargs) {
  try {
    return A2AConnector::send_to_agent(agent_card, message, kwargs);
  } catch (const common::RuntimeError& e) {
    throw common::RuntimeError(
        "Agent '" + agent_name + "': Error in sync 'send_to_agent'. Original error: " + std::string(e.what()),
        std::current_exception());
  }
}

aio::awaitable<json::object> asend_to_agent(a2a::AgentCard agent_card, A2AMessage message, json::object kwargs) {
  return A2AConnector::asend_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
}

aio::AsyncGenerator<json::object> astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                   json::object kwargs) {
  return A2AConnector::astream_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
}

}  // namespace tarn_agents::base_agent_a2a
