// guide_client [ADDRESS]
//
// The client of docs/guide.md: finds the agent served at ADDRESS
// (http://127.0.0.1:8000 by default), asks it once and waits for the whole
// answer, asks it again and prints each update as it comes, then gives it
// to a local agent as a tool. Exit status 1 when no agent is found or the
// remote call fails. The local agent needs OPENAI_API_KEY.

#include <tarn_agents/tarn_agents.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace tarn_agents;

std::string text_of(const json::object& record, std::string_view key) {
  const json::value* value = record.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

aio::awaitable<void> print_updates(a2a::AgentCard card, std::string question) {
  auto records = A2AConnector::astream_to_agent(std::move(card), std::move(question));
  while (auto record = co_await records.next())
    std::cout << "  " << text_of(*record, "task_state") << ": " << text_of(*record, "content") << "\n";
}

int main(int argc, char** argv) try {
  const std::string address = argc > 1 ? argv[1] : "http://127.0.0.1:8000";
  A2AClientConfig discovery;
  discovery.discovery_urls = std::vector<std::string>{address};
  std::vector<a2a::AgentCard> cards = BaseAgent::discover_agents(discovery);
  if (cards.empty()) {
    std::cerr << "No agent card at " << address << "\n";
    return 1;
  }
  const a2a::AgentCard& card = cards.front();
  std::cout << "found " << card.name << " at " << card.url << "\n";

  // One call, the remote agent's updates folded into one reply.
  json::object reply = A2AConnector::send_to_agent(card, "Will it rain in Jakarta on Monday?");
  std::cout << "reply (" << text_of(reply, "status") << ", " << text_of(reply, "task_state")
            << "): " << text_of(reply, "content") << "\n";
  if (text_of(reply, "status") == "error") return 1;

  // The same, one record per update.
  aio::run_blocking([&] { return print_updates(card, "And on Tuesday?"); });

  // The remote agent as a tool of a local one.
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1-mini";
  auto assistant = std::make_shared<LangGraphReactAgent>(
      "Assistant", "You pass weather questions to WeatherAgent.", std::move(options));
  assistant->register_a2a_agents(cards);
  AgentRunResult result = assistant->run("Ask WeatherAgent whether it rains in Jakarta on Monday.");
  std::cout << "assistant: " << json::serialize(result.get<json::value>("output")) << "\n";
} catch (const std::exception& e) {
  std::cerr << e.what() << "\n";
  return 1;
}
