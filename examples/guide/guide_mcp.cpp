// guide_mcp SERVER
//
// The MCP example of docs/guide.md: an agent with no tools of its own takes
// those of one MCP server, which SERVER names: a command to start (stdio),
// or an address ("http://...", streamable HTTP). Needs OPENAI_API_KEY (and
// OPENAI_BASE_URL for another OpenAI-compatible server).

#include <tarn_agents/tarn_agents.hpp>

#include <iostream>
#include <string>

namespace json = boost::json;
using namespace tarn_agents;

int main(int argc, char** argv) try {
  if (argc != 2) {
    std::cerr << "usage: guide_mcp COMMAND | http://HOST:PORT/mcp/\n";
    return 2;
  }
  const std::string server = argv[1];
  json::object weather = server.starts_with("http://")
                             ? json::object{{"url", server}, {"transport", "streamable-http"}}
                             : json::object{{"command", server}, {"args", json::array{}}, {"transport", "stdio"}};

  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1-mini";
  auto agent = std::make_shared<LangGraphReactAgent>("ForecastAgent", "You answer with the weather server's tools.",
                                                     std::move(options));
  agent->add_mcp_server(json::object{{"weather", std::move(weather)}});  // the tools are listed at each run

  AgentRunResult result = agent->run("What's the weather forecast for monday?");
  std::cout << json::serialize(result.get<json::value>("output")) << "\n";
} catch (const std::exception& e) {  // the server cannot be started or reached, ...
  std::cerr << e.what() << "\n";
  return 1;
}
