#include "tarn_agents/platform/tarn_inference/openai/chat_completions_client.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/monotonic_resource.hpp>

#include <cstddef>


namespace tarn_agents::tarn_inference::openai {

namespace json = boost::json;

namespace {

// Answers that are not what was asked for are shown only in part, and
// without the credentials the library holds.
constexpr std::size_t BODY_PREVIEW_CODE_POINTS = 500;

std::string preview(std::string_view text) {
  return common::redacted_excerpt(text, BODY_PREVIEW_CODE_POINTS);
}

net::Request make_request(const Endpoint& endpoint, std::string body, bool streaming) {
  net::Request request;
  request.method = "POST";
  request.url = endpoint.url;
  request.headers.reserve(endpoint.headers.size() + 2);  // one allocation for the endpoint's and ours
  for (const auto& [name, value] : endpoint.headers) request.headers.add(name, value);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", streaming ? "text/event-stream" : "application/json");
  request.body = std::move(body);
  return request;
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
    throw common::ValueError("The chat completion response is not JSON: " + preview(body));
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
    throw common::ValueError("Unreadable chunk in the completion stream: " + preview(data));
  }
  return chunk;
}

// The answer's nodes come from a block on the stack: none is allocated on
// its own, and none needs freeing one by one once the answer is read.
ChatCompletion completion_of(const net::Response& response) {
  alignas(std::max_align_t) unsigned char block[4096];
  json::monotonic_resource nodes(block, sizeof block);
  return parse_completion(response.json(&nodes));
}

}  // namespace

ChatCompletionsClient::ChatCompletionsClient(Endpoint endpoint, ClientSettings settings)
    : endpoint_(std::move(endpoint)), http_(settings, "tarn_inference.openai") {}

// Not a coroutine: the body is written and freed here, while it is fresh in
// the cache, and nothing of it (not even its storage, which a moved-from
// JSON value keeps) is held while the answer is awaited.
aio::awaitable<ChatCompletion> ChatCompletionsClient::create(json::object body) const {
  body.erase("stream");
  body.erase("stream_options");
  drop_tool_options_without_tools(body);
  return completion_for(make_request(endpoint_, common::json_text(body), false));
}

aio::awaitable<ChatCompletion> ChatCompletionsClient::completion_for(net::Request request) const {
  auto response = co_await http_.send(std::move(request));
  co_return completion_of(response);
}

aio::AsyncGenerator<StreamPiece> ChatCompletionsClient::stream(json::object body) const {
  body["stream"] = true;
  ask_for_stream_usage(body, endpoint_.accepts_stream_options);
  drop_tool_options_without_tools(body);
  return aio::AsyncGenerator<StreamPiece>(
      [http = http_, request = make_request(endpoint_, common::json_text(body), true)](
          aio::Yield<StreamPiece> yield) -> aio::awaitable<void> {
        auto response = co_await http.open_stream(request);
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
        // Some servers end a finished stream without [DONE]; one that ends
        // before any finish reason was cut, and its text is not the answer.
        if (!done && !accumulator.received_anything()) {
          throw common::ConnectionError("The completion stream closed before any answer arrived");
        }
        if (!done && !accumulator.finished()) {
          throw common::ConnectionError("The completion stream ended before the answer was complete");
        }
        StreamPiece last{{}, accumulator.result()};
        co_await yield(std::move(last));
      });
}

json::object function_tool(const std::string& name, const std::string& description, const json::object& parameters,
                           const json::storage_ptr& nodes) {
  json::object function({{"name", name}}, nodes);
  if (!description.empty()) function["description"] = description;
  function["parameters"] = parameters;
  return json::object({{"type", "function"}, {"function", std::move(function)}}, nodes);
}

}  // namespace tarn_agents::tarn_inference::openai
