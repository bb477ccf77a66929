#include "fakes/anthropic/anthropic_wire.hpp"

#include <boost/json/serialize.hpp>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace fake_anthropic {

namespace json = boost::json;
using fake_scripted::LastTurn;
using fake_scripted::Picked;
using fake_scripted::RecordedRequest;
using fake_scripted::Script;

namespace {

std::string error_type_of(int status) {
  switch (status) {
    case 400: return "invalid_request_error";
    case 401: return "authentication_error";
    case 403: return "permission_error";
    case 404: return "not_found_error";
    case 413: return "request_too_large";
    case 429: return "rate_limit_error";
    case 529: return "overloaded_error";
    default: return "api_error";
  }
}

json::object error_record(const std::string& type, const std::string& message) {
  return json::object{{"type", "error"}, {"error", json::object{{"type", type}, {"message", message}}}};
}

json::object usage_record(const Picked& picked, bool starting) {
  auto counts = fake_scripted::usage_counts(picked.step).value_or(std::make_pair(0L, 0L));
  return json::object{{"input_tokens", counts.first},
                      {"cache_creation_input_tokens", 0},
                      {"cache_read_input_tokens", 0},
                      {"output_tokens", starting ? 1 : counts.second}};
}

// The content blocks of the step's answer.
json::array content_of(const Picked& picked) {
  json::array blocks;
  const auto& step = picked.step;
  auto text = step.reply ? step.reply : step.content;
  if (text) blocks.push_back(json::object{{"type", "text"}, {"text", *text}});
  for (std::size_t i = 0; i < step.tool_calls.size(); ++i) {
    blocks.push_back(json::object{{"type", "tool_use"},
                                  {"id", picked.call_ids[i]},
                                  {"name", step.tool_calls[i].name},
                                  {"input", step.tool_calls[i].arguments}});
  }
  return blocks;
}

std::string stop_reason_of(const Picked& picked) { return picked.step.tool_calls.empty() ? "end_turn" : "tool_use"; }

json::object message_of(const Picked& picked, const std::string& model, json::array content, json::value stop_reason,
                        json::object usage) {
  return json::object{{"id", "msg_" + picked.answer_id},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", model},
                      {"content", std::move(content)},
                      {"stop_reason", std::move(stop_reason)},
                      {"stop_sequence", nullptr},
                      {"usage", std::move(usage)}};
}

// The events of a streamed answer, as (event name, data).
std::vector<std::pair<std::string, json::object>> stream_events(const Picked& picked, const std::string& model) {
  std::vector<std::pair<std::string, json::object>> events;
  auto add = [&](json::object data) {
    std::string name(data.at("type").as_string());
    events.emplace_back(std::move(name), std::move(data));
  };
  add(json::object{{"type", "message_start"},
                   {"message", message_of(picked, model, json::array{}, nullptr, usage_record(picked, true))}});
  add(json::object{{"type", "ping"}});
  std::int64_t index = 0;
  for (auto& block : content_of(picked)) {
    auto& b = block.as_object();
    bool is_text = b.at("type") == "text";
    json::object start = b;
    if (is_text) start["text"] = "";
    if (!is_text) start["input"] = json::object{};
    add(json::object{{"type", "content_block_start"}, {"index", index}, {"content_block", std::move(start)}});
    if (is_text) {
      for (const auto& piece : fake_scripted::split_text(picked.step, std::string(b.at("text").as_string()))) {
        add(json::object{{"type", "content_block_delta"},
                         {"index", index},
                         {"delta", json::object{{"type", "text_delta"}, {"text", piece}}}});
      }
    } else {
      // The input arrives as JSON text in two fragments.
      auto input = json::serialize(b.at("input"));
      auto half = input.size() / 2;
      for (const auto& part : {input.substr(0, half), input.substr(half)}) {
        add(json::object{{"type", "content_block_delta"},
                         {"index", index},
                         {"delta", json::object{{"type", "input_json_delta"}, {"partial_json", part}}}});
      }
    }
    add(json::object{{"type", "content_block_stop"}, {"index", index}});
    ++index;
  }
  auto counts = fake_scripted::usage_counts(picked.step).value_or(std::make_pair(0L, 0L));
  add(json::object{{"type", "message_delta"},
                   {"delta", json::object{{"stop_reason", stop_reason_of(picked)}, {"stop_sequence", nullptr}}},
                   {"usage", json::object{{"output_tokens", counts.second}}}});
  add(json::object{{"type", "message_stop"}});
  return events;
}

class AnthropicWire : public fake_scripted::Wire {
 public:
  std::optional<net::ServerResponse> check(const RecordedRequest& request, const Script& script,
                                           LastTurn& turn) override {
    if (request.path != "/v1/messages") return error(404, "Not found: " + request.path, "not_found_error");
    if (request.method != "POST") return error(405, "Method not allowed", "invalid_request_error");
    // The key comes as x-api-key, or as a bearer token from newer clients.
    auto key = request.headers.get("x-api-key").value_or("");
    auto bearer = request.headers.get("authorization").value_or("");
    if (key.empty() && bearer.rfind("Bearer ", 0) == 0) key = bearer.substr(7);
    if (script.api_key && key != *script.api_key) {
      return error(401, key.empty() ? "x-api-key header is required" : "invalid x-api-key", "authentication_error");
    }
    if (!request.headers.get("anthropic-version")) {
      return error(400, "anthropic-version: header is required", "invalid_request_error");
    }
    const auto* body = request.body.if_object();
    const json::value* messages = body ? body->if_contains("messages") : nullptr;
    if (!body || !messages || !messages->is_array() || !body->contains("model") || !body->contains("max_tokens")) {
      return error(400, "model, max_tokens and messages are required", "invalid_request_error");
    }
    if (const auto* system = body->if_contains("system"); system && !system->is_string() && !system->is_array()) {
      return error(400, "system: Input should be a valid string or list", "invalid_request_error");
    }
    if (messages->as_array().empty()) return error(400, "messages: at least one message is required", "invalid_request_error");
    const auto& last = messages->as_array().back().as_object();
    turn.role = std::string(last.at("role").as_string());
    turn.text = fake_scripted::text_of(last.at("content"));
    if (const auto* content = last.at("content").if_array()) {
      for (const auto& block : *content) {
        if (block.is_object() && block.as_object().if_contains("type") &&
            *block.as_object().if_contains("type") == "tool_result") {
          turn.role = "tool";
          const auto* result = block.as_object().if_contains("content");
          if (result) turn.text += fake_scripted::text_of(*result);
        }
      }
    }
    return std::nullopt;
  }

  net::ServerResponse error(int status, const std::string& message, const std::string& type) override {
    return net::ServerResponse::json(error_record(type.empty() || type == "script_exhausted" ? error_type_of(status) : type, message),
                                     status);
  }

  aio::awaitable<net::ServerResponse> answer(const Picked& picked, const RecordedRequest& request,
                                             net::Exchange& exchange) override {
    const auto& body = request.body.as_object();
    std::string model(body.at("model").as_string());
    const auto* stream = body.if_contains("stream");
    if (!stream || !stream->is_bool() || !stream->as_bool()) {
      auto counts = fake_scripted::usage_counts(picked.step).value_or(std::make_pair(0L, 0L));
      json::object usage{{"input_tokens", counts.first}, {"output_tokens", counts.second}};
      auto response = net::ServerResponse::json(
          message_of(picked, model, content_of(picked), json::value(stop_reason_of(picked)), std::move(usage)));
      for (const auto& [name, value] : picked.step.headers) response.headers.set(name, value);
      co_return response;
    }
    net::Headers headers;
    for (const auto& [name, value] : picked.step.headers) headers.set(name, value);
    co_await exchange.start_sse(headers);
    for (const auto& [name, data] : stream_events(picked, model)) {
      net::SseEvent event(name, json::serialize(data));
      co_await exchange.send_event(event);
    }
    co_return net::ServerResponse{};
  }

  std::string call_id_prefix() const override { return "toolu_fake"; }
};

}  // namespace

std::shared_ptr<fake_scripted::Wire> wire() { return std::make_shared<AnthropicWire>(); }

}  // namespace fake_anthropic
