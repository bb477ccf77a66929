// hello_world_a2a_langchain_client_agent
//
// Discovers the agent on http://127.0.0.1:8001, gives it to a local agent on
// the chat model gpt-4.1 as a tool, runs the local agent on "What is the
// weather in Jakarta?" and prints its answer.

#include "examples/clients/agent_printing_client.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

int main() {
  using namespace tarn_agents;
  using namespace tarn_agents::examples;
  return run_program([] {
    LangGraphReactAgentOptions options;
    options.model = gpt_4_1(0.0);
    delegate_and_print(std::make_shared<LangChainAgent>("AssistantAgentLangChain", DELEGATING_INSTRUCTION,
                                                        std::move(options)));
  });
}
