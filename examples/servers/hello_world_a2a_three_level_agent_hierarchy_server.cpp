// hello_world_a2a_three_level_agent_hierarchy_server [--host HOST] [--port PORT]
//
// Serves "HierarchicalCoordinator" over A2A (default
// http://127.0.0.1:8888): a coordinator that delegates to two specialists,
// each of which delegates to two workers, all on the chat model gpt-4.1.
// The data analysis worker's CSV tables and the formatting worker's PNG
// images travel up the delegations and reach the caller as artifacts of
// the task. Loads ".env" first without overriding variables already set.

#include "examples/servers/agent_hierarchy.hpp"
#include "examples/servers/server_frame.hpp"

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/utils/env_file.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;
using namespace tarn_agents::examples::agent_hierarchy;

const std::string SERVER_AGENT_NAME = COORDINATOR_NAME;

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_three_level_agent_hierarchy_server");
  return instance;
}

void serve_hierarchy(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card(
      {SERVER_AGENT_NAME,
       "A hierarchical coordinator managing 3 levels of specialized agents for complex research and content tasks.",
       {{"hierarchical_coordination",
         "Hierarchical Task Coordination",
         "Coordinates complex multi-step projects across 3 levels of specialized agents.",
         {"Research market trends and create a presentation", "Analyze data and write a comprehensive report",
          "Create educational content with visuals and data tables"},
         {"coordination", "hierarchy", "multi-level", "delegation"}},
        {"research_management",
         "Research & Analysis Management",
         "Manages research specialists and data analysis workers for information gathering.",
         {"Research renewable energy trends and create data tables", "Analyze market competition and generate insights",
          "Gather information on AI developments"},
         {"research", "analysis", "data", "information"}},
        {"content_management",
         "Content Creation Management",
         "Manages content specialists and formatting workers for content creation.",
         {"Create engaging blog posts with visual elements", "Develop training materials with graphics",
          "Write reports with professional formatting"},
         {"content", "writing", "formatting", "visual"}}},
       {"hierarchical", "coordination", "multi-agent", "complex-tasks"}},
      options.host, options.port);

  chat::ChatOpenAIOptions model_options;
  model_options.model = "gpt-4.1";
  model_options.temperature = 0.0;
  chat::ChatModelPtr llm = chat::ChatOpenAI::create(model_options);

  // Lower levels first: an agent registers its sub-agents when it is built.
  logger().info("Creating Level 3 worker agents...");
  auto workers = create_worker_agents(llm);
  logger().info("Creating Level 2 specialist agents...");
  auto specialists = create_specialist_agents(llm, workers);
  logger().info("Creating Level 1 coordinator agent...");
  auto coordinator = create_coordinator_agent(llm, specialists);

  auto app = to_a2a(coordinator, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  logger().info("Hierarchy: 1 Coordinator → 2 Specialists → 4 Workers");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_server(argc, argv, {.help = "Runs the Three-Level Agent Hierarchy A2A server.", .default_port = 8888},
                    serve_hierarchy);
}
