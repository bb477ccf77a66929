// hello_world_mem0_coordinator
//
// A LangGraphAgent coordinator with long-term memory ("mem0", agent id
// "demo-coordinator-1") and two tool-less sub-agents answers four turns,
// each a run in a new conversation thread: only the memory service links
// them. Loads the nearest ".env" file first (its values winning); needs
// MEM0_API_KEY (and takes MEM0_BASE_URL) and the model provider's key.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"

#include "tarn_agents/utils/env_loader.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <array>

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr const char* MODEL = "openai/gpt-4.1";

struct Turn {
  const char* header;
  const char* query;
};

constexpr std::array<Turn, 4> TURNS{{
    {"--- Turn 1: Memory Introduction ---", "My name is Alex. I live in Singapore. Please remember this."},
    {"\n--- Turn 2: Memory Recall & Greeting ---", "Where do I live, and please greet me by name?"},
    {"\n--- Turn 3: Calculation & Location Facts ---",
     "Please calculate 15 * 23 and tell me some general facts about where I live."},
    {"\n--- Turn 4: Memory Recall of Previous Calculation ---",
     "What calculation did I ask for and what was the result?"},
}};

std::shared_ptr<LangGraphAgent> sub_agent(const std::string& name, const std::string& instruction) {
  LangGraphReactAgentOptions options;
  options.model = MODEL;
  return std::make_shared<LangGraphAgent>(name, instruction, std::move(options));
}

std::shared_ptr<LangGraphAgent> memory_coordinator() {
  auto info = sub_agent("InfoAgent",
                        "You are a factual information specialist. You provide accurate, concise information about "
                        "geography, history, facts, and general knowledge. Keep your responses informative but brief.");
  auto helper = sub_agent("HelperAgent",
                          "You are a calculation and assistance specialist. You help with mathematical calculations, "
                          "data analysis, and provide helpful responses to user queries. Be precise with numbers and "
                          "calculations.");
  LangGraphReactAgentOptions options;
  options.model = MODEL;
  options.agents = {info, helper};
  options.kwargs = {{"memory_backend", "mem0"}, {"agent_id", "demo-coordinator-1"}};
  return std::make_shared<LangGraphAgent>(
      "CoordinatorWithMemory",
      "You are a memory-enabled coordinator agent. You have access to specialized sub-agents:\n"
      "- InfoAgent: Handles factual information, geography, history, and general knowledge\n"
      "- HelperAgent: Handles calculations, data analysis, and mathematical tasks\n"
      "\n"
      "When users ask complex questions that would benefit from specialized expertise:\n"
      "- Delegate factual/geography questions to InfoAgent\n"
      "- Delegate calculation/math questions to HelperAgent\n"
      "- For complex queries needing multiple skills, coordinate between agents\n"
      "\n"
      "Always maintain memory context across the conversation and reference previous information when relevant.",
      std::move(options));
}

aio::awaitable<void> program_main() {
  auto coordinator = memory_coordinator();
  for (const auto& turn : TURNS) {
    std::cout << turn.header << "\n" << std::flush;
    const std::string query = turn.query;
    auto result = co_await coordinator->arun(query);
    std::cout << "Q: " << query << "\n";
    std::cout << "A: " << output_or_none(result) << "\n" << std::flush;
  }
}

}  // namespace

int main() {
  return run_program([] {
    load_local_env();
    aio::run_blocking(program_main);
  });
}
