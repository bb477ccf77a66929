#pragma once
// ToolCallRunner: how the tool calls of one visit of a ReAct agent's "tools"
// node run. The node makes one per visit from explicit inputs (the tools by
// name, the run's tool-output manager and thread, the run configurations,
// the agent's name) and owns it until every call it started has ended.
// One call: look-up, "$tool_output.<call_id>" arguments, the tool run
// configuration, plain or streaming execution, reference records, automatic
// storage of the output, timing, and the conversion of the output into tool
// messages. Failures become the text the model receives as the result; a
// call never raises but for a cancellation.

#include "tarn_agents/agent/graph/event_factory.hpp"
#include "tarn_agents/agent/react/tool_run_configs.hpp"
#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/graph/stream.hpp"

#include <boost/json/value.hpp>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

// What one tool call produced.
struct ToolCallResult {
  chat::Messages messages;
  boost::json::array artifacts;
  boost::json::object metadata_delta;
  References references;
  std::optional<UsageRecord> step_usage;
};

// The arguments of the automatic storage of one tool output.
struct ToolStorageParams {
  chat::ToolPtr tool;
  chat::ToolOutput tool_output;
  chat::ToolCall tool_call;
  std::string tool_call_id;
  boost::json::object resolved_args;  // after references were resolved
  graph::State state;
};

// What a managed tool execution gives: the output the model receives, the
// seconds the call took and the reference records the tool supplied.
struct ManagedToolOutcome {
  chat::ToolOutput tool_output;
  double elapsed = 0.0;
  References references;
};

// The final output of a streaming tool run, and whether the stream failed
// (its output is then the error text).
struct StreamingToolOutcome {
  chat::ToolOutput tool_output;
  bool failed = false;
};

class ToolCallRunner {
 public:
  // The tools by name (a later tool of the same name wins).
  using ToolMap = std::map<std::string, chat::ToolPtr, std::less<>>;

  struct Inputs {
    std::shared_ptr<const ToolMap> tools;
    // The run's manager; none turns tool-output management off for the visit.
    std::shared_ptr<ToolOutputManager> output_manager;
    // The settings references are resolved with (the agent's manager's).
    ToolOutputConfig reference_settings;
    // The run's conversation thread, read once when management is on (or
    // the failure to read it, which every call that needs it reports).
    std::string thread_id;
    std::exception_ptr thread_id_error;
    // Outlive the runner.
    const ToolRunConfigs& run_configs;
    const EventFactory& events;
    const std::string& agent_name;
  };

  explicit ToolCallRunner(Inputs inputs) : in_(std::move(inputs)) {}

  const ToolMap& tools() const noexcept { return *in_.tools; }
  const std::shared_ptr<ToolOutputManager>& output_manager() const noexcept { return in_.output_manager; }

  // One call, its own run configuration taken over. The caller holds the
  // call, the state and the artifacts the state held until it ends.
  aio::awaitable<ToolCallResult> run(const chat::ToolCall& tool_call, chat::RunConfig config,
                                     const graph::State& state, const boost::json::array& pending_artifacts) const;

  // The call's tool run and everything around it (references in, the run
  // configuration, the output stored); never raises but for a cancellation:
  // failures become the output text. The caller holds the call, its id, its
  // configuration (which is taken from) and the state until it ends.
  aio::awaitable<ManagedToolOutcome> execute_with_management(chat::ToolPtr tool, const chat::ToolCall& tool_call,
                                                             const std::string& tool_call_id,
                                                             chat::RunConfig& config, const graph::State& state) const;

  // The call's arguments with "$tool_output.<call_id>" references replaced
  // by the stored outputs; ToolReferenceError for a reference that is
  // malformed or names nothing stored in the run's thread.
  boost::json::object resolve_arguments(const chat::ToolCall& tool_call) const;

  // Stores the output when the tool asks for it (blocking: the caller is off
  // the loop or the manager keeps its outputs in memory).
  void store_output(const ToolStorageParams& params) const;

  // A streaming tool's run: its tool-call and tool-result records go to the
  // run's custom stream as events, the last map record gives the output; a
  // failed stream becomes an error text and one error event.
  aio::awaitable<StreamingToolOutcome> run_streaming(chat::ToolPtr tool, chat::ToolCall tool_call,
                                                     chat::RunConfig tool_config) const;
  void emit_tool_error_event(aio::Context* context, const graph::StreamWriter& writer, const std::string& tool_name,
                             const std::string& error_msg) const;

  // The reference records a tool gives for its output (none when it keeps
  // no output history or cannot format references; failures are logged).
  static References references_from_tool(chat::BaseTool& tool, const chat::ToolOutput& tool_output);

 private:
  // The parts of a managed execution that few calls take, in coroutines of
  // their own so that their state is not carried by every call.
  aio::awaitable<StreamingToolOutcome> stream_with_resolved_arguments(const chat::ToolPtr& tool,
                                                                      const chat::ToolCall& tool_call,
                                                                      const boost::json::object& resolved_args,
                                                                      chat::RunConfig& tool_config) const;
  aio::awaitable<void> store_in_background(const ManagedToolOutcome& outcome, chat::ToolPtr tool,
                                           const chat::ToolCall& tool_call, const std::string& tool_call_id,
                                           boost::json::object resolved_args, const graph::State& state) const;
  // The run's thread; throws what reading it threw.
  const std::string& thread_id() const;

  Inputs in_;
};

}  // namespace tarn_agents
