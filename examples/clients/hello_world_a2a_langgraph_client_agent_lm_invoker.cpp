// hello_world_a2a_langgraph_client_agent_lm_invoker
//
// Like hello_world_a2a_langchain_client_agent, with a local agent built from
// the model identifier "openai/gpt-4.1".

#include "examples/clients/agent_printing_client.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

int main() {
  using namespace tarn_agents;
  using namespace tarn_agents::examples;
  return run_program([] {
    LangGraphReactAgentOptions options;
    options.model = "openai/gpt-4.1";
    delegate_and_print(std::make_shared<LangChainAgent>("AssistantAgentLangChain", DELEGATING_INSTRUCTION,
                                                        std::move(options)));
  });
}
