// The connector's entry points: the stream of response records, the merged
// reply, and the blocking send.

#include "tarn_agents/utils/detail/a2a_conversions.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/utils/http_client_options.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <thread>

namespace tarn_agents {

namespace json = boost::json;

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.utils.a2a_connector");
  return instance;
}

constexpr std::chrono::seconds STREAM_DEFAULT_TIMEOUT{360};

std::optional<double> number_of(const json::value& v) {
  if (v.is_bool()) return v.get_bool() ? 1.0 : 0.0;
  if (v.is_number()) return v.to_number<double>();
  return std::nullopt;
}

// Whether two artifact entries name the same artifact: the same artifact id,
// or equal entries when they have none.
bool same_artifact(const json::value& a, const json::value& b) {
  const json::object* x = a.if_object();
  const json::object* y = b.if_object();
  const json::value* id_x = x ? x->if_contains("artifact_id") : nullptr;
  const json::value* id_y = y ? y->if_contains("artifact_id") : nullptr;
  if (id_x && id_y && !id_x->is_null() && !id_y->is_null()) return *id_x == *id_y;
  return a == b;
}

// The reply gathers the artifacts of every final chunk, each once: an
// artifact chunk lists only its own artifact, the final answer all of them.
// A later entry of a known artifact is its newer version and takes the old
// one's place.
void add_new_artifacts(json::array& merged, const json::array& incoming) {
  for (const auto& entry : incoming) {
    auto known = std::find_if(merged.begin(), merged.end(),
                              [&](const json::value& seen) { return same_artifact(seen, entry); });
    if (known == merged.end()) {
      merged.push_back(entry);
    } else {
      *known = entry;
    }
  }
}

}  // namespace

// ---- the stream -----------------------------------------------------------

aio::AsyncGenerator<json::object> A2AConnector::astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                                 json::object kwargs) {
  return aio::AsyncGenerator<json::object>(
      [agent_card = std::move(agent_card), message = std::move(message),
       kwargs = std::move(kwargs)](aio::Yield<json::object> yield) -> aio::awaitable<void> {
        aio::AsyncGenerator<json::object> chunks;
        std::exception_ptr failure;
        try {
          StreamingRequest request = a2a_conversions::create_streaming_request(message, kwargs);
          chunks = a2a_conversions::stream_and_process_messages(agent_card, std::move(request), kwargs);
          while (auto chunk = co_await chunks.next()) co_await yield(std::move(*chunk));
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure) {
          // However reading ended early (this stream's close, a
          // cancellation, a failure), the exchange with the remote agent is
          // closed and awaited here, not left to end in the background.
          co_await aio::clear_cancellation();
          const std::exception_ptr close_failure = co_await aio::aclose_catching(chunks);
          if (close_failure)
            logger().warning("Closing the A2A response stream failed: " + common::exception_message(close_failure));
          aio::rethrow_if_cancelled(failure);
          json::object error =
              a2a_conversions::create_error_response("client_side_exception", common::exception_message(failure));
          error.stable_erase("message");
          co_await yield(std::move(error));
        }
      });
}

std::pair<net::Client, a2a::A2AClient> a2a_conversions::create_a2a_client(const a2a::AgentCard& agent_card,
                                                                         const json::value& http_kwargs) {
  net::ClientOptions options = http_client_options_from_kwargs(http_kwargs);
  // A remote agent may think for a long while between two updates; unless
  // the caller sets a time-out, a stretch without progress may last as long
  // as the system's other HTTP clients allow by default.
  const bool timeout_given = http_kwargs.is_object() && http_kwargs.get_object().contains("timeout");
  if (!timeout_given) options.timeout = STREAM_DEFAULT_TIMEOUT;
  net::Client http(std::move(options));
  return {http, a2a::A2AClient(http, agent_card)};
}

aio::AsyncGenerator<json::object> a2a_conversions::stream_and_process_messages(a2a::AgentCard agent_card,
                                                                             StreamingRequest request,
                                                                             json::object kwargs) {
  return aio::AsyncGenerator<json::object>(
      [agent_card = std::move(agent_card), request = std::move(request),
       kwargs = std::move(kwargs)](aio::Yield<json::object> yield) -> aio::awaitable<void> {
        // One HTTP client and one A2A client for this stream; both end with it.
        const json::value* http_kwargs = kwargs.if_contains("http_kwargs");
        const a2a::A2AClient client = create_a2a_client(agent_card, http_kwargs ? *http_kwargs : nullptr).second;
        ArtifactTracker artifact_tracker = create_artifact_tracker();
        MetadataTimeTracker metadata_time_tracker;
        aio::AsyncGenerator<a2a::Response<a2a::Event>> responses;
        std::exception_ptr failure;
        try {
          responses = client.send_message_streaming(request.params, json::value(request.id));
          while (auto response = co_await responses.next()) {
            if (!response->is_success()) continue;  // protocol error replies carry nothing to report
            std::optional<json::object> chunk = process_stream_chunk(response->result(), artifact_tracker);
            if (!chunk) continue;
            metadata_time_tracker.update_response_metadata(*chunk);
            json::value normalised = normalize_metadata_enums(json::value(std::move(*chunk)));
            co_await yield(std::move(normalised.as_object()));
          }
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure) co_return;
        // Left early (this stream's close, a cancellation, a record that
        // could not be read): the HTTP exchange is closed and awaited here.
        co_await aio::clear_cancellation();
        const std::exception_ptr close_failure = co_await aio::aclose_catching(responses);
        if (close_failure)
          logger().warning("Closing the A2A response stream failed: " + common::exception_message(close_failure));
        std::rethrow_exception(failure);
      });
}

std::optional<json::object> a2a_conversions::process_stream_chunk(const a2a::Event& res_data,
                                                                ArtifactTracker& artifact_tracker) {
  if (const auto* artifact = std::get_if<a2a::TaskArtifactUpdateEvent>(&res_data))
    return handle_artifact_update_event(*artifact, artifact_tracker);
  if (const auto* status = std::get_if<a2a::TaskStatusUpdateEvent>(&res_data)) return handle_task_state_update(*status);
  if (const auto* task = std::get_if<a2a::Task>(&res_data))
    return process_task_object(*task, artifact_tracker.collected_artifacts);
  if (const auto* message = std::get_if<a2a::Message>(&res_data)) return process_message_object(*message);
  return std::nullopt;
}

json::value a2a_conversions::normalize_metadata_enums(const json::value& response) {
  // The metadata builders already write the vocabulary as plain texts; what
  // remains is to hand out a copy, so the record the handlers built is never
  // shared with the consumer.
  return response;
}

// ---- the merged reply -----------------------------------------------------

json::object a2a_conversions::merge_stream_chunk_into_final(const json::object& chunk, json::object final_response,
                                                          bool& stop) {
  stop = false;
  const json::value* status = chunk.if_contains("status");
  if (status && *status == "error") {
    stop = true;
    // The failure's own text: the remote record's "message", else its
    // "content" (the client-side error record carries only the latter).
    std::string message = "Unknown error";
    if (const json::value* m = chunk.if_contains("message")) {
      message = common::py_str(*m);
    } else if (const json::value* c = chunk.if_contains("content"); c && c->is_string() && !c->get_string().empty()) {
      message = std::string(c->get_string());
    }
    json::object error = create_error_response("error", message);
    if (const json::value* state = chunk.if_contains("task_state"); state && state->is_string())
      error["task_state"] = *state;  // keeps "canceled" apart from "failed"
    // The ids the stream reported stay with the failure, so the caller can
    // still look the task up.
    for (std::string_view key : {"task_id", "context_id"}) {
      const json::value* id = chunk.if_contains(key);
      if (!id || !id->is_string() || id->get_string().empty()) id = final_response.if_contains(key);
      if (id && id->is_string()) error[key] = *id;
    }
    return error;
  }
  final_response.stable_erase("error_type");
  final_response.stable_erase("message");
  auto take = [&](std::string_view key, json::value fallback) {
    const json::value* v = chunk.if_contains(key);
    final_response[key] = v ? *v : std::move(fallback);
  };
  take("status", "success");
  take("task_state", "working");
  take("content", "");
  take("task_id", "");
  take("context_id", "");
  take("final", false);
  const json::value* final = chunk.if_contains("final");
  if (final && final->is_bool() && final->get_bool()) {
    const json::value* artifacts = chunk.if_contains("artifacts");
    json::value& merged = final_response["artifacts"];
    if (!merged.is_array()) merged = json::array{};
    if (artifacts && artifacts->is_array()) add_new_artifacts(merged.get_array(), artifacts->get_array());
  }
  return final_response;
}

std::pair<json::object, std::optional<double>> a2a_conversions::handle_chunk_metadata(const json::object& chunk,
                                                                                    json::object final_response,
                                                                                    std::optional<double> last_time) {
  const json::value* metadata = chunk.if_contains("metadata");
  if (!metadata || metadata->is_null()) return {std::move(final_response), last_time};
  const bool empty = (metadata->is_object() && metadata->get_object().empty()) ||
                     (metadata->is_array() && metadata->get_array().empty()) ||
                     (metadata->is_string() && metadata->get_string().empty()) ||
                     (metadata->is_bool() && !metadata->get_bool());
  if (empty) return {std::move(final_response), last_time};
  final_response["metadata"] = *metadata;
  if (const json::object* map = metadata->if_object()) {
    if (const json::value* time = map->if_contains("time")) {
      if (auto seconds = number_of(*time); seconds && *seconds > 0) last_time = *seconds;
    }
  }
  return {std::move(final_response), last_time};
}

json::object a2a_conversions::ensure_final_metadata_time(json::object final_response, std::optional<double> last_time) {
  if (!last_time) return final_response;
  json::value* metadata = final_response.if_contains("metadata");
  if (!metadata || !metadata->is_object()) return final_response;
  json::object& map = metadata->get_object();
  const json::value* time = map.if_contains("time");
  const std::optional<double> seconds = time ? number_of(*time) : std::nullopt;
  if (!seconds || std::fabs(*seconds) < MetadataTimeTracker::FLOAT_EPSILON) map["time"] = *last_time;
  return final_response;
}

aio::awaitable<json::object> A2AConnector::asend_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                          json::object kwargs) {
  aio::AsyncGenerator<json::object> chunks;
  std::exception_ptr failure;
  try {
    json::object reply = a2a_conversions::create_error_response("error", "No response received");
    std::optional<double> last_time;
    chunks = astream_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
    while (auto chunk = co_await chunks.next()) {
      bool stop = false;
      reply = a2a_conversions::merge_stream_chunk_into_final(*chunk, std::move(reply), stop);
      if (stop) {
        co_await chunks.aclose();
        co_return reply;
      }
      std::tie(reply, last_time) = a2a_conversions::handle_chunk_metadata(*chunk, std::move(reply), last_time);
    }
    co_return a2a_conversions::ensure_final_metadata_time(std::move(reply), last_time);
  } catch (...) {
    failure = std::current_exception();
  }
  // The stream is closed and awaited before the failure (a cancellation
  // included) goes on, so no exchange outlives the send.
  co_await aio::clear_cancellation();
  const std::exception_ptr close_failure = co_await aio::aclose_catching(chunks);
  if (close_failure)
    logger().warning("Closing the A2A response stream failed: " + common::exception_message(close_failure));
  aio::rethrow_if_cancelled(failure);
  const std::string text = common::exception_message(failure);
  logger().error("Error in asend_to_agent: " + text, {.exception = failure});
  co_return a2a_conversions::create_error_response("error", "Error during message sending: " + text);
}

// ---- the blocking send ----------------------------------------------------

json::object A2AConnector::send_to_agent(const a2a::AgentCard& agent_card, const A2AMessage& message,
                                         const json::object& kwargs) {
  auto exchange = [&] { return asend_to_agent(agent_card, message, kwargs); };
  if (!aio::in_library_loop()) {
    logger().info("No running event loop found, running the send on a new one");
    return aio::run_blocking(exchange);
  }
  logger().info("Running loop: library loop on thread " +
                std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  logger().info("There's a running loop, need to handle differently");
  // The exchange gets a loop of its own on a worker thread; the caller waits
  // for it there.
  return aio::run_blocking_anywhere(exchange);
}

}  // namespace tarn_agents
