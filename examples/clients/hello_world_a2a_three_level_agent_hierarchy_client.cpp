// hello_world_a2a_three_level_agent_hierarchy_client
//
// Prints the agent hierarchy it expects, discovers its coordinator on
// http://127.0.0.1:8888 and sends it four tasks one after the other, each
// in one blocking call: for each it prints the answer and every artifact
// that came back (a preview of CSV data, the size of images). Exit status 1
// when no coordinator is found or a task failed.

#include "examples/clients/artifact_display.hpp"
#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/env_file.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <exception>
#include <iostream>

namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr std::size_t MAX_PREVIEW_LINES = 3;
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

// A key's value as printed: its text form, None when null, `fallback` when
// the key is missing.
std::string shown(const boost::json::object& record, const char* key, const char* fallback) {
  const auto* value = record.if_contains(key);
  return value ? common::py_str(*value) : std::string(fallback);
}

// The CSV text in lines split at every "\n" (a final break leaves an empty
// last line, which counts); the first MAX_PREVIEW_LINES non-blank ones are
// shown unchanged.
void print_csv_preview(const std::string& data) {
  const std::string text = decode_base64_lenient(data);
  if (!common::utf8_is_valid(text)) throw common::ValueError("'utf-8' codec can't decode the file data");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  std::cout << "  CSV Content (" << lines.size() << " lines):" << std::endl;
  for (std::size_t i = 0; i < lines.size() && i < MAX_PREVIEW_LINES; ++i) {
    if (lines[i].find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    std::cout << "    " << lines[i] << std::endl;
  }
  if (lines.size() > MAX_PREVIEW_LINES) {
    std::cout << "    ... and " << lines.size() - MAX_PREVIEW_LINES << " more lines" << std::endl;
  }
}

void print_artifact_info(const boost::json::object& artifact) {
  const std::string mime_type = shown(artifact, "mime_type", "unknown");
  std::cout << "  Name: " << shown(artifact, "name", "unknown") << "\n"
            << "  Type: " << mime_type << "\n"
            << "  Description: " << shown(artifact, "description", "No description") << std::endl;
  const auto* file_data = artifact.if_contains("file_data");
  if (!file_data || !file_data->is_string() || file_data->get_string().empty()) {
    std::cout << "  No file data available" << std::endl;
  } else {
    const std::string data(file_data->get_string());
    try {
      if (mime_type == "text/csv") {
        print_csv_preview(data);
      } else if (mime_type.starts_with("image/")) {
        const std::size_t size = decode_base64_lenient(data).size();
        std::cout << "  Image size: " << size << " bytes\n  Image format: " << mime_type << std::endl;
      } else {
        std::cout << "  File data size: " << data.size() << " characters (base64 encoded)" << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << "  Could not decode file data: " << e.what() << std::endl;
    }
  }
  std::cout << std::endl;
}

void handle_artifacts(const boost::json::object& result, const std::string& test_name) {
  const auto* artifacts = result.if_contains("artifacts");
  if (!artifacts || !artifacts->is_array() || artifacts->get_array().empty()) {
    std::cout << "No artifacts generated for " << test_name << std::endl;
    return;
  }
  const auto& list = artifacts->get_array();
  std::cout << "\n--- " << list.size() << " Artifacts Generated by " << test_name << " ---" << std::endl;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::cout << "Artifact " << i + 1 << ":" << std::endl;
    print_artifact_info(list[i].is_object() ? list[i].get_object() : boost::json::object{});
  }
  std::cout << "--- End Artifacts ---" << std::endl;
}

// One task: true when the coordinator reported a failure.
bool run_task(const LangGraphAgent& client_agent, const a2a::AgentCard& coordinator_card, const Task& task) {
  std::cout << task.header << "\nQuery: " << task.query << "\n" << std::endl;
  auto result = client_agent.send_to_agent(coordinator_card, task.query);
  std::cout << "Response: " << shown(result, "content", "No content") << std::endl;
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
      std::cout << "No agents found. Make sure the server is running on " << address << "\n"
                << "Start server with: " << SERVER_COMMAND << std::endl;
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
