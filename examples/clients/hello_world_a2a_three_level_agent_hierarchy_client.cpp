// hello_world_a2a_three_level_agent_hierarchy_client
//
// Prints the agent hierarchy it expects, discovers its coordinator on
// http://127.0.0.1:8888 and sends it four tasks one after the other, each
// in one blocking call: for each it prints the answer and every artifact
// that came back (a preview of CSV data, the size of images). Exit status 1
// when no coordinator is found or a task failed.

#include "examples/clients/artifact_report.hpp"
#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/env_file.hpp"

#include <exception>
#include <iostream>

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr const char* SERVER_COMMAND = "examples/bin/hello_world_a2a_three_level_agent_hierarchy_server";

struct Task {
  const char* header;
  const char* query;
  const char* name;
};

constexpr Task TASKS[] = {
    {"--- Test 1: Research Task (Research Specialist → Data Analysis Worker) ---",
     "Research the current trends in renewable energy and create a data table showing the top 5 technologies with "
     "their growth rates and market share.",
     "Research Task"},
    {"--- Test 2: Content Creation Task (Content Specialist → Writing + Formatting Workers) ---",
     "Create an engaging blog post about the benefits of remote work, and include a professional header image with "
     "the title 'Future of Work'.",
     "Content Creation Task"},
    {"--- Test 3: Complex Multi-Level Task (Both Specialists + All Workers) ---",
     "Research the impact of AI on healthcare, analyze the data to create a table showing AI applications and their "
     "adoption rates, then write a comprehensive report and create visual elements including charts and "
     "professional graphics.",
     "Complex Multi-Level Task"},
    {"--- Test 4: Multi-Artifact Generation (Testing All Workers) ---",
     "Create a complete analysis package: research cloud computing trends, generate data tables with market "
     "statistics, write executive summary, and create professional presentation graphics including charts and "
     "title slides.",
     "Multi-Artifact Generation"},
};

void print_hierarchy_info() {
  std::cout << "=== Agent Hierarchy Structure ===\n"
            << "Level 1: HierarchicalCoordinator\n"
            << "├── Level 2: ResearchSpecialist\n"
            << "│   ├── Level 3: WebSearchWorker\n"
            << "│   └── Level 3: DataAnalysisWorker (with table_generator)\n"
            << "└── Level 2: ContentSpecialist\n"
            << "    ├── Level 3: WritingWorker\n"
            << "    └── Level 3: FormattingWorker (with image_generator)\n"
            << "\nTask Flow:\n"
            << "Client → Coordinator → Specialist → Worker → Results\n"
            << std::string(50, '=') << "\n"
            << std::endl;
}

void handle_artifacts(const boost::json::object& result, const std::string& test_name) {
  for (const auto& line : artifact_report_lines(result, test_name)) std::cout << line << "\n";
  std::cout << std::flush;
}

// One task: true when the coordinator reported a failure.
bool run_task(const LangGraphAgent& client_agent, const a2a::AgentCard& coordinator_card, const Task& task) {
  std::cout << task.header << "\nQuery: " << task.query << "\n" << std::endl;
  auto result = client_agent.send_to_agent(coordinator_card, task.query);
  std::cout << "Response: " << shown_value(result, "content", "No content") << std::endl;
  handle_artifacts(result, task.name);
  std::cout << "\n" << std::string(80, '=') << "\n" << std::endl;
  return is_failure(result);
}

int client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1();
  options.tools = ToolList{};
  // Never run: it only reaches the remote agent.
  auto client_agent = std::make_shared<LangGraphAgent>(
      "HierarchyTestClient", "You are a test client that communicates with hierarchical agent systems via A2A.",
      std::move(options));
  auto address = discovery_address(8888);

  std::cout << "=== Three-Level Agent Hierarchy Client ===\n\nDiscovering hierarchical coordinator..." << std::endl;
  try {
    auto cards = client_agent->discover_agents(discovery_config(address));
    if (cards.empty()) {
      std::cout << missing_card_text(address, "No agents found. Make sure the server is running on " + address +
                                                  "\nStart server with: " + SERVER_COMMAND)
                << std::endl;
      return 1;
    }
    const auto& card = cards.front();
    std::cout << "Found coordinator: " << card.name << "\n"
              << "Description: " << card.description << "\n"
              << "Skills: " << card.skills.size() << " available\n"
              << std::endl;
    bool failed = false;
    for (const auto& task : TASKS) failed = run_task(*client_agent, card, task) || failed;
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::cout << "Error connecting to coordinator: " << e.what() << "\n"
              << "Make sure the server is running: " << SERVER_COMMAND << std::endl;
    return 1;
  }
}

}  // namespace

int main() {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  print_hierarchy_info();
  return run_program_status(client_main);
}
