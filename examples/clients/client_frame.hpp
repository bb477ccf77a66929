#pragma once
// What the example clients share: the server addresses they discover, their
// query and instruction texts, the chat model they build, and taking the
// first discovered card.

#include "examples/common/card_refusal.hpp"

#include "tarn_agents/agent/a2a_client_config.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::examples {

inline constexpr const char* WEATHER_QUERY = "What is the weather in Jakarta?";

inline constexpr const char* DELEGATING_INSTRUCTION =
    "You are a helpful assistant that can help with various tasks\n"
    "        by delegating to specialized agents.";

// "http://127.0.0.1:{port}": where a client looks for its server.
inline std::string discovery_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

inline A2AClientConfig discovery_config(const std::string& address) {
  A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{address};
  return config;
}

// The chat model "gpt-4.1" of the clients (key and address from the
// environment).
inline chat::ChatModelPtr gpt_4_1(std::optional<double> temperature = std::nullopt) {
  chat::ChatOpenAIOptions options;
  options.model = "gpt-4.1";
  options.temperature = temperature;
  return chat::ChatOpenAI::create(options);
}

// The first card; a ConnectionError when none was discovered, so that a
// client never calls an agent it did not discover. It names the card's
// address and says why a card found there was refused, or else that none
// was found.
inline const a2a::AgentCard& first_card(const std::vector<a2a::AgentCard>& cards, const std::string& address) {
  if (cards.empty()) {
    throw common::ConnectionError(missing_card_text(
        address, "No agent card found at " + agent_card_address(address) + ": start the example server first."));
  }
  return cards.front();
}

}  // namespace tarn_agents::examples
