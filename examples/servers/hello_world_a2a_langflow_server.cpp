// hello_world_a2a_langflow_server [--host HOST] [--port PORT]
//
// Serves "LangflowA2AServer", an agent that runs one chat flow of the
// Langflow server at LANGFLOW_EXAMPLE_BASE_URL, over A2A (default
// http://127.0.0.1:8787). The key comes from LANGFLOW_API_KEY (also read
// from a local .env file); without one the program ends with exit status 1.
// Nothing reaches the Langflow server before a client sends a message.

#include "examples/common/langflow_example.hpp"
#include "examples/servers/server_frame.hpp"

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/utils/env_file.hpp"
#include "tarn_agents/utils/logger_manager.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "LangflowA2AServer";
const std::string DESCRIPTION = "A Langflow agent that provides AI assistance through A2A protocol";
const std::string INSTRUCTION = "You are a helpful assistant powered by Langflow, accessible via A2A protocol";

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langflow_server");
  return instance;
}

void serve_langflow_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card({SERVER_AGENT_NAME,
                               DESCRIPTION,
                               {{"general_assistance",
                                 "General Assistance",
                                 "Provides general AI assistance through Langflow",
                                 {"Answer questions about any topic", "Help with writing and editing",
                                  "Provide explanations and analysis", "Creative content generation"},
                                 {"ai", "assistant", "langflow", "chat"}}},
                               {"langflow", "ai", "assistant"}},
                              options.host, options.port);
  card.extra["author"] = "TARN Agents SDK";

  auto agent = std::make_shared<LangflowAgent>(
      SERVER_AGENT_NAME, INSTRUCTION, LANGFLOW_EXAMPLE_FLOW_ID,
      LangflowAgentOptions{.description = DESCRIPTION, .base_url = LANGFLOW_EXAMPLE_BASE_URL});

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_server(argc, argv, {.help = "Runs the Langflow A2A server.", .default_port = LANGFLOW_SERVER_PORT},
                    serve_langflow_agent);
}
