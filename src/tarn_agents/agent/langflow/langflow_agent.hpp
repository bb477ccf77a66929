#pragma once
// LangflowAgent: an agent whose whole work is done by one flow on a Langflow
// server. It has no model, tools or sub-agents: each query goes to the flow
// as its chat input under a Langflow session id (the "thread_id" of
// `configurable` when given, else a new UUID4), so the conversation lives on
// the server.
//
//   auto agent = std::make_shared<LangflowAgent>("helper", "You help.", "my-flow-id",
//                                                LangflowAgentOptions{.base_url = "http://127.0.0.1:7860"});
//   auto result = agent->run("Hello");                 // result "output": the reply text
//   RunArgs args;
//   args.configurable = std::make_shared<json::value>(json::object{{"thread_id", "conversation-1"}});
//   co_await agent->arun("My name is Alice", args);    // same thread id, same Langflow session
//
// The key comes from the options or the configuration, else from
// LANGFLOW_API_KEY (ValueError at construction when none is found).
// `arun` raises a RuntimeError "Agent '{name}': Execution failed: {e}" for
// every failure; the streams never raise: `arun_stream` ends with the
// record {"error": "Streaming failed: {e}"}, `arun_a2a_stream` with an
// ERROR event. Registering A2A agents or MCP servers is refused. An agent
// must outlive its streams.

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/config/langflow_agent_config.hpp"
#include "tarn_agents/types/a2a_stream_record.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

class LangflowApiClient;

struct LangflowAgentOptions {
  std::optional<std::string> description{};  // the instruction when absent or empty
  std::optional<std::string> base_url{};      // wins over the configuration's when non-empty
  std::optional<std::string> api_key{};       // wins over the configuration's when non-empty
  // A LangflowAgentConfig (updated in place and shared), a map (copied), or
  // none; anything else is ignored.
  ConfigArg config{};
  boost::json::object kwargs{};  // further keyword arguments, ignored
};

class LangflowAgent : public BaseAgent {
 public:
  LangflowAgent(std::string name, std::string instruction, std::string flow_id, LangflowAgentOptions options = {});

  // The agent's configuration record (the same object as `config`).
  const std::shared_ptr<LangflowAgentConfig> langflow_config;
  const std::string flow_id;
  const std::shared_ptr<LangflowApiClient> api_client;

  // The result holds the reply text under "output".
  AgentRunResult run(std::string query, RunArgs args = {}) override;
  aio::awaitable<AgentRunResult> arun(std::string query, RunArgs args = {}) override;
  // Every non-empty content of the streamed run in order (message texts,
  // "Stream completed" for the end event, the display form of other events).
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string query, RunArgs args = {}) override;
  // A status update "Performing agent tasks" (step "status_update_001"),
  // one status update per event that is neither a message nor the end,
  // then one final response with the last message text; or an ERROR event
  // "A2A streaming failed: {e}" after a failure. Every record's metadata
  // holds "agent_name", "step_id", "previous_step_ids" (empty) and, when
  // known, "session_id".
  virtual aio::AsyncGenerator<A2AStreamRecord> arun_a2a_stream(std::string query, RunArgs args = {});

  // NotImplementedError "Langflow agents don't support A2A agent registration".
  void register_a2a_agents(const std::vector<a2a::AgentCard>& agents) override;
  // NotImplementedError "Langflow agents don't support MCP servers".
  void add_mcp_server(const McpConfig& mcp_config) override;

  // Whether the Langflow server answers its health endpoint; never raises.
  aio::awaitable<bool> health_check() const;

 protected:
  // The agents' contract operations, for the class and its subclasses.
  // The record from the arguments: a new one, a map's copy with the
  // arguments over it (the flow id always), or the given record updated in
  // place by the non-empty arguments.
  static std::shared_ptr<LangflowAgentConfig> _create_or_update_config(const std::string& flow_id,
                                                                       const std::optional<std::string>& base_url,
                                                                       const std::optional<std::string>& api_key,
                                                                       const ConfigArg& config);
  // The session id of one call: a truthy "thread_id" of `configurable` as
  // it is, else a new UUID4. TypeError for a `configurable` that is given
  // but no map.
  boost::json::value _get_or_create_session(const RunArgs& args) const;

  A2AEvent _create_initial_status_event(const boost::json::value& session_id) const;
  A2AEvent _create_final_response_event(std::string content, const boost::json::value& session_id) const;
  // The session id an error event reports when the stream has none of its
  // own: the session id rule applied again, or null when it fails.
  boost::json::value _get_error_session_id(const RunArgs& args) const;
  A2AEvent _create_error_event(const std::string& error_message, const boost::json::value& session_id) const;
  A2AEvent _create_a2a_event(A2AStreamEventType event_type, std::string content, bool is_final = false,
                             std::optional<boost::json::object> metadata = std::nullopt,
                             const boost::json::value& session_id = nullptr) const;

 private:
  LangflowAgent(std::string&& name, std::string&& instruction, LangflowAgentOptions&& options,
                std::shared_ptr<LangflowAgentConfig> record);
  // The per-call options as the keyword arguments handed to the client.
  static boost::json::object client_kwargs(const RunArgs& args);
  std::string log_prefix() const;
};

}  // namespace tarn_agents
