#include "fakes/anthropic/anthropic_wire.hpp"

#include <boost/json/serialize.hpp>

#include <set>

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

// The content blocks of the step's answer: its thinking first.
json::array content_of(const Picked& picked) {
  json::array blocks;
  const auto& step = picked.step;
  for (const auto& thinking : step.thinking) {
    if (!thinking.redacted.empty()) {
      blocks.push_back(json::object{{"type", "redacted_thinking"}, {"data", thinking.redacted}});
    } else {
      blocks.push_back(json::object{{"type", "thinking"}, {"thinking", thinking.thinking}, {"signature", thinking.signature}});
    }
  }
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

std::string block_type(const json::value& block) {
  const auto* type = block.is_object() ? block.as_object().if_contains("type") : nullptr;
  return type && type->is_string() ? std::string(type->as_string()) : std::string();
}

bool thinking_enabled(const json::object& body) {
  const auto* thinking = body.if_contains("thinking");
  return thinking && thinking->is_object() && block_type(*thinking) == "enabled";
}

// What the API checks of a history when thinking is on: the last assistant
// turn of a tool loop starts with its thinking, and every thinking block
// comes back with the signature (or redacted data) the model gave.
std::optional<std::string> thinking_fault(const json::array& messages, const Script& script) {
  std::set<std::string> given;
  for (const auto& step : script.steps)
    for (const auto& t : step.thinking) given.insert(t.redacted.empty() ? t.signature : t.redacted);
  std::optional<std::size_t> last_assistant;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* turn = messages[i].if_object();
    if (!turn || !turn->contains("role") || turn->at("role") != "assistant") continue;
    last_assistant = i;
    const auto* content = turn->if_contains("content");
    if (!content || !content->is_array()) continue;
    for (const auto& block : content->as_array()) {
      auto type = block_type(block);
      if (type != "thinking" && type != "redacted_thinking") continue;
      const auto* mark = block.as_object().if_contains(type == "thinking" ? "signature" : "data");
      if (!mark || !mark->is_string() || !given.count(std::string(mark->as_string())))
        return "messages." + std::to_string(i) + ".content: Invalid `signature` in `thinking` block";
    }
  }
  if (!last_assistant) return std::nullopt;
  const auto* content = messages[*last_assistant].as_object().if_contains("content");
  if (!content || !content->is_array() || content->as_array().empty()) return std::nullopt;
  bool calls_tools = false;
  for (const auto& block : content->as_array()) calls_tools = calls_tools || block_type(block) == "tool_use";
  auto first = block_type(content->as_array().front());
  if (!calls_tools || first == "thinking" || first == "redacted_thinking") return std::nullopt;
  return "messages." + std::to_string(*last_assistant) + ".content.0.type: Expected `thinking` or `redacted_thinking`, "
         "but found `" + first + "`. When `thinking` is enabled, a final `assistant` message must start with a "
         "thinking block (preceeding the lastmost set of `tool_use` and `tool_result` blocks). We recommend you "
         "include thinking blocks from previous turns. To avoid this requirement, disable `thinking`. Please consult "
         "our documentation at https://docs.claude.com/en/docs/build-with-claude/extended-thinking";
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
    bool is_thinking = b.at("type") == "thinking";
    json::object start = b;
    if (is_text) start["text"] = "";
    if (is_thinking) {
      start["thinking"] = "";
      start["signature"] = "";
    }
    if (b.at("type") == "tool_use") start["input"] = json::object{};
    add(json::object{{"type", "content_block_start"}, {"index", index}, {"content_block", std::move(start)}});
    if (b.at("type") == "redacted_thinking") {
      // Its data comes whole with the start.
    } else if (is_thinking) {
      for (const auto& piece : fake_scripted::split_text(picked.step, std::string(b.at("thinking").as_string()))) {
        add(json::object{{"type", "content_block_delta"},
                         {"index", index},
                         {"delta", json::object{{"type", "thinking_delta"}, {"thinking", piece}}}});
      }
      add(json::object{{"type", "content_block_delta"},
                       {"index", index},
                       {"delta", json::object{{"type", "signature_delta"}, {"signature", b.at("signature")}}}});
    } else if (is_text) {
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
    if (thinking_enabled(*body)) {
      if (auto fault = thinking_fault(messages->as_array(), script)) return error(400, *fault, "invalid_request_error");
    }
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
