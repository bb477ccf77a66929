// hello_world_tool_output_server [--host HOST] [--port PORT]
//
// Serves "DataVisualizationAgent" over A2A (default http://127.0.0.1:8885):
// a graph agent on "openai/gpt-4.1" with the data generator and the chart
// tool. Generated data sets are stored in an S3-compatible bucket chosen by
// OBJECT_STORAGE_URL, _USER, _PASSWORD, _BUCKET and _SECURE, as objects
// "test_prefix/<task id>:<tool call id>", so the chart tool can be given
// "$tool_output.<call id>" instead of the data. The objects are JSON
// (metadata "format" "json"): any client of the bucket can read them and
// none has to load a serialised object. Loads ".env" first without
// overriding variables already set.

#include "examples/servers/server_frame.hpp"
#include "examples/tools/data_generator_tool.hpp"
#include "examples/tools/data_visualizer_tool.hpp"

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/storage/storage.hpp"
#include "tarn_agents/utils/env_file.hpp"
#include "tarn_agents/utils/langgraph/tool_output_management.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "DataVisualizationAgent";

constexpr const char* INSTRUCTION =
    "You are a data visualization agent that can generate and visualize data.\n"
    "\n"
    "You have access to these tools:\n"
    "1. data_generator: Creates sample datasets (sales, scores, growth data)\n"
    "2. data_visualizer: Creates charts from data, supporting tool output references\n"
    "\n"
    "Always be explicit about what data you're generating and visualizing.";

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.hello_world_tool_output_server");
  return instance;
}

// Stored outputs in the bucket of the environment, under "test_prefix/".
std::shared_ptr<ToolOutputManager> bucket_tool_output_manager() {
  auto storage_config = MinioConfig::from_env();
  auto client = std::make_shared<MinioObjectStorage>(storage_config);
  auto provider = std::make_shared<ObjectStorageProvider>(client, "test_prefix", /*use_json=*/true);
  ToolOutputConfig config;
  config.storage_provider = provider;
  return std::make_shared<ToolOutputManager>(config);
}

void serve_data_visualization_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card(
      {SERVER_AGENT_NAME,
       "Agent that generates and visualizes data with tool output references",
       {{"data_generation",
         "Data Generation",
         "Generate sample datasets (sales, scores, growth)",
         {"Generate sales data with 5 points", "Create test scores for 3 students"},
         {"data"}},
        {"data_visualization",
         "Data Visualization",
         "Create charts from data (supports tool output references)",
         {"Create a bar chart from the sales data", "Visualize test scores as a line chart"},
         {"visualization"}}},
       {"data", "visualization"}},
      options.host, options.port);

  auto tool_output_manager = bucket_tool_output_manager();
  LangGraphReactAgentOptions agent_options;
  agent_options.model = "openai/gpt-4.1";
  agent_options.tools = ToolList{std::make_shared<data_generator_tool::DataGeneratorTool>(),
                                 std::make_shared<data_visualizer_tool::DataVisualizerTool>()};
  agent_options.tool_output_manager = tool_output_manager;
  auto agent = std::make_shared<LangGraphReactAgent>(SERVER_AGENT_NAME, INSTRUCTION, std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_server(argc, argv,
                    {.help = "Run the Data Visualization A2A server.", .default_port = 8885,
                     .option_help_end = ""},
                    serve_data_visualization_agent);
}
