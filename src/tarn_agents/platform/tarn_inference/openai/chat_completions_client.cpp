#include "tarn_agents/platform/tarn_inference/openai/chat_completions_client.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/net/sse.hpp"
#include "tarn_agents/platform/tarn_inference/openai/api_error.hpp"
#include "tarn_agents/platform/tarn_inference/openai/retry_policy.hpp"

#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>


namespace tarn_agents::tarn_inference::openai {

namespace json = boost::json;

namespace {

// Answers that are not what was asked for are shown only in part.
constexpr std::size_t BODY_PREVIEW_CODE_POINTS = 500;

net::ClientOptions http_options(const ClientSettings& settings) {
  net::ClientOptions options;
  if (settings.timeout > 0) {
    options.timeout = std::chrono::milliseconds(static_cast<long long>(settings.timeout * 1000.0));
  } else {
    options.timeout = std::nullopt;
  }
  return options;
}

net::Request make_request(const Endpoint& endpoint, std::string body, bool streaming) {
  net::Request request;
  request.method = "POST";
  request.url = endpoint.url;
  request.headers = endpoint.headers;
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", streaming ? "text/event-stream" : "application/json");
  request.body = std::move(body);
  return request;
}

void log_retry(const std::string& url, std::chrono::milliseconds wait, int attempt, int max_retries,
               const std::string& why) {
  logkit::get_logger("tarn_inference.openai")
      .info(fmt::format("Retrying request to {} in {:.3f} seconds (retry {} of {}): {}", url,
                        static_cast<double>(wait.count()) / 1000.0, attempt + 1, max_retries, why));
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// What to do after a failed attempt: the wait before the next one, or
// nothing when the failure is final.
struct Outcome {
  std::exception_ptr failure;
  std::optional<std::chrono::milliseconds> wait;
};

Outcome transport_failure(int attempt, int max_retries) {
  Outcome out{std::current_exception(), std::nullopt};
  if (attempt < max_retries) out.wait = backoff_delay(attempt);
  return out;
}

// The API refuses "tool_choice" and "parallel_tool_calls" without tools.
void drop_tool_options_without_tools(json::object& body) {
  const auto* tools = body.if_contains("tools");
  if (tools && tools->is_array() && !tools->as_array().empty()) return;
  body.erase("tool_choice");
  body.erase("parallel_tool_calls");
}

void ask_for_stream_usage(json::object& body, bool endpoint_accepts_it) {
  if (const auto* own = body.if_contains("stream_options")) {
    if (own->is_null()) body.erase("stream_options");
    return;
  }
  if (endpoint_accepts_it) body["stream_options"] = json::object{{"include_usage", true}};
}

// Some servers ignore "stream" and answer whole, and gateways answer errors
// as JSON with status 200; neither is an event stream. A stream without a
// Content-Type is taken as one.
bool is_event_stream(const net::Headers& headers) {
  return !headers.contains("Content-Type") || net::has_media_type(headers, "text/event-stream");
}

ChatCompletion completion_from_body(const std::string& body) {
  boost::system::error_code ec;
  auto value = common::parse_json(body, ec);
  if (ec) {
    throw common::ValueError("The chat completion response is not JSON: " +
                             common::utf8_cut(body, BODY_PREVIEW_CODE_POINTS));
  }
  return parse_completion(value);
}

// A chunk with bytes that are not UTF-8 is read with each invalid sequence
// as U+FFFD: one bad byte must not end the stream, and passing the bytes on
// would make every event built from the text unreadable as JSON.
json::value parse_chunk(const std::string& data) {
  boost::system::error_code ec;
  auto chunk = common::parse_json(data, ec);
  if (ec && !common::utf8_is_valid(data)) chunk = common::parse_json(common::utf8_sanitize(data), ec);
  if (ec) {
    throw common::ValueError("Unreadable chunk in the completion stream: " +
                             common::utf8_cut(data, BODY_PREVIEW_CODE_POINTS));
  }
  return chunk;
}

aio::awaitable<net::StreamResponse> open_stream(net::Client http, Endpoint endpoint, std::string body,
                                                int max_retries) {
  for (int attempt = 0;; ++attempt) {
    Outcome outcome;
    try {
      auto response = co_await http.stream(make_request(endpoint, body, true));
      if (response.is_success()) co_return std::move(response);
      auto text = co_await response.read();
      auto error = api_error_from_response(response.status, text);
      if (!is_retryable_status(response.status) || attempt >= max_retries) throw error;
      outcome.wait = retry_delay(attempt, response.headers);
      outcome.failure = std::make_exception_ptr(error);
    } catch (const common::TimeoutError&) {
      outcome = transport_failure(attempt, max_retries);
    } catch (const common::ConnectionError&) {
      outcome = transport_failure(attempt, max_retries);
    }
    if (!outcome.wait) std::rethrow_exception(outcome.failure);
    log_retry(endpoint.url, *outcome.wait, attempt, max_retries, failure_text(outcome.failure));
    co_await aio::sleep(*outcome.wait);
  }
}

}  // namespace

ChatCompletionsClient::ChatCompletionsClient(Endpoint endpoint, ClientSettings settings)
    : endpoint_(std::move(endpoint)), settings_(settings), http_(http_options(settings)) {}

aio::awaitable<ChatCompletion> ChatCompletionsClient::create(json::object body) const {
  body.erase("stream");
  body.erase("stream_options");
  drop_tool_options_without_tools(body);
  auto text = json::serialize(body);
  // Copies, so the call does not depend on this object staying alive.
  auto http = http_;
  auto endpoint = endpoint_;
  int max_retries = settings_.max_retries;
  for (int attempt = 0;; ++attempt) {
    Outcome outcome;
    try {
      auto response = co_await http.request(make_request(endpoint, text, false));
      if (response.is_success()) co_return parse_completion(response.json());
      auto error = api_error_from_response(response.status, response.body);
      if (!is_retryable_status(response.status) || attempt >= max_retries) throw error;
      outcome.wait = retry_delay(attempt, response.headers);
      outcome.failure = std::make_exception_ptr(error);
    } catch (const common::TimeoutError&) {
      outcome = transport_failure(attempt, max_retries);
    } catch (const common::ConnectionError&) {
      outcome = transport_failure(attempt, max_retries);
    }
    if (!outcome.wait) std::rethrow_exception(outcome.failure);
    log_retry(endpoint.url, *outcome.wait, attempt, max_retries, failure_text(outcome.failure));
    co_await aio::sleep(*outcome.wait);
  }
}

aio::AsyncGenerator<StreamPiece> ChatCompletionsClient::stream(json::object body) const {
  body["stream"] = true;
  ask_for_stream_usage(body, endpoint_.accepts_stream_options);
  drop_tool_options_without_tools(body);
  return aio::AsyncGenerator<StreamPiece>(
      [http = http_, endpoint = endpoint_, max_retries = settings_.max_retries,
       text = json::serialize(body)](aio::Yield<StreamPiece> yield) -> aio::awaitable<void> {
        auto response = co_await open_stream(http, endpoint, text, max_retries);
        // Pieces are named before they are awaited: g++ 12 mishandles
        // aggregate temporaries inside a co_await expression.
        if (!is_event_stream(response.headers)) {
          auto whole = completion_from_body(co_await response.read());
          bool refusal = !whole.content && whole.refusal;
          StreamPiece text_piece{refusal ? *whole.refusal : whole.content.value_or(""), std::nullopt, refusal};
          if (!text_piece.delta.empty()) co_await yield(std::move(text_piece));
          StreamPiece last{{}, std::move(whole)};
          co_await yield(std::move(last));
          co_return;
        }
        auto events = net::read_sse(response.body());
        StreamAccumulator accumulator;
        bool done = false;
        while (auto event = co_await events.next()) {
          if (event->data == "[DONE]") {
            done = true;
            break;
          }
          if (event->data.empty()) continue;
          auto delta = accumulator.add(parse_chunk(event->data));
          if (!delta.text.empty()) {
            StreamPiece piece{std::move(delta.text), std::nullopt, delta.refusal};
            co_await yield(std::move(piece));
          }
        }
        if (!done && !accumulator.received_anything()) {
          throw common::ConnectionError("The completion stream closed before any answer arrived");
        }
        StreamPiece last{{}, accumulator.result()};
        co_await yield(std::move(last));
      });
}

json::object function_tool(const std::string& name, const std::string& description,
                           const json::object& parameters) {
  json::object function{{"name", name}};
  if (!description.empty()) function["description"] = description;
  function["parameters"] = parameters;
  return json::object{{"type", "function"}, {"function", std::move(function)}};
}

}  // namespace tarn_agents::tarn_inference::openai
