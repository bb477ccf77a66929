// One tool call of a ReAct agent's tool node: look-up, references in the
// arguments, the tool run configuration, the tool's run, reference records,
// automatic storage of the output, timing, and the tool messages.

#include "tarn_agents/agent/react/tool_call_runner.hpp"

#include "tarn_agents/agent/react/detail/react_log.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent_tool_output.hpp"
#include "tarn_agents/utils/langgraph/tool_reference_resolver.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/ordo_core/model_call_span.hpp"

#include <chrono>

namespace tarn_agents {

namespace json = boost::json;
using react_detail::logger;

namespace {

double seconds_since(std::chrono::system_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
}

// The text form of a reference operation's unusable result.
std::string any_text(const std::any& value) {
  if (auto* json = std::any_cast<json::value>(&value)) return common::py_str(*json);
  if (auto* text = std::any_cast<std::string>(&value)) return *text;
  if (!value.has_value()) return "None";
  // Appended piece by piece: g++ 12 misreads "<" + a temporary as an
  // overlapping copy (-Wrestrict) when optimising.
  std::string out = "<";
  out += common::bare_class_name(value.type());
  out += '>';
  return out;
}

// What the log says of a stored output.
struct StoredOutputNote {
  std::string tool_name;
  std::string call_id;
  std::string thread_id;
};

void log_stored(const StoredOutputNote& note) {
  if (logger().is_enabled_for(logkit::DEBUG))
    logger().debug("Auto-stored output for tool '" + note.tool_name + "' with call_id: " + note.call_id +
                   " in thread: " + note.thread_id);
}

// The tool's run, its arguments and configuration taken from. The tool
// takes them by value: made here, in a plain function, they are not held in
// the caller's coroutine frame while the tool runs.
aio::awaitable<chat::ToolOutput> invoke_tool(chat::BaseTool& tool, json::object& args, chat::RunConfig& config) {
  return tool.ainvoke(std::move(args), std::move(config));
}

// The output the model receives from a tool call that failed, logged with the
// failure being handled.
std::string execution_error_output(const std::string& tool_name, const std::string& error) {
  logger().error("Tool execution error: " + error, {.exc_info = true});
  return "Error executing tool '" + tool_name + "': " + error;
}

}  // namespace

const std::string& ToolCallRunner::thread_id() const {
  if (in_.thread_id_error) std::rethrow_exception(in_.thread_id_error);
  return in_.thread_id;
}

aio::awaitable<ToolCallResult> ToolCallRunner::run(const chat::ToolCall& given_call, chat::RunConfig config,
                                                   const graph::State& state,
                                                   const json::array& pending_artifacts) const {
  chat::ToolPtr tool;
  if (auto it = in_.tools->find(given_call.name); it != in_.tools->end()) tool = it->second;
  // Only a call without any id gets one made up, on a copy; an empty id stays.
  std::optional<chat::ToolCall> with_id;
  if (!given_call.id) {
    with_id = given_call;
    with_id->id = "tool_call_" + common::short_id();
  }
  const chat::ToolCall& tool_call = with_id ? *with_id : given_call;
  const std::string& tool_call_id = *tool_call.id;

  ManagedToolOutcome outcome =
      co_await execute_with_management(std::move(tool), tool_call, tool_call_id, config, state);
  NormalisedToolOutput normalised;
  try {
    normalised = process_tool_output_result(outcome.tool_output, tool_call, outcome.elapsed, pending_artifacts);
  } catch (const common::ValidationError& e) {
    // Raised only for supplied "messages" that cannot all become messages:
    // the call fails with its error text, as for a failing tool; the run goes on.
    outcome.tool_output = execution_error_output(tool_call.name, e.what());
    normalised = process_tool_output_result(outcome.tool_output, tool_call, outcome.elapsed, pending_artifacts);
  }
  std::optional<UsageRecord> usage = extract_token_usage_from_tool_output(outcome.tool_output);
  add_usage_metadata_to_tool_message(normalised.messages, usage);
  co_return ToolCallResult{std::move(normalised.messages), std::move(normalised.artifacts),
                           std::move(normalised.metadata_delta), std::move(outcome.references), std::move(usage)};
}

aio::awaitable<ManagedToolOutcome> ToolCallRunner::execute_with_management(chat::ToolPtr tool,
                                                                           const chat::ToolCall& tool_call,
                                                                           const std::string& tool_call_id,
                                                                           chat::RunConfig& config,
                                                                           const graph::State& state) const {
  ManagedToolOutcome outcome;
  if (!tool) {
    outcome.tool_output = "Error: Tool '" + tool_call.name + "' not found.";
    co_return outcome;
  }
  // Arguments the model broke are its fault, like a wrong type in them: it
  // is told, and may send them again.
  if (tool_call.arguments_error) {
    std::string told =
        "Error: " + *tool_call.arguments_error + ". Call the tool again with its arguments as one JSON object.";
    logger().warning(told);
    outcome.tool_output = std::move(told);
    co_return outcome;
  }
  const auto start = std::chrono::system_clock::now();
  std::exception_ptr failure;
  try {
    // Resolving references reads stored outputs: from external storage that
    // is blocking I/O, done off the loop.
    const std::shared_ptr<ToolOutputManager>& run_manager = in_.output_manager;
    json::object resolved_args;
    if (run_manager && run_manager->is_external_storage()) {
      auto resolve = [&] { return resolve_arguments(tool_call); };
      resolved_args = co_await aio::offload(resolve);
    } else {
      resolved_args = resolve_arguments(tool_call);
    }
    in_.run_configs.enhance_tool_config(config, state, tool_call.name, tool_call_id);
    bool failed_stream = false;
    if (tool->has_streaming()) {
      StreamingToolOutcome streamed = co_await stream_with_resolved_arguments(tool, tool_call, resolved_args, config);
      outcome.tool_output = std::move(streamed.tool_output);
      failed_stream = streamed.failed;
    } else {
      // The arguments are wanted after the run only to store the output:
      // without a manager the tool is given them. (Chosen before the await:
      // GCC 12 mishandles a conditional's temporaries inside one.)
      json::object tool_args = run_manager ? json::object(resolved_args) : std::move(resolved_args);
      outcome.tool_output = co_await invoke_tool(*tool, tool_args, config);
    }
    // A failed stream's error text is no output of the tool: nothing is
    // collected from it or stored.
    if (!failed_stream) {
      outcome.references = references_from_tool(*tool, outcome.tool_output);
      // Without a manager nothing is stored, and the copies below are not made.
      if (run_manager)
        co_await store_in_background(outcome, tool, tool_call, tool_call_id, std::move(resolved_args), state);
    }
    outcome.elapsed = seconds_since(start);
    co_return outcome;
  } catch (...) {
    failure = std::current_exception();
  }
  aio::rethrow_if_cancelled(failure);
  const std::string error = common::exception_message(failure);
  outcome.elapsed = seconds_since(start);
  try {
    std::rethrow_exception(failure);
  } catch (const ToolReferenceError&) {
    outcome.tool_output = "Reference error in tool '" + tool_call.name + "': " + error;
    logger().error("Tool reference error: " + error, {.exc_info = true});
  } catch (...) {
    outcome.tool_output = execution_error_output(tool_call.name, error);
  }
  co_return outcome;
}

aio::awaitable<StreamingToolOutcome> ToolCallRunner::stream_with_resolved_arguments(
    const chat::ToolPtr& tool, const chat::ToolCall& tool_call, const json::object& resolved_args,
    chat::RunConfig& tool_config) const {
  // A streaming tool gets the resolved arguments too: the model was told
  // that a reference stands for the stored output.
  chat::ToolCall resolved_call = tool_call;
  resolved_call.args = resolved_args;
  ordo_core::ModelCallSpan span(ordo_core::ModelCallKind::execute_tool, tool->name, tool_config.context);
  co_return co_await run_streaming(tool, std::move(resolved_call), std::move(tool_config));
}

namespace {

// Whether the output of a call is stored at all (the thread is read only then).
bool is_stored(const ToolStorageParams& params) {
  return !params.tool_output.is_null() && params.tool && params.tool->store_final_output;
}

// What the run's manager is asked to store for one tool output. Plain
// strings and JSON copies: nothing in it is shared with the run's values.
StoreOutputParams storage_request(const ToolStorageParams& params, const std::string& thread_id,
                                  const std::string& agent_name) {
  return StoreOutputParams{.call_id = params.tool_call_id,
                           .tool_name = params.tool_call.name,
                           .data = storable_tool_output(params.tool_output),
                           .tool_args = params.resolved_args,
                           .thread_id = thread_id,
                           .description = std::nullopt,
                           .tags = std::nullopt,
                           .agent_name = agent_name};
}

}  // namespace

aio::awaitable<void> ToolCallRunner::store_in_background(const ManagedToolOutcome& outcome, chat::ToolPtr tool,
                                                         const chat::ToolCall& tool_call,
                                                         const std::string& tool_call_id, json::object resolved_args,
                                                         const graph::State& state) const {
  try {
    ToolStorageParams params{std::move(tool), outcome.tool_output, tool_call, tool_call_id, std::move(resolved_args),
                             state};
    if (in_.output_manager->is_external_storage()) {
      // External storage is blocking I/O: only the manager's store call
      // runs off the loop. Its request is built here and owned by the
      // call alone (plain strings and JSON, no copy-on-write value of
      // the run), so whenever the pool thread releases it, nothing the
      // loop still uses is touched.
      if (is_stored(params)) {
        StoreOutputParams request = storage_request(params, thread_id(), in_.agent_name);
        const StoredOutputNote note{request.tool_name, request.call_id, request.thread_id};
        auto store = [manager = in_.output_manager, owned = std::move(request)]() mutable {
          manager->store_output(std::move(owned));
        };
        co_await aio::offload(std::move(store));
        log_stored(note);
      }
    } else {
      store_output(params);
    }
  } catch (...) {
    aio::rethrow_if_cancelled();
    // The tool did its work: the model still gets its real output.
    logger().error("Failed to store output of tool '" + tool_call.name +
                       "': " + common::exception_message(std::current_exception()),
                   {.exc_info = true});
  }
}

json::object ToolCallRunner::resolve_arguments(const chat::ToolCall& tool_call) const {
  const std::shared_ptr<ToolOutputManager>& manager = in_.output_manager;
  if (!manager) return tool_call.args;
  const std::string& thread = thread_id();
  if (!manager->has_outputs(thread)) return tool_call.args;
  // The run's manager is searched; the agent's own supplies the settings.
  ToolReferenceResolver resolver(in_.reference_settings);
  json::object resolved = resolver.resolve_references(tool_call.args, *manager, thread);
  if (logger().is_enabled_for(logkit::DEBUG))
    logger().debug("Resolved references for tool '" + tool_call.name + "' in thread '" + thread +
                   "', Resolved args: " + common::py_str(resolved));
  return resolved;
}

void ToolCallRunner::store_output(const ToolStorageParams& params) const {
  if (!in_.output_manager || !is_stored(params)) return;
  StoreOutputParams request = storage_request(params, thread_id(), in_.agent_name);
  const StoredOutputNote note{request.tool_name, request.call_id, request.thread_id};
  in_.output_manager->store_output(std::move(request));
  log_stored(note);
}

References ToolCallRunner::references_from_tool(chat::BaseTool& tool, const chat::ToolOutput& tool_output) {
  References references;
  if (!tool.save_output_history || !tool.has_format_agent_reference()) return references;
  const std::string tool_class = common::bare_class_name(typeid(tool));
  try {
    std::any result = tool.format_agent_reference(tool_output);
    if (auto* list = std::any_cast<std::vector<tarn_core::Chunk>>(&result)) {
      for (auto& chunk : *list) references.push_back(std::make_shared<const tarn_core::Chunk>(std::move(chunk)));
    } else if (auto* shared = std::any_cast<std::vector<tarn_core::ChunkPtr>>(&result)) {
      references.insert(references.end(), shared->begin(), shared->end());
    } else if (auto* items = std::any_cast<References>(&result)) {
      references = std::move(*items);
    } else if (auto* chunk = std::any_cast<tarn_core::Chunk>(&result)) {
      references.push_back(std::make_shared<const tarn_core::Chunk>(std::move(*chunk)));
    } else if (auto* chunk_ptr = std::any_cast<tarn_core::ChunkPtr>(&result)) {
      references.push_back(*chunk_ptr);
    } else if (auto* array = std::any_cast<json::array>(&result)) {
      // A list is taken as a whole; what is not a record is dropped later.
      for (auto& item : *array) references.push_back(std::move(item));
    } else {
      logger().warning("Invalid reference data format from " + tool_class + ": " + any_text(result));
    }
  } catch (const common::AttributeError& e) {
    logger().warning("Failed to extract references from " + tool_class + ": " + e.what());
    references.clear();
  } catch (const common::ValueError& e) {
    logger().warning("Failed to extract references from " + tool_class + ": " + e.what());
    references.clear();
  } catch (const common::TypeError& e) {
    logger().warning("Failed to extract references from " + tool_class + ": " + e.what());
    references.clear();
  } catch (...) {
    aio::rethrow_if_cancelled();
    logger().error("Unexpected error extracting references from " + tool_class + ": " +
                       common::exception_message(std::current_exception()),
                   {.exc_info = true});
    references.clear();
  }
  return references;
}

}  // namespace tarn_agents
