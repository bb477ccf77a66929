#include "tarn_agents/agent/agent_interface.hpp"

#include "tarn_agents/platform/common/class_name.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

AgentInterface::AgentInterface(std::string name, std::string instruction, std::optional<std::string> description,
                               tarn_inference::LMInvokerPtr lm_invoker, std::shared_ptr<BaseAgentConfig> config,
                               const boost::json::object& /*kwargs*/)
    : name(std::move(name)),
      instruction(std::move(instruction)),
      description(description && !description->empty() ? std::move(*description) : this->instruction),
      lm_invoker(std::move(lm_invoker)),
      config(std::move(config)) {}

void AgentInterface::raise_not_implemented(const std::string& operation) const {
  throw common::NotImplementedError("'" + common::class_name_of(*this) + "' has not implemented the '" + operation +
                                    "' method.");
}

AgentRunResult AgentInterface::run(std::string, RunArgs) { raise_not_implemented("run"); }

aio::awaitable<AgentRunResult> AgentInterface::arun(std::string, RunArgs) {
  raise_not_implemented("arun");
  co_return AgentRunResult{};
}

aio::AsyncGenerator<AgentStreamChunk> AgentInterface::arun_stream(std::string, RunArgs) {
  // Raised at the first pull, as an asynchronous stream would.
  return aio::AsyncGenerator<AgentStreamChunk>([this](aio::Yield<AgentStreamChunk>) -> aio::awaitable<void> {
    raise_not_implemented("arun_stream");
    co_return;
  });
}

void AgentInterface::add_mcp_server(const McpConfig&) { raise_not_implemented("add_mcp_server"); }

void AgentInterface::register_a2a_agents(const std::vector<a2a::AgentCard>&) {
  raise_not_implemented("register_a2a_agents");
}

}  // namespace tarn_agents
