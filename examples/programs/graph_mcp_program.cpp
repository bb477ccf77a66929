#include "examples/programs/graph_mcp_program.hpp"

namespace tarn_agents::examples {

std::shared_ptr<LangGraphReactAgent> make_graph_mcp_agent(const GraphMcpProgram& program) {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1_chat_model();
  if (program.empty_tools) options.tools = ToolList{};
  auto instruction = mcp_weather_instruction(false);
  if (program.agent_class == GraphAgentClass::LANGCHAIN) {
    return std::make_shared<LangChainAgent>(program.agent_name, std::move(instruction), std::move(options));
  }
  return std::make_shared<LangGraphAgent>(program.agent_name, std::move(instruction), std::move(options));
}

aio::awaitable<void> run_graph_mcp_program(GraphMcpProgram program) {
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

int graph_mcp_main(GraphMcpProgram program) {
  return run_program([&] { aio::run_blocking([&] { return run_graph_mcp_program(std::move(program)); }); });
}

}  // namespace tarn_agents::examples
