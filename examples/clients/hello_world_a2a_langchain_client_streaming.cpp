// hello_world_a2a_langchain_client_streaming
//
// Streams "What is the weather in Jakarta?" to the agent on
// http://127.0.0.1:8001 and prints the content of every response record;
// exit status 1 when the stream reported a failure.

#include "examples/clients/content_printing_client.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<int> client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1(0.0);
  // Never run: it only reaches the remote agent. Named first: a temporary
  // argument inside co_await is not safe with g++ 12.
  std::shared_ptr<BaseAgent> agent =
      std::make_shared<LangChainAgent>("AssistantAgentLangChain", DELEGATING_INSTRUCTION, std::move(options));
  co_return co_await stream_and_print(agent);
}

}  // namespace

int main() {
  return run_program_status([] { return aio::run_blocking(client_main); });
}
