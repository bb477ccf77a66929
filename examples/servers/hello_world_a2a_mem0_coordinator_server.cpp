// hello_world_a2a_mem0_coordinator_server [--host HOST] [--port PORT]
//
// Serves "Mem0CoordinatorAgent" over A2A (default http://127.0.0.1:8002): a
// coordinator on the chat model gpt-4.1 that delegates facts to InfoAgent
// and calculations to HelperAgent, and remembers across requests in the
// mem0 memory service (MEM0_API_KEY, MEM0_BASE_URL) under the one scope
// "a2a-mem0-coordinator" that every caller shares. Loads ".env" first; its
// values replace variables already set.

#include "examples/servers/server_frame.hpp"

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/env_loader.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "Mem0CoordinatorAgent";

constexpr const char* COORDINATOR_INSTRUCTION =
    "You are a memory-enabled coordinator agent. You have access to specialized sub-agents:\n"
    "- InfoAgent: Handles factual information, geography, history, and general knowledge\n"
    "- HelperAgent: Handles calculations, data analysis, and mathematical tasks\n"
    "\n"
    "When users ask complex questions that would benefit from specialized expertise:\n"
    "- Delegate factual/geography questions to InfoAgent\n"
    "- Delegate calculation/math questions to HelperAgent\n"
    "- For complex queries needing multiple skills, coordinate between agents\n"
    "\n"
    "Always maintain memory context across the conversation and reference previous information when relevant.";

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_mem0_coordinator_server");
  return instance;
}

std::shared_ptr<LangGraphAgent> sub_agent(const chat::ChatModelPtr& llm, const char* name, const char* instruction) {
  LangGraphReactAgentOptions options;
  options.model = llm;
  return std::make_shared<LangGraphAgent>(name, instruction, std::move(options));
}

void serve_memory_coordinator(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card(
      {SERVER_AGENT_NAME,
       "A memory-enabled coordinator agent that can remember user information across conversations and delegate "
       "tasks to specialized sub-agents. It maintains long-term context using mem0 memory integration.",
       {{"coordination",
         "Task Coordination",
         "Coordinates tasks between specialized agents while maintaining memory.",
         {"My name is Alex. I live in Singapore. Please remember this.",
          "Where do I live, and please greet me by name?", "Help me with a calculation and remember my preferences."},
         {"coordination", "memory", "delegation"}},
        {"memory",
         "Long-term Memory",
         "Remembers user information and preferences across conversations.",
         {"Remember that I prefer metric units", "I told you my name earlier, can you greet me?",
          "Recall what we discussed last time"},
         {"memory", "context", "personalization"}}},
       {"coordinator", "memory", "a2a", "mem0"}},
      options.host, options.port);

  chat::ChatOpenAIOptions model_options;
  model_options.model = "gpt-4.1";
  model_options.temperature = 0.0;
  chat::ChatModelPtr llm = chat::ChatOpenAI::create(model_options);

  auto info_agent = sub_agent(llm, "InfoAgent",
                              "You are a factual information specialist. You provide accurate, concise information "
                              "about geography, history, facts, and general knowledge. Keep your responses "
                              "informative but brief.");
  auto helper_agent = sub_agent(llm, "HelperAgent",
                                "You are a calculation and assistance specialist. You help with mathematical "
                                "calculations, data analysis, and provide helpful responses to user queries. Be "
                                "precise with numbers and calculations.");

  LangGraphReactAgentOptions coordinator_options;
  coordinator_options.model = llm;
  coordinator_options.agents = {info_agent, helper_agent};
  coordinator_options.kwargs = boost::json::object{{"memory_backend", "mem0"}, {"agent_id", "a2a-mem0-coordinator"}};
  auto coordinator =
      std::make_shared<LangGraphAgent>(SERVER_AGENT_NAME, COORDINATOR_INSTRUCTION, std::move(coordinator_options));

  auto app = to_a2a(coordinator, card);
  logger().info("Mem0 Memory-enabled A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  load_local_env();
  return run_server(argc, argv,
                    {.help = "Runs the Mem0 Memory-enabled Coordinator A2A server.", .default_port = 8002},
                    serve_memory_coordinator);
}
