// hello_world_a2a_langgraph_artifact_server [--host HOST] [--port PORT]
//
// Serves "ArtifactAgent" over A2A (default http://127.0.0.1:8999): a graph
// agent on "openai/gpt-4.1" with the table generator, whose CSV files and
// the image tool's PNG files reach the caller as artifacts of the task.

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "examples/servers/server_frame.hpp"
#include "examples/tools/image_artifact_tool.hpp"
#include "examples/tools/table_generator_tool.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/utils/logger_manager.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "ArtifactAgent";

constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can generate data tables and images. When users ask for data tables, use the "
    "table_generator tool to create both a preview and a downloadable CSV file. When users ask for images, use the "
    "image_generator tool to create visual content. Always provide clear descriptions of what you're "
    "generating.Format your responses clearly and professionally.";

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langgraph_artifact_server");
  return instance;
}

void serve_artifact_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card(
      {SERVER_AGENT_NAME,
       "An agent that can generate data tables and images as downloadable artifacts.",
       {{"table_generation",
         "Table Generation",
         "Generates data tables and provides them as downloadable CSV files.",
         {"Generate a data table with 5 rows and 3 columns", "Create a table with customer data"},
         {"table", "data", "csv"}},
        {"image_generation",
         "Image Generation",
         "Creates simple images and provides them as downloadable PNG files.",
         {"Create an image", "Generate a simple graphic"},
         {"image", "graphics", "png"}}},
       {"artifacts", "files", "generation"}},
      options.host, options.port);

  auto table_tool = std::make_shared<table_generator_tool::TableGeneratorTool>();
  auto image_tool = std::make_shared<image_artifact_tool::ImageArtifactTool>();
  LangGraphReactAgentOptions agent_options;
  agent_options.model = "openai/gpt-4.1";
  agent_options.tools = ToolList{table_tool, image_tool};
  auto agent = std::make_shared<LangGraphAgent>(SERVER_AGENT_NAME, INSTRUCTION, std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  return run_server(argc, argv, {.help = "Runs the LangGraph Weather A2A server.", .default_port = 8999},
                    serve_artifact_agent);
}
