// hello_world_langgraph_mcp_http_stream
//
// Example showing LangGraph agent with MCP tools integration using Streamable HTTP
// transport: "langgraph_mcp_stream_example" on the chat model gpt-4.1 takes its only tool from
// the streamable-HTTP weather server on port 8000 and streams its answer to the Monday forecast question.

#include "examples/common/program.hpp"
#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/graph_mcp_program.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;
namespace configs = tarn_agents::examples::mcp_configs;

namespace {

using namespace tarn_agents::examples;

aio::awaitable<void> program_main() {
  GraphMcpProgram program;
  program.agent_class = GraphAgentClass::LANGGRAPH;
  program.agent_name = "langgraph_mcp_stream_example";
  program.streaming = true;
  program.mcp_config = configs::mcp_config_http();
  // The run is made in its own statement: a record of texts must not be built
  // inside the await.
  auto run = run_graph_mcp_program(std::move(program));
  co_await std::move(run);
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(program_main); });
}
