#pragma once
// The contract of every agent: what it holds (name, instruction, description,
// language-model invoker, configuration record, MCP servers) and the five
// operations each engine provides. A class that leaves one of them
// unimplemented cannot be instantiated. The contract's own bodies raise
// NotImplementedError naming the object's own class; they are reached only
// when an implementation calls them.

#include "tarn_agents/config/agent_config.hpp"
#include "tarn_agents/types/run_args.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

// MCP servers by name, each with its settings map.
using McpConfig = boost::json::object;

class AgentInterface {
 public:
  // `description` falls back to the instruction when absent or empty.
  // Further keyword arguments are accepted and dropped.
  AgentInterface(std::string name, std::string instruction, std::optional<std::string> description = std::nullopt,
                 tarn_inference::LMInvokerPtr lm_invoker = nullptr, std::shared_ptr<BaseAgentConfig> config = nullptr,
                 const boost::json::object& kwargs = {});
  virtual ~AgentInterface() = default;
  AgentInterface(const AgentInterface&) = delete;
  AgentInterface& operator=(const AgentInterface&) = delete;

  std::string name;
  std::string instruction;  // the core directive or system prompt
  std::string description;
  McpConfig mcp_config;  // filled by add_mcp_server
  tarn_inference::LMInvokerPtr lm_invoker;
  std::shared_ptr<BaseAgentConfig> config;

  // Runs the agent to completion, blocking the caller.
  virtual AgentRunResult run(std::string query, RunArgs args = {}) = 0;
  virtual aio::awaitable<AgentRunResult> arun(std::string query, RunArgs args = {}) = 0;
  // The agent's response as a stream of text chunks and records.
  virtual aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string query, RunArgs args = {}) = 0;
  // Adds MCP servers: ValueError for an empty configuration or invalid server
  // settings, KeyError for a server name already present.
  virtual void add_mcp_server(const McpConfig& mcp_config) = 0;
  // Registers remote A2A agents from their cards.
  virtual void register_a2a_agents(const std::vector<a2a::AgentCard>& agents) = 0;

 protected:
  // "'{class}' has not implemented the '{operation}' method."
  [[noreturn]] void raise_not_implemented(const std::string& operation) const;
};

}  // namespace tarn_agents
