// hello_world_a2a_langgraph_client_streaming_lm_invoker
//
// Like hello_world_a2a_langchain_client_streaming, with a client agent built
// from the model identifier "openai/gpt-4.1".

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
  options.model = "openai/gpt-4.1";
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
