// hello_world_a2a_langchain_client
//
// Discovers the agent on http://127.0.0.1:8001, sends it "What is the weather
// in Jakarta?" in one blocking call and prints the answer; exit status 1 when
// the exchange failed.

#include "examples/clients/direct_printing_client.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

int main() {
  using namespace tarn_agents;
  using namespace tarn_agents::examples;
  return run_program_status([] {
    LangGraphReactAgentOptions options;
    options.model = gpt_4_1(0.0);
    return send_and_print(std::make_shared<LangChainAgent>("AssistantAgentLangChain", DELEGATING_INSTRUCTION,
                                                    std::move(options)));
  });
}
