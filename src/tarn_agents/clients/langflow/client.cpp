/*
 * Runs one Langflow flow over HTTP and hands its replies back as JSON values. The constructor
 * settles address, key and HTTP options once, and the requests read only those constant members.
 * Both kinds of run check the keywords, then build the address (which also checks the flow id),
 * headers and body; call_flow awaits one reply, while stream_flow packs everything into a
 * StreamRequest that produce_stream works through as the consumer pulls. Failures are held as an
 * exception_ptr, and cancellation is let through before anything is logged. The session map is
 * separate, mutex-guarded state; a caller passes an id from it to a run itself.
 */
#include "tarn_agents/clients/langflow/client.hpp"

#include "tarn_agents/clients/langflow/stream_event.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <cmath>
#include <cstdlib>

namespace json = boost::json;

namespace tarn_agents {
namespace {

constexpr const char* BUILT_IN_BASE_URL = "http://localhost:7860";

// Read while the program starts, as the module's load would; never
// destroyed, as clients may be made while the process exits.
const std::string& default_base_url = *new std::string([] {
  // A variable that is set but empty is kept as empty here; only an unset one gives way to the
  // built-in address.
  const char* value = std::getenv("LANGFLOW_BASE_URL");
  return std::string(value ? value : BUILT_IN_BASE_URL);
}());

net::ClientOptions client_options_of(const LangflowAgentConfig& config) {
  const HttpxClientOptions options = config.httpx_client_options.value_or(HttpxClientOptions{});
  net::ClientOptions out;
  // One limit for connecting, each read, each write; none when not finite.
  if (std::isfinite(options.timeout)) {
    // Seconds become whole milliseconds, at least 1: 0.25 gives 250, while 0.0004 rounds to 0 and
    // is raised to 1, as are zero and negative values.
    out.timeout = std::chrono::milliseconds(std::max<long long>(1, std::llround(options.timeout * 1000.0)));
  } else {
    out.timeout = std::nullopt;
  }
  out.trust_env = options.trust_env;
  out.follow_redirects = options.follow_redirects;
  return out;
}

// Transport failures and error statuses: what the runs report as HTTP errors.
bool is_http_error(const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to sort an exception_ptr by type. The order of the handlers does not
    // affect the result, as the three named ones all answer true.
    std::rethrow_exception(error);
  } catch (const net::HttpStatusError&) {
    return true;
  } catch (const common::ConnectionError&) {
    return true;
  } catch (const common::TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The names tested are the runs' own parameters. Other keys pass unnoticed and are not added to
// the payload.
void check_keywords(const json::object& kwargs, const char* operation) {
  for (const char* name : {"input_value", "session_id"})
    if (kwargs.contains(name))
      throw common::TypeError(std::string("LangflowApiClient.") + operation +
                              "() got multiple values for keyword argument '" + name + "'");
}

void check_flow_id(const std::string& flow_id) {
  if (flow_id.empty()) throw common::ValueError("Invalid flow id '': a flow id must not be empty");
  // Read as unsigned char so that bytes from 0x80 up, such as those of UTF-8 letters, are not
  // negative and do not fall under the 0x20 limit.
  for (unsigned char c : flow_id) {
    if (c == '/' || c == '?' || c == '#' || c <= 0x20 || c == 0x7f)
      throw common::ValueError("Invalid flow id " + common::py_repr_string(flow_id) +
                               ": a flow id must not hold '/', '?', '#', white space or control characters");
  }
}

}  // namespace

const std::string& DEFAULT_LANGFLOW_BASE_URL() { return default_base_url; }

logkit::Logger& langflow_client_logger() {
  // The reference is looked up once, on the first call, and reused afterwards.
  static logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.clients.langflow.client");
  return logger;
}

// The config member is declared first and so is initialised first, which lets the later
// initialisers read it. A null record throws before any of them dereferences it.
LangflowApiClient::LangflowApiClient(std::shared_ptr<LangflowAgentConfig> config_record)
    : config(config_record ? std::move(config_record)
                           : throw common::TypeError("LangflowApiClient needs a LangflowAgentConfig, got none")),
      flow_id(config->flow_id),
      base_url(_resolve_base_url(config->base_url)),
      api_key(_resolve_api_key(config->api_key)),
      client_options(client_options_of(*config)) {
  langflow_client_logger().info("Initialized Langflow API client for flow " + flow_id + " at " + base_url);
}

std::string LangflowApiClient::_resolve_base_url(const std::optional<std::string>& configured) {
  std::string chosen = configured && !configured->empty() ? *configured : DEFAULT_LANGFLOW_BASE_URL();
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  return chosen;
}

std::string LangflowApiClient::_resolve_api_key(const std::optional<std::string>& configured) {
  if (configured && !configured->empty()) return *configured;
  // Read at each construction, unlike the default address, so a key set while the program runs
  // reaches clients made later. An empty variable counts as missing.
  const char* from_env = std::getenv("LANGFLOW_API_KEY");
  if (from_env && *from_env) return from_env;
  throw common::ValueError("LANGFLOW_API_KEY not found. Please provide via config or environment variable.");
}

std::string langflow_run_url(const std::string& base_url, const std::string& flow_id, bool stream) {
  // Checked here rather than in the constructor, so a client with a bad flow id can be built and
  // fails on its first run.
  check_flow_id(flow_id);
  std::string url = base_url + "/api/v1/run/" + flow_id;
  if (stream) url += "?stream=true";
  return url;
}

json::object langflow_run_payload(std::string input_value, const json::value& session_id) {
  json::object payload{{"output_type", "chat"}, {"input_type", "chat"}, {"input_value", std::move(input_value)}};
  if (common::is_truthy(session_id)) payload["session_id"] = session_id;
  return payload;
}

std::string LangflowApiClient::_build_url(bool stream) const { return langflow_run_url(base_url, flow_id, stream); }

net::Headers LangflowApiClient::_build_headers() const {
  // The streaming run sends these same headers; only the address tells the two kinds of run apart.
  return net::Headers{{"Content-Type", "application/json"}, {"x-api-key", api_key}, {"accept", "application/json"}};
}

json::object LangflowApiClient::_build_payload(std::string input_value, const json::value& session_id) const {
  return langflow_run_payload(std::move(input_value), session_id);
}

std::string LangflowApiClient::get_or_create_session(const std::optional<std::string>& thread_id) {
  // An empty thread id is treated like none: the caller gets a fresh id that is not remembered, so
  // a second call gives a different one.
  const bool keyed = thread_id && !thread_id->empty();
  // Held from the lookup to the insertion, so two threads asking for the same new thread id get
  // one session id rather than overwriting each other's.
  std::lock_guard lock(sessions_mutex_);
  if (keyed) {
    if (auto found = sessions_.find(*thread_id); found != sessions_.end()) return found->second;
  }
  std::string session_id = common::uuid4();
  if (keyed) {
    sessions_[*thread_id] = session_id;
    langflow_client_logger().debug("Created new session " + session_id + " for thread " + *thread_id);
  } else {
    langflow_client_logger().debug("Created new session " + session_id);
  }
  return session_id;
}

void LangflowApiClient::clear_session(const std::string& thread_id) {
  std::lock_guard lock(sessions_mutex_);
  if (sessions_.erase(thread_id) > 0) langflow_client_logger().debug("Cleared session for thread " + thread_id);
}

void LangflowApiClient::clear_all_sessions() {
  std::lock_guard lock(sessions_mutex_);
  sessions_.clear();
  langflow_client_logger().debug("Cleared all sessions");
}

std::map<std::string, std::string> LangflowApiClient::sessions() const {
  std::lock_guard lock(sessions_mutex_);
  // Returns a copy made under the lock, so the caller can walk it while other threads change the
  // map.
  return sessions_;
}

aio::awaitable<json::value> LangflowApiClient::call_flow(std::string input_value, json::value session_id,
                                                         json::object kwargs) const {
  check_keywords(kwargs, "call_flow");
  std::string url = _build_url(false);
  net::Headers headers = _build_headers();
  std::string body = common::json_text(_build_payload(std::move(input_value), session_id));
  langflow_client_logger().debug("Calling flow " + flow_id + " with non-streaming mode");

  net::Client client(client_options);
  json::value reply;
  std::exception_ptr failure;
  try {
    net::Response response = co_await client.post(std::move(url), std::move(body), std::move(headers));
    // Must come before the body is parsed: an error page that is not JSON would otherwise be
    // reported as a parse failure instead of its HTTP status.
    response.raise_for_status();
    reply = response.json();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return reply;
  // Comes before the logging so that a cancelled call is neither logged as an error nor wrapped in
  // a ValueError.
  aio::rethrow_if_cancelled(failure);
  const std::string error = common::exception_message(failure);
  if (is_http_error(failure)) {
    langflow_client_logger().error("HTTP error during flow execution: " + error);
    std::rethrow_exception(failure);
  }
  langflow_client_logger().error("Error parsing flow response: " + error);
  // Rethrown inside a try so that the original exception is being handled when the ValueError is
  // made, and so becomes its nested cause.
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    std::throw_with_nested(common::ValueError("Failed to parse flow response: " + error));
  }
}

namespace {

// Holds copies of what a streamed run needs, with no reference to the client, so the generator can
// outlive the LangflowApiClient that made it.
struct StreamRequest {
  std::string flow_id;
  std::string url;
  net::Headers headers;
  std::string body;
  net::ClientOptions options;
};

aio::awaitable<void> produce_stream(StreamRequest request, aio::Yield<json::value> yield) {
  auto& logger = langflow_client_logger();
  logger.debug("Calling flow " + request.flow_id + " with streaming mode");
  net::Client client(request.options);
  // Declared outside the try so that it can still be closed after a failure. It stays empty when
  // the request fails before a body is read.
  aio::AsyncGenerator<std::string> lines;
  std::exception_ptr failure;
  try {
    net::StreamResponse response =
        co_await client.stream(net::Request("POST", request.url, request.headers, request.body));
    response.raise_for_status();
    lines = net::read_lines(response.body());
    while (auto line = co_await lines.next()) {
      if (is_blank(*line)) continue;
      boost::system::error_code ec;
      json::value value = common::parse_json(*line, ec);
      if (ec) {
        logger.warning("Skipping non-JSON line: " + *line);
        // One unreadable line does not end the stream; reading goes on with the next.
        continue;
      }
      co_await yield(std::move(value));
    }
  } catch (...) {
    // Only stored here, because C++ does not allow co_await inside a handler and the clean-up
    // below has to await.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Closed by the consumer, cancelled or failed: the body is released here,
  // before the failure goes on.
  co_await aio::clear_cancellation();
  (void)co_await aio::aclose_catching(lines);
  aio::rethrow_if_cancelled(failure);
  const std::string error = common::exception_message(failure);
  if (is_http_error(failure)) {
    logger.error("HTTP error during streaming: " + error);
  } else {
    logger.error("Error during streaming: " + error);
  }
  // Passed on with its type unchanged, whereas call_flow wraps failures that are not HTTP errors
  // in a ValueError.
  std::rethrow_exception(failure);
}

}  // namespace

// Not a coroutine itself, so a bad keyword or flow id throws at the call and not at the first
// pull.
aio::AsyncGenerator<json::value> LangflowApiClient::stream_flow(std::string input_value, json::value session_id,
                                                                json::object kwargs) const {
  check_keywords(kwargs, "stream_flow");
  StreamRequest request{flow_id, _build_url(true), _build_headers(),
                        common::json_text(_build_payload(std::move(input_value), session_id)), client_options};
  return aio::AsyncGenerator<json::value>(
      [request = std::move(request)](aio::Yield<json::value> yield) -> aio::awaitable<void> {
        // The request is passed by value, so the coroutine works on its own copy and does not
        // depend on the lambda's capture staying alive.
        return produce_stream(request, std::move(yield));
      });
}

std::optional<json::object> LangflowApiClient::parse_stream_event(const json::value& event_data) {
  StreamEventReading reading = read_stream_event(event_data);
  // The reason for a refusal goes only to the log; the caller just sees an empty result.
  if (!reading.event) langflow_client_logger().warning("Error parsing stream event: " + reading.error);
  return std::move(reading.event);
}

aio::awaitable<bool> LangflowApiClient::health_check() const {
  bool healthy = false;
  std::exception_ptr failure;
  try {
    net::Client client(client_options);
    net::Headers headers{{"x-api-key", api_key}};
    net::Response response = co_await client.get(base_url + "/health", std::move(headers));
    // The status is compared directly instead of raised, so an answer such as 503 gives false
    // without a warning.
    healthy = response.status == 200;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation is the one failure that leaves this function; without this line it would be
    // reported as an unhealthy server.
    aio::rethrow_if_cancelled(failure);
    langflow_client_logger().warning("Health check failed: " + common::exception_message(failure));
  }
  co_return healthy;
}

}  // namespace tarn_agents
