#pragma once
// LangflowApiClient: the HTTP client of one flow on a Langflow server.
//
//   auto config = std::make_shared<LangflowAgentConfig>("my-flow");
//   config->base_url = "http://127.0.0.1:7860";
//   LangflowApiClient client(config);                      // key: config, else LANGFLOW_API_KEY
//   json::value reply = co_await client.call_flow("Hello", json::value("session-1"));
//   auto events = client.stream_flow("Hello");
//   while (auto value = co_await events.next())
//     if (auto event = LangflowApiClient::parse_stream_event(*value)) use(*event);
//
// The wire (every address under the base address):
//   POST {base}/api/v1/run/{flow_id}              flow run, one JSON reply
//   POST {base}/api/v1/run/{flow_id}?stream=true  one JSON event per line
//   GET  {base}/health                            true when answered 200
// Runs send "Content-Type: application/json", "x-api-key" and "accept:
// application/json" with the payload {"output_type": "chat", "input_type":
// "chat", "input_value", ["session_id"]}; the health check sends only
// "x-api-key". Each request opens a client of its own and closes it before
// the operation returns, raises or (streamed) ends; nothing is retried.
// A redirect to another scheme, host or port does not carry the key.
//
// Failures: the runs raise into their caller (net's HttpStatusError,
// common::ConnectionError and common::TimeoutError as they are; a reply
// that is not JSON as common::ValueError "Failed to parse flow response:
// {e}"); the health check and parse_stream_event never raise (a warning,
// then false or nothing). A cancellation always passes through.

#include "tarn_agents/config/langflow_agent_config.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarn_agents {

// LANGFLOW_BASE_URL as it was when the program started (set but empty
// stays empty), else the address a local Langflow server listens on,
// "http://localhost:7860".
const std::string& DEFAULT_LANGFLOW_BASE_URL();

// The logger of the client's module.
logkit::Logger& langflow_client_logger();

// The run address of a flow. ValueError when the flow id is empty or holds
// "/", "?", "#", white space or a control character: such an id would name
// another address than the flow's.
std::string langflow_run_url(const std::string& base_url, const std::string& flow_id, bool stream = false);
// The body of a flow run; "session_id" only when `session_id` is truthy, sent
// as given.
boost::json::object langflow_run_payload(std::string input_value, const boost::json::value& session_id = nullptr);

class LangflowApiClient {
 public:
  // ValueError "LANGFLOW_API_KEY not found. Please provide via config or
  // environment variable." when neither the record nor the environment has a
  // non-empty key. Base address, key and flow id are taken now: later
  // changes of the record do not reach the client.
  explicit LangflowApiClient(std::shared_ptr<LangflowAgentConfig> config);

  const std::shared_ptr<LangflowAgentConfig> config;
  const std::string flow_id;
  const std::string base_url;  // without trailing "/"
  const std::string api_key;   // never empty
  // The HTTP settings of every request: the record's httpx_client_options
  // (time-out per phase, proxies from the environment, redirects), else
  // their defaults (360 s, no proxies from the environment, followed).
  const net::ClientOptions client_options;

  // A session id per conversation thread, kept by the client for
  // applications that want one; the runs never read it.
  std::string get_or_create_session(const std::optional<std::string>& thread_id = std::nullopt);
  void clear_session(const std::string& thread_id);
  void clear_all_sessions();
  std::map<std::string, std::string> sessions() const;

  // The decoded reply of one flow run. `kwargs` are further options of the
  // caller, ignored; one named "input_value" or "session_id" is a TypeError
  // (the argument given twice).
  aio::awaitable<boost::json::value> call_flow(std::string input_value, boost::json::value session_id = nullptr,
                                               boost::json::object kwargs = {}) const;
  // Each line of a streamed run that holds JSON, decoded, as it arrives;
  // blank lines are skipped, other lines that are not JSON skipped with a
  // warning. Nothing is sent before the first pull. The keyword check is
  // made at the call.
  aio::AsyncGenerator<boost::json::value> stream_flow(std::string input_value,
                                                      boost::json::value session_id = nullptr,
                                                      boost::json::object kwargs = {}) const;

  // The parsed stream event of one streamed value:
  //   "add_message" -> {"type": "add_message", "sender" ("Unknown"), "content" (""), "raw"}
  //   "end"         -> {"type": "end", "content": "Stream completed", "final": true, "raw"}
  //   anything else -> {"type": "unknown", "event_type": the kind or null,
  //                     "content": the whole event in its display form, "raw"}
  // Nothing (after a warning) for a value that is no object, or an
  // "add_message" whose "data" is present but no object.
  static std::optional<boost::json::object> parse_stream_event(const boost::json::value& event_data);

  // True when GET /health answers 200; false for any other status, and
  // after a warning for any failure.
  aio::awaitable<bool> health_check() const;

 private:
  // The configured address when non-empty, else DEFAULT_LANGFLOW_BASE_URL(),
  // every trailing "/" removed.
  static std::string _resolve_base_url(const std::optional<std::string>& base_url);
  // The configured key when non-empty, else LANGFLOW_API_KEY read now.
  static std::string _resolve_api_key(const std::optional<std::string>& api_key);

  // See langflow_run_url and langflow_run_payload.
  std::string _build_url(bool stream = false) const;
  net::Headers _build_headers() const;
  boost::json::object _build_payload(std::string input_value, const boost::json::value& session_id = nullptr) const;

  mutable std::mutex sessions_mutex_;
  std::map<std::string, std::string> sessions_;
};

}  // namespace tarn_agents
