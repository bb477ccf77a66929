#include "tarn_agents/platform/a2a/client.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/net/sse.hpp"

namespace tarn_agents::a2a {

namespace {

json::value ensure_id(json::value id) {
  if (id.is_null()) return json::value(common::uuid4());
  return id;
}

json::value parse_json(std::string_view text) {
  boost::system::error_code ec;
  json::value v = common::parse_json(text, ec);
  if (ec) throw ClientJsonError(ec.message());
  return v;
}

void check_status(int status) {
  if (status < 200 || status >= 300) throw ClientHttpError(status, std::string(net::reason_phrase(status)));
}

// A response answers the request that carries its id; an error answer to a
// request the peer could not read may carry a null id.
void check_answers(const JsonRpcResponse& response, const json::value& request_id) {
  if (response.id.is_null() || response.id == request_id) return;
  throw ClientJsonError("the response's id " + common::json_text(response.id) + " does not answer the request " +
                        common::json_text(request_id));
}

template <class T, class Parse>
Response<T> typed(JsonRpcResponse raw, Parse parse) {
  if (raw.error) return Response<T>{std::move(raw.id), std::move(*raw.error)};
  return Response<T>{std::move(raw.id), parse(*raw.result)};
}

SendMessageResult send_result_from_json(const json::value& value) {
  detail::FieldReader r(value, "result");
  const std::string kind = r.required_string("kind");
  if (kind == "task") return Task::from_json(value, "result");
  if (kind == "message") return Message::from_json(value, "result");
  throw common::ValidationError("result.kind", "must be \"task\" or \"message\"");
}

}  // namespace

A2AClient::A2AClient(net::Client http, const AgentCard& card)
    : http_(std::move(http)), url_(card.url), streaming_(card.capabilities.streaming != false) {}

A2AClient::A2AClient(net::Client http, std::string url) : http_(std::move(http)), url_(std::move(url)) {}

namespace {

// The exchanges take their client and address by value: an awaitable runs
// after the call returns, so it must not point back into the A2AClient.
aio::awaitable<JsonRpcResponse> post_json_rpc(net::Client http, std::string url, JsonRpcRequest request) {
  net::Request post{"POST", std::move(url),
                    net::Headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                    common::json_text(request.to_json())};
  net::Response response = co_await http.request(std::move(post));
  check_status(response.status);
  auto answer = JsonRpcResponse::from_json(parse_json(response.body));
  check_answers(answer, request.id);
  co_return answer;
}

template <class T>
aio::awaitable<Response<T>> call_typed(net::Client http, std::string url, JsonRpcRequest request,
                                       T (*parse)(const json::value&)) {
  auto raw = co_await post_json_rpc(std::move(http), std::move(url), std::move(request));
  co_return typed<T>(std::move(raw), parse);
}

Task task_result_from_json(const json::value& v) { return Task::from_json(v, "result"); }

}  // namespace

aio::awaitable<JsonRpcResponse> A2AClient::call(JsonRpcRequest request) const {
  return post_json_rpc(http_, url_, std::move(request));
}

aio::awaitable<Response<SendMessageResult>> A2AClient::send_message(MessageSendParams params, json::value id) const {
  return call_typed<SendMessageResult>(
      http_, url_, {ensure_id(std::move(id)), std::string(method::MESSAGE_SEND), params.to_json()},
      send_result_from_json);
}

aio::awaitable<Response<Task>> A2AClient::get_task(TaskQueryParams params, json::value id) const {
  return call_typed<Task>(http_, url_, {ensure_id(std::move(id)), std::string(method::TASKS_GET), params.to_json()},
                          task_result_from_json);
}

aio::awaitable<Response<Task>> A2AClient::cancel_task(TaskIdParams params, json::value id) const {
  return call_typed<Task>(http_, url_,
                          {ensure_id(std::move(id)), std::string(method::TASKS_CANCEL), params.to_json()},
                          task_result_from_json);
}

Response<SendMessageResult> parse_send_response(std::string_view body) {
  return typed<SendMessageResult>(JsonRpcResponse::from_json(parse_json(body)), send_result_from_json);
}

Response<Event> parse_stream_response(std::string_view data) {
  return typed<Event>(JsonRpcResponse::from_json(parse_json(data)),
                      [](const json::value& v) { return event_from_json(v, "result"); });
}

namespace {

// One event of the stream opened by the request `request_id`.
Response<Event> parse_stream_answer(std::string_view data, const json::value& request_id) {
  auto raw = JsonRpcResponse::from_json(parse_json(data));
  check_answers(raw, request_id);
  return typed<Event>(std::move(raw), [](const json::value& v) { return event_from_json(v, "result"); });
}

// The answers of a stream's events. Each is parsed into `answer` and moved
// out by the yield: a temporary in the yield's operand would sit in this
// frame too, outgrowing the thread's recycled coroutine frames. Awaited
// where it is called: it takes its inputs by reference.
aio::awaitable<void> yield_stream_answers(net::StreamResponse& response, const json::value& request_id,
                                          aio::Yield<Response<Event>>& yield) {
  std::optional<Response<Event>> answer;
  auto events = net::read_sse(response.body());
  while (auto event = co_await events.next()) {
    if (event->data.empty()) continue;  // a bare keep-alive event
    answer.emplace(parse_stream_answer(event->data, request_id));
    co_await yield.take(*answer);
  }
}

// A peer that refuses the stream before it starts answers with one plain
// JSON-RPC response. Awaited where it is called, as above.
aio::awaitable<void> yield_plain_answer(net::StreamResponse& response, const json::value& request_id,
                                        aio::Yield<Response<Event>>& yield) {
  const std::string body = co_await response.read();
  Response<Event> answer = parse_stream_answer(body, request_id);
  co_await yield.take(answer);
}

}  // namespace

namespace {

aio::AsyncGenerator<Response<Event>> stream_message(net::Client http, std::string url, JsonRpcRequest request) {
  net::Request post{"POST", std::move(url),
                    net::Headers{{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}},
                    common::json_text(request.to_json())};
  // The exchange lives in the producer's frame: closing the generator drops
  // the response and with it the connection.
  return aio::AsyncGenerator<Response<Event>>(
      [http = std::move(http), post = std::move(post),
       request_id = std::move(request.id)](aio::Yield<Response<Event>> yield) -> aio::awaitable<void> {
        net::StreamResponse response = co_await http.stream(post);
        check_status(response.status);
        if (net::has_media_type(response.headers, "text/event-stream")) {
          co_await yield_stream_answers(response, request_id, yield);
        } else if (net::has_media_type(response.headers, "application/json")) {
          co_await yield_plain_answer(response, request_id, yield);
        } else {
          throw ClientJsonError("Expected response header Content-Type to contain 'text/event-stream', got '" +
                                response.headers.get("Content-Type").value_or("") + "'");
        }
      });
}

Response<Event> send_answer_as_event(JsonRpcResponse raw) {
  return typed<Event>(std::move(raw), [](const json::value& v) {
    return std::visit([](auto&& result) { return Event(std::move(result)); }, send_result_from_json(v));
  });
}

// An agent without streaming is sent the message with `message/send`; its
// one answer (the task or message, or the error) is the stream's one item.
aio::AsyncGenerator<Response<Event>> send_message_as_stream(net::Client http, std::string url,
                                                            JsonRpcRequest request) {
  return aio::AsyncGenerator<Response<Event>>(
      [http = std::move(http), url = std::move(url),
       request = std::move(request)](aio::Yield<Response<Event>> yield) -> aio::awaitable<void> {
        JsonRpcResponse raw = co_await post_json_rpc(http, url, request);
        Response<Event> answer = send_answer_as_event(std::move(raw));
        co_await yield.take(answer);
      });
}

}  // namespace

aio::AsyncGenerator<Response<Event>> A2AClient::send_message_streaming(MessageSendParams params,
                                                                       json::value id) const {
  if (!streaming_) {
    JsonRpcRequest request{ensure_id(std::move(id)), std::string(method::MESSAGE_SEND), params.to_json()};
    return send_message_as_stream(http_, url_, std::move(request));
  }
  JsonRpcRequest request{ensure_id(std::move(id)), std::string(method::MESSAGE_STREAM), params.to_json()};
  return stream_message(http_, url_, std::move(request));
}

std::string agent_card_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

aio::awaitable<AgentCard> fetch_agent_card(net::Client http, std::string base_url, std::string path) {
  net::Response response = co_await http.get(agent_card_url(base_url, path));
  check_status(response.status);
  co_return AgentCard::from_json(parse_json(response.body));
}

}  // namespace tarn_agents::a2a
