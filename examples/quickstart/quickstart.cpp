// A calculator agent with one tool: answered once, streamed once, then served
// over A2A on http://127.0.0.1:8000 until Ctrl+C. Needs OPENAI_API_KEY (and
// OPENAI_BASE_URL for any OpenAI-compatible server).
#include <tarn_agents/tarn_agents.hpp>

#include <iostream>

namespace json = boost::json;
using namespace tarn_agents;

struct Numbers {
  double a;
  double b;
};
BOOST_DESCRIBE_STRUCT(Numbers, (), (a, b))

chat::ToolOutput add(Numbers numbers) { return json::value(numbers.a + numbers.b); }

aio::awaitable<void> print_stream(std::shared_ptr<LangGraphReactAgent> agent, std::string query) {
  auto stream = agent->arun_stream(std::move(query));
  while (auto chunk = co_await stream.next()) {
    if (auto* text = std::get_if<std::string>(&*chunk)) std::cout << *text << std::flush;
  }
  std::cout << "\n";
}

int main() try {
  StopSignals stop_signals;  // first: the server's threads inherit the blocked signals
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1-mini";
  options.tools = {chat::StructuredTool::from_function("add", "Adds the numbers a and b.", add)};
  auto agent = std::make_shared<LangGraphReactAgent>("Calculator", "Add numbers with the add tool.", std::move(options));

  std::cout << agent->run("What is 2 + 3?").get<json::string>("output").c_str() << "\n";
  aio::run_blocking([&] { return print_stream(agent, "And 40 + 2?"); });

  auto card = make_agent_card({"Calculator", "Adds numbers.", {{"add", "Addition", "Adds two numbers.", {}, {}}}, {}},
                              "127.0.0.1", 8000);
  serve(to_a2a(agent, card), "127.0.0.1", 8000, stop_signals);
} catch (const std::exception& e) {  // e.g. no API key, or port 8000 taken
  std::cerr << e.what() << "\n";
  return 1;
}
