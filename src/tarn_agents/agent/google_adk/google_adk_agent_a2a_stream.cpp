// The Google ADK agent's status stream for A2A servers and delegating
// agents: every ADK event classified into a {"status", "content"} record.

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"

#include "tarn_agents/agent/google_adk/detail/google_adk_agent_operations.hpp"
#include "tarn_agents/agent/google_adk/detail/google_adk_logger.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace json = boost::json;

namespace tarn_agents {
namespace {

json::object status_record(const char* status, json::value content) {
  return json::object{{"status", status}, {"content", std::move(content)}};
}

bool is_credential_request(const adk::Part& part) {
  return part.function_call && part.function_call->name == adk::REQUEST_CREDENTIAL_FUNCTION_CALL_NAME;
}

// Each step down checks presence and type first, so a malformed credential gives no address rather
// than an exception.
std::optional<std::string> oauth_uri_from_credential(const json::value* credential) {
  if (!credential || !credential->is_object()) return std::nullopt;
  const auto* oauth2 = credential->as_object().if_contains("oauth2");
  if (!oauth2 || !oauth2->is_object()) return std::nullopt;
  const auto* uri = oauth2->as_object().if_contains("auth_uri");
  if (!uri || !uri->is_string()) return std::nullopt;
  return std::string(uri->as_string());
}

std::optional<std::string> auth_uri_from_config(const json::value& auth_config) {
  if (!auth_config.is_object()) return std::nullopt;
  return oauth_uri_from_credential(auth_config.as_object().if_contains("exchanged_auth_credential"));
}

// as_object relies on the entries being objects, as _extract_tool_calls_from_event builds them.
// Calls to search and fetch give "Processing with tools: search, fetch".
json::object tool_calls_record(const json::array& tool_calls) {
  std::string names;
  for (const auto& call : tool_calls) {
    if (!names.empty()) names += ", ";
    const auto* name = call.as_object().if_contains("name");
    if (name && name->is_string()) names += std::string(name->as_string());
  }
  return status_record("working", json::value("Processing with tools: " + names));
}

}  // namespace

// A credential request counts only when its call id is also among the event's long-running ids;
// otherwise the event goes on to be reported as an ordinary tool call.
bool GoogleADKAgent::_check_event_requires_auth(const adk::Event& event) {
  if (!event.content || !event.content->parts || event.content->parts->empty()) return false;
  for (const auto& part : *event.content->parts) {
    if (!is_credential_request(part)) continue;
    if (event.long_running_tool_ids && event.long_running_tool_ids->count(part.function_call->id)) return true;
  }
  return false;
}

// Takes the first non-empty address found in the credential requests. A request without
// auth_config or with an empty auth_uri is passed over, and DEFAULT_AUTH_URL is the answer when
// none is left.
std::string GoogleADKAgent::_extract_auth_url_from_event(const adk::Event& event) {
  if (!event.content || !event.content->parts || event.content->parts->empty()) return DEFAULT_AUTH_URL;
  for (const auto& part : *event.content->parts) {
    if (!is_credential_request(part)) continue;
    const auto* auth_config = part.function_call->args.if_contains("auth_config");
    if (!auth_config) continue;
    if (auto uri = auth_uri_from_config(*auth_config); uri && !uri->empty()) return *uri;
  }
  return DEFAULT_AUTH_URL;
}

// The order of the checks matters. A credential request is itself a function call, so the sign-in
// check has to come before the tool-call check or the event would be reported as "working". Tool
// calls in turn come before the final-response check, so an event that carries one does not end
// the stream.
GoogleADKAgent::EventVerdict GoogleADKAgent::_process_adk_event(const adk::Event& event,
                                                                std::vector<std::string>& pending_text) {
  if (_check_event_requires_auth(event)) {
    json::object content{{"message", "Authentication required to proceed."},
                         {"auth_url", _extract_auth_url_from_event(event)}};
    return {status_record("auth_required", std::move(content)), true};
  }
  auto tool_calls = _extract_tool_calls_from_event(event);
  if (!tool_calls.empty()) return {tool_calls_record(tool_calls), false};
  if (event.is_final_response()) {
    auto text = _extract_text_from_event(event);
    return {status_record("completed", json::value(text.empty() ? "Task completed successfully." : text)), true};
  }
  auto text = _extract_text_from_event(event);
  if (text.empty()) return {};
  // The buffer is emptied once its text goes into a record, so no later record repeats it.
  pending_text.push_back(std::move(text));
  std::string joined;
  for (const auto& piece : pending_text) {
    if (!joined.empty()) joined += " ";
    joined += piece;
  }
  if (joined.empty()) return {};
  pending_text.clear();
  return {status_record("working", json::value(joined)), false};
}

// query and args are moved into the closure because the body goes on running after this call has
// returned; the agent itself is held only as a bare pointer.
aio::AsyncGenerator<json::object> GoogleADKAgent::arun_a2a_stream(std::string query, RunArgs args) {
  return aio::AsyncGenerator<json::object>([this, query = std::move(query), args = std::move(args)](
                                               aio::Yield<json::object> yield) -> aio::awaitable<void> {
    ordo_core::TracedCoroutine span(google_adk_agent_operations().arun_a2a_stream, args.context);
    // Read before any error handling: a configurable that is no map fails
    // the first pull itself.
    std::optional<std::string> session_id;
    // A null configurable counts as absent, and a thread_id that is not a string is ignored.
    // Either way, as with an empty thread_id, the set-up makes a new session id.
    if (args.configurable && !args.configurable->is_null()) {
      const auto* configurable = args.configurable->if_object();
      if (!configurable) throw common::TypeError("configurable must be a dictionary");
      if (const auto* thread_id = configurable->if_contains("thread_id"); thread_id && thread_id->is_string())
        session_id = std::string(thread_id->as_string());
    }

    std::optional<GoogleADKRunEnvironment> environment;
    // The message is kept until after the handler, because co_await, which yield needs, is not
    // allowed inside a catch block.
    std::string setup_error;
    try {
      environment = co_await _prepare_run_environment(query, session_id, args.user_id, args.app_name, "Processing A2A");
    } catch (...) {
      aio::rethrow_if_cancelled();
      bool value_error = false;
      try {
        // Rethrown to learn its type. Once the inner handler ends, current_exception is the outer
        // exception again, which the message below reads.
        throw;
      } catch (const common::ValueError&) {
        value_error = true;
      } catch (...) {
      }
      setup_error = std::string(value_error ? "A2A stream setup error: " : "Unexpected error in A2A stream setup: ") +
                    common::exception_message(std::current_exception());
    }
    if (!environment) {
      google_adk_logger().error(setup_error);
      auto record = status_record("failed", json::value(setup_error));
      co_await yield(std::move(record));
      co_return;
    }

    std::vector<std::string> pending_text;
    bool has_yielded_something = false;
    std::string stream_error;
    bool canceled = false;
    {
      // The enclosing scope destroys the event generator before a closing record is sent.
      auto events =
          environment->runner->run_async(environment->user_id, environment->session_id, environment->user_message);
      try {
        while (true) {
          std::optional<adk::Event> event;
          try {
            // Only a cancellation during this wait becomes a "canceled" record; one raised at the
            // yield below reaches the outer handler and is passed on without a record.
            event = co_await events.next();
          } catch (...) {
            // A cancellation while the runtime works is told to the reader
            // as a "canceled" record, then raised again.
            if (!aio::is_cancellation(std::current_exception())) throw;
            canceled = true;
          }
          if (canceled || !event) break;
          auto verdict = _process_adk_event(*event, pending_text);
          if (verdict.record) {
            has_yielded_something = true;
            co_await yield(std::move(*verdict.record));
          }
          // Stops reading after a "completed" or "auth_required" record, even if the runtime has
          // more events.
          if (verdict.final) break;
        }
      } catch (...) {
        aio::rethrow_if_cancelled();
        stream_error = "Error in A2A streaming: " + common::exception_message(std::current_exception());
      }
    }
    if (canceled) {
      google_adk_logger().warning("A2A stream canceled for session " + environment->session_id + ".");
      auto record = status_record("canceled", json::value("The operation was canceled."));
      // Cleared first so that the yield can hand the record over; Cancelled is thrown afterwards,
      // so the caller still sees the cancellation.
      co_await aio::clear_cancellation();
      co_await yield(std::move(record));
      throw aio::Cancelled();
    }
    // This record may follow "working" records already sent, so a reader must not take those for
    // success.
    if (!stream_error.empty()) {
      google_adk_logger().error(stream_error + " (Session: " + environment->session_id + ")");
      auto record = status_record("failed", json::value(stream_error));
      co_await yield(std::move(record));
      co_return;
    }
    // A run whose events gave no tool call, no text and no final response still sends one record,
    // so the reader is not left with an empty stream.
    if (!has_yielded_something) {
      auto record = status_record("completed", json::value("No specific response was generated, but the task completed."));
      co_await yield(std::move(record));
    }
  });
}

}  // namespace tarn_agents
