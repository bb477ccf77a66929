// Runs of the Google ADK agent: the set-up every run shares, the answer of
// `arun` and `run`, the text stream and the event readers.

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"

#include "tarn_agents/agent/google_adk/detail/google_adk_agent_operations.hpp"
#include "tarn_agents/agent/google_adk/detail/google_adk_logger.hpp"
#include "tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"

#include <boost/algorithm/string/trim.hpp>

namespace json = boost::json;

namespace tarn_agents {
namespace {

// Treats an empty string like a missing one, so that the callers' value_or defaults apply to both.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

std::string stripped(const std::string& text) { return boost::algorithm::trim_copy(text); }

std::string current_error() { return common::exception_message(std::current_exception()); }

// Must be called inside a catch block: a bare throw with no exception being handled ends the
// process.
bool current_is_value_error() {
  try {
    throw;
  } catch (const common::ValueError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Fetches the MCP tools for one run and swaps in a tool list and a tree that hold them. The fetch
// and the build both come before the store, so if either fails the agent keeps the list and tree
// it had.
aio::awaitable<void> GoogleADKAgent::_register_mcp_tools() {
  // The client gets a copy of the settings; a server added during the fetch is used from the next
  // run on.
  GoogleADKMCPClient client(mcp_config_snapshot());
  adk::Tools fetched;
  std::exception_ptr failure;
  try {
    fetched = co_await client.get_tools();
  } catch (...) {
    aio::rethrow_if_cancelled();
    failure = std::current_exception();
  }
  if (failure) {
    std::string message = "Failed to load tools from MCP servers: " + common::exception_message(failure);
    google_adk_logger().error(message, logkit::LogOptions{{}, false, failure});
    // Rethrown so that throw_with_nested finds a current exception to attach as the cause.
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      std::throw_with_nested(common::ValueError(message));
    }
  }
  // Each run's tools are the agent's own followed by this run's MCP tools, so
  // the list never grows from run to run.
  adk::Tools own;
  {
    std::lock_guard lock(mutex_);
    own = own_tools_;
  }
  own = prepared(std::move(own));
  adk::Tools tools = own;
  tools.insert(tools.end(), fetched.begin(), fetched.end());
  // Cleaning renames the shared tools in place, so the list stored below holds the cleaned names
  // too.
  auto tree = build_tree(prepared(tools));
  {
    std::lock_guard lock(mutex_);
    tools_ = tools;
    adk_native_agent_ = tree;
  }
  // With 2 own and 3 fetched tools this logs 5 in total, and a second run logs 5 again, not 8.
  google_adk_logger().info("Re-initialized agent with " + std::to_string(tools.size()) + " total tools (" +
                           std::to_string(own.size()) + " function tools + " + std::to_string(fetched.size()) +
                           " MCP tools)");
}

// Readies one run in an order that matters: MCP tools first, because they replace the tree; then
// the session; then the runner, which takes the tree as it stands at that moment.
aio::awaitable<GoogleADKRunEnvironment> GoogleADKAgent::_prepare_run_environment(
    std::string query, std::optional<std::string> session_id_override, std::optional<std::string> user_id_override,
    std::optional<std::string> app_name_override, std::string log_prefix) {
  if (!adk_native_agent()) throw common::ValueError("ADK Native agent not initialized.");
  if (!mcp_config_snapshot().empty()) co_await _register_mcp_tools();
  // A missing or empty id gives a new uuid, so runs without an id do not share a session.
  std::string session_id = non_empty(session_id_override).value_or(common::uuid4());
  std::string user_id = non_empty(user_id_override).value_or("default_user");
  std::string app_name = non_empty(app_name_override).value_or("tarn_agents_app");
  google_adk_logger().info(log_prefix + " query: '" + query + "' with session " + session_id + ", user " + user_id +
                           ", app " + app_name);
  GoogleADKRunEnvironment environment;
  environment.user_message = adk::Content("user", std::vector<adk::Part>{adk::Part::from_text(std::move(query))});
  // Created under the same app, user and session ids that the run uses, since ADK looks a session
  // up by all three.
  session_service->create_session(app_name, user_id, session_id);
  environment.runner = std::make_shared<adk::Runner>(adk_native_agent(), app_name, session_service);
  environment.session_id = std::move(session_id);
  environment.user_id = std::move(user_id);
  co_return environment;
}

// Shared by arun and run. Reads events up to the final response, gathering tool calls from each
// one read but text from the final one alone. A failure becomes a record with "error" in place of
// "tool_calls".
aio::awaitable<AgentRunResult> GoogleADKAgent::_arun(std::string query, RunArgs args) {
  // Goes into the error record if the set-up fails; once the environment exists, its real id takes
  // over, which may be a generated one.
  std::string reported_session = non_empty(args.session_id).value_or("unknown_due_to_early_error");
  std::exception_ptr failure;
  try {
    auto environment = co_await _prepare_run_environment(query, args.session_id, args.user_id, args.app_name,
                                                         "Processing (internal async run)");
    reported_session = environment.session_id;
    json::array tool_calls;
    std::string final_text;
    {
      auto events = environment.runner->run_async(environment.user_id, environment.session_id,
                                                  environment.user_message);
      while (auto event = co_await events.next()) {
        for (auto& call : _extract_tool_calls_from_event(*event)) tool_calls.push_back(std::move(call));
        if (event->is_final_response()) {
          final_text = _extract_text_from_event(*event);
          break;
        }
      }
      // The loop leaves at the final response, when the generator may have more to give, so it is
      // closed explicitly.
      co_await events.aclose();
    }
    AgentRunResult result;
    result.set("output", json::value(final_text.empty() ? "No response generated" : final_text));
    result.set("tool_calls", json::value(std::move(tool_calls)));
    result.set("session_id", json::value(environment.session_id));
    co_return result;
  } catch (...) {
    // Must come first: without it, a cancelled run would be answered with an ordinary error
    // record.
    aio::rethrow_if_cancelled();
    failure = std::current_exception();
  }
  std::string error = common::exception_message(failure);
  std::string output = "Error in agent execution: " + error;
  google_adk_logger().error(output + " (Session: " + reported_session + ")");
  AgentRunResult result;
  result.set("output", json::value(output));
  result.set("error", json::value(error));
  result.set("session_id", json::value(reported_session));
  co_return result;
}

aio::awaitable<AgentRunResult> GoogleADKAgent::arun(std::string query, RunArgs args) {
  ordo_core::TracedCoroutine span(google_adk_agent_operations().arun, args.context);
  co_return co_await _arun(std::move(query), std::move(args));
}

// Blocks on _arun rather than arun, so the call is traced once, as run. Failures inside the run
// arrive as records; the handler is for RuntimeErrors around the event loop, and keeps the first
// one nested.
AgentRunResult GoogleADKAgent::run(std::string query, RunArgs args) {
  ordo_core::TracedCall span(google_adk_agent_operations().run);
  try {
    // Checked before blocking, since a thread that waits inside its own event loop would stall the
    // work it waits for.
    if (aio::in_library_loop()) throw common::RuntimeError("this thread already runs an event loop");
    return aio::run_blocking([&] { return _arun(query, args); });
  } catch (const common::RuntimeError& e) {
    std::throw_with_nested(
        common::RuntimeError("Agent '" + name + "': Error in synchronous 'run'. Original: " + e.what()));
  }
}

// Unlike _arun, this does not stop at the final response but reads until the events end, and it
// sends each text part as a chunk of its own. A set-up failure gives one chunk and nothing more.
aio::AsyncGenerator<AgentStreamChunk> GoogleADKAgent::arun_stream(std::string query, RunArgs args) {
  return aio::AsyncGenerator<AgentStreamChunk>([this, query = std::move(query), args = std::move(args)](
                                                   aio::Yield<AgentStreamChunk> yield) -> aio::awaitable<void> {
    ordo_core::TracedCoroutine span(google_adk_agent_operations().arun_stream, args.context);
    std::optional<GoogleADKRunEnvironment> environment;
    std::string setup_error;
    try {
      environment = co_await _prepare_run_environment(query, args.session_id, args.user_id, args.app_name, "Streaming");
    } catch (...) {
      aio::rethrow_if_cancelled();
      // The prefix tells a ValueError, such as a failed MCP fetch, from other failures.
      setup_error = current_is_value_error() ? "Error in streaming setup: " + current_error()
                                             : "Unexpected error in arun_stream setup: " + current_error();
    }
    if (!environment) {
      google_adk_logger().error(setup_error);
      AgentStreamChunk chunk(setup_error);
      co_await yield(std::move(chunk));
      co_return;
    }
    std::string stream_error;
    {
      auto events =
          environment->runner->run_async(environment->user_id, environment->session_id, environment->user_message);
      try {
        while (auto event = co_await events.next()) {
          if (!event->content || !event->content->parts) continue;
          for (const auto& part : *event->content->parts) {
            // A part with a function call is skipped even if it also has text.
            if (part.function_call || !part.text) continue;
            std::string text = stripped(*part.text);
            if (text.empty()) continue;
            AgentStreamChunk chunk(std::move(text));
            co_await yield(std::move(chunk));
          }
        }
      } catch (...) {
        // Cancellations leave here; other failures are sent after the scope, as a catch block
        // cannot co_await.
        aio::rethrow_if_cancelled();
        stream_error = "Error in streaming: " + current_error();
      }
    }
    if (!stream_error.empty()) {
      google_adk_logger().error(stream_error + " (Session: " + environment->session_id + ")");
      AgentStreamChunk chunk(stream_error);
      co_await yield(std::move(chunk));
    }
  });
}

// Trims each part and joins what is left with single spaces: parts " Hi ", "" and "there" give "Hi
// there". Blank parts add no extra space.
std::string GoogleADKAgent::_extract_text_from_event(const adk::Event& event) {
  if (!event.content || !event.content->parts || event.content->parts->empty()) return {};
  std::string out;
  for (const auto& part : *event.content->parts) {
    if (!part.text) continue;
    std::string text = stripped(*part.text);
    if (text.empty()) continue;
    if (!out.empty()) out += " ";
    out += text;
  }
  return out;
}

// Credential requests are listed too, as they are function calls; the calls keep the order of the
// parts.
json::array GoogleADKAgent::_extract_tool_calls_from_event(const adk::Event& event) {
  json::array calls;
  if (!event.content || !event.content->parts) return calls;
  for (const auto& part : *event.content->parts)
    if (part.function_call)
      calls.push_back(json::object{{"name", part.function_call->name}, {"args", part.function_call->args}});
  return calls;
}

// An event without content or parts gives an empty array, as with tool calls.
json::array GoogleADKAgent::_extract_tool_responses_from_event(const adk::Event& event) {
  json::array responses;
  if (!event.content || !event.content->parts) return responses;
  for (const auto& part : *event.content->parts)
    if (part.function_response)
      responses.push_back(
          json::object{{"name", part.function_response->name}, {"response", part.function_response->response}});
  return responses;
}

}  // namespace tarn_agents
