#pragma once
// What the graph-agent MCP programs share: a LangChainAgent or LangGraphAgent
// on the chat model gpt-4.1 without tools of its own, given one MCP server,
// asked the Monday forecast question blocking (`arun`) or streaming
// (`arun_stream`, text items only), with the program's header and closing
// lines. A server whose tools cannot be listed ends the run with the
// agent's "Failed to register MCP tools: ..." error. `graph_mcp_main` is a
// program's whole `main` once its GraphMcpProgram is filled in.

#include "examples/programs/google_adk_mcp_program.hpp"
#include "examples/programs/graph_program.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::examples {

enum class GraphAgentClass { LANGCHAIN, LANGGRAPH };

struct GraphMcpProgram {
  GraphAgentClass agent_class = GraphAgentClass::LANGGRAPH;
  std::string agent_name;
  bool streaming = false;
  boost::json::object mcp_config;
  bool empty_tools = false;              // `tools` given as an empty list
  std::optional<std::string> thread_id;  // passed as `configurable` when set
  std::vector<std::string> header;       // printed before the run, one line each
  std::string result_prefix;             // blocking: printed before the output
  // Streaming: after the stream, `closing_before`, then the collected text
  // when `repeat_response`, then `closing_after`.
  std::string closing_before;
  bool repeat_response = false;
  std::string closing_after;
};

inline std::shared_ptr<LangGraphReactAgent> make_graph_mcp_agent(const GraphMcpProgram& program) {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1_chat_model();
  if (program.empty_tools) options.tools = ToolList{};
  auto instruction = mcp_weather_instruction(false);
  if (program.agent_class == GraphAgentClass::LANGCHAIN) {
    return std::make_shared<LangChainAgent>(program.agent_name, std::move(instruction), std::move(options));
  }
  return std::make_shared<LangGraphAgent>(program.agent_name, std::move(instruction), std::move(options));
}

inline aio::awaitable<void> run_graph_mcp_program(GraphMcpProgram program) {
  auto agent = make_graph_mcp_agent(program);
  agent->add_mcp_server(program.mcp_config);
  for (const auto& line : program.header) std::cout << line << "\n";
  std::cout << std::flush;
  const std::string query = MCP_WEATHER_QUERY;
  RunArgs args;
  if (program.thread_id) args = thread_args(*program.thread_id);
  if (program.streaming) {
    auto stream = agent->arun_stream(query, std::move(args));
    auto printing = print_text_items(std::move(stream));
    const std::string full_response = co_await std::move(printing);
    std::cout << program.closing_before << (program.repeat_response ? full_response : std::string())
              << program.closing_after << std::flush;
  } else {
    auto result = co_await agent->arun(query, std::move(args));
    std::cout << program.result_prefix << output_of(result) << "\n" << std::flush;
  }
}

// The program run on a loop of its own in the example frame: exit status 0,
// or 1 after the error is reported.
inline int graph_mcp_main(GraphMcpProgram program) {
  return run_program([&] { aio::run_blocking([&] { return run_graph_mcp_program(std::move(program)); }); });
}

}  // namespace tarn_agents::examples
