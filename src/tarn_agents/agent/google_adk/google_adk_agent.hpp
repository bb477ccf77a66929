#pragma once
// GoogleADKAgent: an agent whose model work is done by the ADK runtime. It
// owns a two-level tree of ADK agents (one main agent with the tools, one
// agent below it per sub-agent), one in-memory session service for its whole
// life, and its tools: its own (functions and ADK tools, renamed to the
// Google tool-name rules), remote A2A agents registered as tools, and, for
// each run while MCP servers are configured, the tools fetched from them.
//
//   auto agent = std::make_shared<GoogleADKAgent>("weather", "You answer weather questions.",
//                                                 "gemini-2.0-flash",
//                                                 GoogleADKAgentOptions{.tools = {forecast}});
//   auto result = agent->run("Weather in Paris?");   // result "output", "tool_calls", "session_id"
//
// Runs turn failures into values: `run` and `arun` answer a record with
// "output" "Error in agent execution: {e}", "error" and "session_id";
// `arun_stream` ends with an error text; `arun_a2a_stream` with a "failed"
// status record. An agent must outlive its streams.

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/platform/adk/function_tool.hpp"
#include "tarn_agents/platform/adk/llm_agent.hpp"
#include "tarn_agents/platform/adk/runner.hpp"
#include "tarn_agents/platform/adk/session.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn_agents {

// The temperature of every ADK agent the agent builds.
inline constexpr double MODEL_TEMPERATURE = 0.2;
// The sign-in address reported when a credential request names none.
inline constexpr const char* DEFAULT_AUTH_URL = "https://accounts.example.com/oauth2/authorize";

class GoogleADKAgent;

// A tool given to the agent: an ADK tool, a described function, or any other
// value (refused with "Unsupported tool type: {type}").
using GoogleADKTool = std::variant<adk::ToolPtr, adk::FunctionPtr, boost::json::value>;

struct GoogleADKAgentOptions {
  std::vector<GoogleADKTool> tools{};
  std::optional<std::string> description{};  // the instruction when absent or empty
  int max_iterations = 3;                      // kept clamped to 1..10
  std::vector<std::shared_ptr<GoogleADKAgent>> agents{};  // sub-agents, one level deep
  ConfigArg config{};
  std::optional<boost::json::object> tool_configs{};
  boost::json::object kwargs{};
};

// What a run's set-up gives: its runner, ids and the user's message.
struct GoogleADKRunEnvironment {
  std::shared_ptr<adk::Runner> runner;
  std::string session_id;
  std::string user_id;
  adk::Content user_message;
};

class GoogleADKAgent : public BaseAgent {
 public:
  // ValueError "Unsupported tool type: {type}" for a tool of another kind,
  // "Failed to initialize ADK agent: {e}" when the ADK agents cannot be built
  // (an unknown model, for one).
  GoogleADKAgent(std::string name, std::string instruction, std::string model, GoogleADKAgentOptions options = {});

  // BaseAgent's members with the operations this class defines over them.
  static const ordo_core::ClassMembers& class_members();

  const std::string adk_model;  // the model name, handed to ADK unchanged
  const int max_iterations;
  const std::vector<std::shared_ptr<GoogleADKAgent>> agents;
  const std::shared_ptr<adk::InMemorySessionService> session_service;

  // The tools the model is offered, and the ADK agent tree, as of now.
  adk::Tools adk_tools() const;
  adk::LlmAgentPtr adk_native_agent() const;

  AgentRunResult run(std::string query, RunArgs args = {}) override;
  aio::awaitable<AgentRunResult> arun(std::string query, RunArgs args = {}) override;
  // The stripped text of every text part of every event, as it arrives; a
  // failure ends the stream with one text beginning "Error in streaming: ",
  // "Error in streaming setup: " or "Unexpected error in arun_stream setup: ".
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string query, RunArgs args = {}) override;
  // Agent status records {"status", "content"}: "working" for tool calls and
  // texts, "completed" with the answer, "auth_required" with {"message",
  // "auth_url"}, "failed" and "canceled". The session id is the "thread_id"
  // of `configurable`.
  aio::AsyncGenerator<boost::json::object> arun_a2a_stream(std::string query, RunArgs args = {});

  // One tool per card, behind the agent's tools; the ADK agents are rebuilt.
  void register_a2a_agents(const std::vector<a2a::AgentCard>& agent_cards) override;
  // Stores copies of the servers' settings one by one (their tools are
  // fetched at every run): ValueError "MCP configuration must not be empty
  // or None", KeyError "Server '{name}' already exists in MCP configuration",
  // ValueError "Configuration for server '{name}' must be a dictionary".
  void add_mcp_server(const McpConfig& mcp_config) override;

 protected:
  // The agents' contract operations, for the class and its subclasses.
  adk::ToolPtr _process_tool(const GoogleADKTool& tool) const;
  adk::Tools _setup_tools() const;
  void _load_agent();
  aio::awaitable<void> _register_mcp_tools();
  aio::awaitable<GoogleADKRunEnvironment> _prepare_run_environment(std::string query,
                                                                   std::optional<std::string> session_id_override,
                                                                   std::optional<std::string> user_id_override,
                                                                   std::optional<std::string> app_name_override,
                                                                   std::string log_prefix = "Processing");
  aio::awaitable<AgentRunResult> _arun(std::string query, RunArgs args);

  static std::string _extract_text_from_event(const adk::Event& event);
  static boost::json::array _extract_tool_calls_from_event(const adk::Event& event);
  static boost::json::array _extract_tool_responses_from_event(const adk::Event& event);

  // The status stream's classification of one event: its record (or none)
  // and whether it ends the stream.
  struct EventVerdict {
    std::optional<boost::json::object> record;
    bool final = false;
  };
  static EventVerdict _process_adk_event(const adk::Event& event, std::vector<std::string>& pending_text);
  static bool _check_event_requires_auth(const adk::Event& event);
  static std::string _extract_auth_url_from_event(const adk::Event& event);

 private:
  adk::Tools prepared(adk::Tools tools) const;
  adk::LlmAgentPtr build_tree(const adk::Tools& tools) const;
  McpConfig mcp_config_snapshot() const;

  mutable std::mutex mutex_;
  // The agent's own tools (its functions and remote agents), kept apart from
  // the MCP tools of the last run, which replace each other run after run.
  adk::Tools own_tools_;
  adk::Tools tools_;
  adk::LlmAgentPtr adk_native_agent_;
};

}  // namespace tarn_agents
