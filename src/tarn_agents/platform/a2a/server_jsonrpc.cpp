#include "tarn_agents/platform/a2a/server_jsonrpc.hpp"

#include "tarn_agents/platform/a2a/detail/event_text.hpp"
#include "tarn_agents/platform/a2a/server_error.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/json_text_append.hpp"
#include "tarn_agents/platform/common/py_json.hpp"


#include <array>

namespace tarn_agents::a2a {

namespace {

constexpr std::array<std::string_view, 4> PUSH_NOTIFICATION_METHODS{
    "tasks/pushNotificationConfig/set", "tasks/pushNotificationConfig/get", "tasks/pushNotificationConfig/list",
    "tasks/pushNotificationConfig/delete"};
constexpr std::string_view EXTENDED_CARD_METHOD = "agent/getAuthenticatedExtendedCard";

json::object failure(const json::value& id, const JsonRpcError& error) {
  json::object out;
  out.reserve(3);
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = error.to_json();
  return out;
}

JsonRpcDispatcher::Reply reply_with(std::string response) {
  JsonRpcDispatcher::Reply reply;
  reply.response = std::move(response);
  return reply;
}

JsonRpcDispatcher::Reply reply_with(const json::object& response) { return reply_with(common::json_text(response)); }

// The success response of `result` (an event, or a task): the bytes of the
// JSON text of {"jsonrpc": "2.0", "id": id, "result": <the result's JSON>}.
template <class Result>
void append_success_text(std::string& out, const json::value& id, const Result& result) {
  out += R"({"jsonrpc":"2.0","id":)";
  common::append_json_text(out, id);
  out += R"(,"result":)";
  append_event_text(out, result);
  out += '}';
}

template <class Result>
std::string success_text(const json::value& id, const Result& result) {
  std::string out;
  append_success_text(out, id, result);
  return out;
}

// The error a handler's failure reaches the client as.
JsonRpcError error_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ServerError& e) {
    return e.error();
  } catch (const std::exception& e) {
    return internal_error(e.what());
  } catch (...) {
    return internal_error("unknown error");
  }
}

// The method's parameters parsed into `Params`; -32602 naming the field.
template <class Params>
std::variant<Params, JsonRpcError> parse_params(const json::object& request) {
  const json::value* params = request.if_contains("params");
  if (!params || params->is_null()) return invalid_params_error("params: field required");
  try {
    return Params::from_json(*params, "params");
  } catch (const common::ValueError& e) {
    return invalid_params_error(e.what());
  }
}

using StreamResponse = JsonRpcDispatcher::StreamResponse;

// Made by a function, not braced in the yield's operand: g++ 12 mishandles
// such an aggregate there (a use after free of the event's text).
StreamResponse stream_response(const std::shared_ptr<const json::value>& id, std::optional<Event> event,
                               std::optional<json::object> error) {
  StreamResponse response;
  response.id = id;
  if (event) response.event = std::make_unique<const Event>(std::move(*event));
  response.error = std::move(error);
  return response;
}

StreamResponse event_response(const std::shared_ptr<const json::value>& id, Event& event) {
  return stream_response(id, std::move(event), std::nullopt);
}

StreamResponse error_response(const std::shared_ptr<const json::value>& id, const JsonRpcError& error) {
  return stream_response(id, std::nullopt, failure(*id, error));
}

aio::AsyncGenerator<StreamResponse> responses_of(aio::AsyncGenerator<Event> events, json::value id) {
  return aio::AsyncGenerator<StreamResponse>(
      [events = std::make_shared<aio::AsyncGenerator<Event>>(std::move(events)),
       id = std::make_shared<const json::value>(std::move(id))](
          aio::Yield<StreamResponse> yield) -> aio::awaitable<void> {
        // Each response is made by a plain function into `response`: the
        // arguments of a call inside the yield's operand would each sit in
        // this frame, outgrowing the thread's recycled coroutine frames.
        StreamResponse response;
        std::optional<JsonRpcError> error;
        try {
          while (auto event = co_await events->next()) {
            response = event_response(id, *event);
            co_await yield.take(response);
          }
        } catch (...) {
          aio::rethrow_if_cancelled();
          error = error_of(std::current_exception());
        }
        if (!error) co_return;
        response = error_response(id, *error);
        co_await yield.take(response);
      });
}

std::string result_text(const json::value& id, SendMessageAnswer& result) {
  if (auto* message = std::get_if<Message>(&result)) return success_text(id, Event(std::move(*message)));
  return success_text(id, *std::get<std::shared_ptr<const Task>>(result));  // the stored task itself
}

std::string result_text(const json::value& id, Task& result) { return success_text(id, result); }

// The call's result (or error) as the response's text.
template <class Result>
aio::awaitable<std::string> answer(aio::awaitable<Result> call, json::value id) {
  std::optional<JsonRpcError> error;
  try {
    Result result = co_await std::move(call);
    co_return result_text(id, result);
  } catch (...) {
    aio::rethrow_if_cancelled();
    error = error_of(std::current_exception());
  }
  co_return common::json_text(failure(id, *error));
}

}  // namespace

void JsonRpcDispatcher::StreamResponse::append_text(std::string& out) const {
  if (!event) {
    common::append_json_text(out, error ? *error : json::object{});
    return;
  }
  append_success_text(out, *id, *event);
}

JsonRpcDispatcher::JsonRpcDispatcher(AgentCard agent_card, std::shared_ptr<RequestHandler> handler)
    : card_(std::move(agent_card)), handler_(std::move(handler)) {
  if (!handler_) throw common::ValueError("handler must not be null");
}

namespace {

// What a request comes to without waiting: its reply, or the handler's call
// whose answer is the reply.
struct Routed {
  JsonRpcDispatcher::Reply reply;
  std::optional<aio::awaitable<std::string>> call;
};

Routed routed_reply(const json::object& response) {
  Routed routed;
  routed.reply = reply_with(std::move(response));
  return routed;
}

Routed routed_call(aio::awaitable<std::string> call) {
  Routed routed;
  routed.call.emplace(std::move(call));
  return routed;
}

Routed route(const AgentCard& card, const std::shared_ptr<RequestHandler>& handler, std::string_view body,
             std::shared_ptr<aio::Context> call_context) {
  boost::system::error_code ec;
  json::value parsed = common::parse_json(body, ec);
  if (ec) return routed_reply(failure(nullptr, parse_error(ec.message())));
  const json::object* request = parsed.if_object();
  if (!request) return routed_reply(failure(nullptr, invalid_request_error("the request must be a JSON object")));

  json::value id = nullptr;
  if (const json::value* given = request->if_contains("id")) {
    if (!is_valid_request_id(*given))
      return routed_reply(failure(nullptr, invalid_request_error("id: must be a string, an integer or null")));
    id = *given;
  }
  const json::value* version = request->if_contains("jsonrpc");
  if (!version || !version->is_string() || version->get_string() != "2.0")
    return routed_reply(failure(id, invalid_request_error("jsonrpc: must be \"2.0\"")));
  const json::value* method_value = request->if_contains("method");
  if (!method_value || !method_value->is_string())
    return routed_reply(failure(id, invalid_request_error("method: must be a string")));
  const std::string method(method_value->get_string());

  if (method == method::MESSAGE_SEND) {
    auto params = parse_params<MessageSendParams>(*request);
    if (auto* e = std::get_if<JsonRpcError>(&params)) return routed_reply(failure(id, *e));
    return routed_call(answer(handler->on_message_send_answer(std::get<0>(std::move(params)), std::move(call_context)), id));
  }
  if (method == method::TASKS_GET) {
    auto params = parse_params<TaskQueryParams>(*request);
    if (auto* e = std::get_if<JsonRpcError>(&params)) return routed_reply(failure(id, *e));
    return routed_call(answer(handler->on_get_task(std::get<0>(std::move(params))), id));
  }
  if (method == method::TASKS_CANCEL) {
    auto params = parse_params<TaskIdParams>(*request);
    if (auto* e = std::get_if<JsonRpcError>(&params)) return routed_reply(failure(id, *e));
    return routed_call(answer(handler->on_cancel_task(std::get<0>(std::move(params))), id));
  }
  if (method == method::MESSAGE_STREAM || method == method::TASKS_RESUBSCRIBE) {
    if (!card.capabilities.streaming.value_or(false))
      return routed_reply(failure(id, unsupported_operation_error("streaming is not supported by the agent")));
    Routed routed;
    if (method == method::MESSAGE_STREAM) {
      auto params = parse_params<MessageSendParams>(*request);
      if (auto* e = std::get_if<JsonRpcError>(&params)) return routed_reply(failure(id, *e));
      routed.reply.stream =
          responses_of(handler->on_message_send_stream(std::get<0>(std::move(params)), std::move(call_context)), id);
    } else {
      auto params = parse_params<TaskIdParams>(*request);
      if (auto* e = std::get_if<JsonRpcError>(&params)) return routed_reply(failure(id, *e));
      routed.reply.stream = responses_of(handler->on_resubscribe_to_task(std::get<0>(std::move(params))), id);
    }
    return routed;
  }
  for (auto push_method : PUSH_NOTIFICATION_METHODS)
    if (method == push_method) return routed_reply(failure(id, push_notification_not_supported_error()));
  if (method == EXTENDED_CARD_METHOD) return routed_reply(failure(id, extended_card_not_configured_error()));
  return routed_reply(failure(id, method_not_found_error(method)));
}

}  // namespace

// The request is read and routed by a plain function: this frame, awaited
// once per request, stays within the thread's recycled coroutine frames.
aio::awaitable<JsonRpcDispatcher::Reply> JsonRpcDispatcher::handle(std::string_view body,
                                                                   std::shared_ptr<aio::Context> call_context) const {
  Routed routed = route(card_, handler_, body, std::move(call_context));
  if (routed.call) routed.reply = reply_with(co_await std::move(*routed.call));
  co_return std::move(routed.reply);
}

aio::awaitable<JsonRpcDispatcher::Reply> JsonRpcDispatcher::handle_taken(std::string body,
                                                                         std::shared_ptr<aio::Context> call_context) const {
  Routed routed = route(card_, handler_, body, std::move(call_context));
  std::string().swap(body);  // read: the request's values hold what the run needs
  if (routed.call) routed.reply = reply_with(co_await std::move(*routed.call));
  co_return std::move(routed.reply);
}

}  // namespace tarn_agents::a2a
