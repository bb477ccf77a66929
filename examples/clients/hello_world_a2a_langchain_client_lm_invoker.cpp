// hello_world_a2a_langchain_client_lm_invoker
//
// Like hello_world_a2a_langchain_client, with a client agent built from the
// model identifier "openai/gpt-4o".

#include "examples/clients/direct_printing_client.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

int main() {
  using namespace tarn_agents;
  using namespace tarn_agents::examples;
  return run_program_status([] {
    LangGraphReactAgentOptions options;
    options.model = "openai/gpt-4o";
    return send_and_print(std::make_shared<LangChainAgent>("AssistantAgentLangChain", DELEGATING_INSTRUCTION,
                                                    std::move(options)));
  });
}
