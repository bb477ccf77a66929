#include "fakes/bedrock/bedrock_wire.hpp"

#include "tarn_agents/platform/tarn_inference/bedrock/event_stream.hpp"

#include <boost/json/serialize.hpp>

#include <set>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;
namespace bedrock = tarn_agents::tarn_inference::bedrock;

namespace fake_bedrock {

namespace json = boost::json;
using fake_scripted::LastTurn;
using fake_scripted::Picked;
using fake_scripted::RecordedRequest;
using fake_scripted::Script;

namespace {

std::string error_type_of(int status) {
  switch (status) {
    case 400: return "ValidationException";
    case 403: return "AccessDeniedException";
    case 404: return "ResourceNotFoundException";
    case 424: return "ModelErrorException";
    case 429: return "ThrottlingException";
    case 503: return "ServiceUnavailableException";
    default: return "InternalServerException";
  }
}

json::object reasoning_of(const fake_openai::ScriptedThinking& thinking) {
  if (!thinking.redacted.empty()) return json::object{{"redactedContent", thinking.redacted}};
  json::object text{{"text", thinking.thinking}};
  if (!thinking.signature.empty()) text["signature"] = thinking.signature;
  return json::object{{"reasoningText", std::move(text)}};
}

json::array content_of(const Picked& picked) {
  json::array blocks;
  const auto& step = picked.step;
  for (const auto& thinking : step.thinking) blocks.push_back(json::object{{"reasoningContent", reasoning_of(thinking)}});
  auto text = step.reply ? step.reply : step.content;
  if (text) blocks.push_back(json::object{{"text", *text}});
  for (std::size_t i = 0; i < step.tool_calls.size(); ++i) {
    blocks.push_back(json::object{{"toolUse", json::object{{"toolUseId", picked.call_ids[i]},
                                                           {"name", step.tool_calls[i].name},
                                                           {"input", step.tool_calls[i].arguments}}}});
  }
  return blocks;
}

// The model id of a request's path ("/model/<id>/converse"), decoded.
std::string model_of(const std::string& path) {
  auto start = std::string("/model/").size();
  auto encoded = path.substr(start, path.rfind('/') - start);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      out += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// What Converse checks of a history: a toolResult "status" only for the
// families that take it, and with a Claude model thinking, a tool loop's last
// assistant turn starting with its reasoning, signed as the model signed it.
std::optional<std::string> history_fault(const json::array& messages, const std::string& model,
                                         const json::object& body, const Script& script) {
  bool takes_status = model.find("anthropic.claude") != std::string::npos || model.find("amazon.nova") != std::string::npos;
  std::set<std::string> given;
  for (const auto& step : script.steps)
    for (const auto& t : step.thinking) given.insert(t.redacted.empty() ? t.signature : t.redacted);
  std::optional<std::size_t> last_assistant;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& turn = messages[i].as_object();
    if (turn.at("role") == "assistant") last_assistant = i;
    for (const auto& block : turn.at("content").as_array()) {
      const auto& b = block.as_object();
      if (const auto* result = b.if_contains("toolResult"); result && result->as_object().contains("status") && !takes_status)
        return std::string("This model doesn't support the toolResult.status field. Remove toolResult.status and try again.");
      if (const auto* reasoning = b.if_contains("reasoningContent")) {
        const auto& r = reasoning->as_object();
        const json::value* mark = r.if_contains("redactedContent");
        if (!mark) {
          const auto* text = r.if_contains("reasoningText");
          mark = text && text->is_object() ? text->as_object().if_contains("signature") : nullptr;
        }
        if (!mark || !mark->is_string() || !given.count(std::string(mark->as_string())))
          return "The model returned the following errors: messages." + std::to_string(i) +
                 ".content: Invalid `signature` in `thinking` block";
      }
    }
  }
  const auto* fields = body.if_contains("additionalModelRequestFields");
  const auto* thinking = fields && fields->is_object() ? fields->as_object().if_contains("thinking") : nullptr;
  bool thinking_on = thinking && thinking->is_object() && thinking->as_object().contains("type") &&
                     thinking->as_object().at("type") == "enabled";
  if (!thinking_on || !last_assistant) return std::nullopt;
  const auto& content = messages[*last_assistant].as_object().at("content").as_array();
  bool calls_tools = false;
  for (const auto& block : content) calls_tools = calls_tools || block.as_object().contains("toolUse");
  if (!calls_tools || content.front().as_object().contains("reasoningContent")) return std::nullopt;
  return "The model returned the following errors: messages." + std::to_string(*last_assistant) +
         ".content.0.type: Expected `thinking` or `redacted_thinking`, but found `tool_use`. When `thinking` is "
         "enabled, a final `assistant` message must start with a thinking block (preceeding the lastmost set of "
         "`tool_use` and `tool_result` blocks).";
}

std::string stop_reason_of(const Picked& picked) { return picked.step.tool_calls.empty() ? "end_turn" : "tool_use"; }

json::object usage_of(const Picked& picked) {
  auto counts = fake_scripted::usage_counts(picked.step).value_or(std::make_pair(0L, 0L));
  return json::object{{"inputTokens", counts.first},
                      {"outputTokens", counts.second},
                      {"totalTokens", counts.first + counts.second}};
}

std::string event(const std::string& type, json::object payload) {
  payload["p"] = "abcdefghij";  // the service pads payloads so their sizes tell nothing
  return bedrock::encode_event_message(
      {{":event-type", type}, {":content-type", "application/json"}, {":message-type", "event"}},
      json::serialize(payload));
}

std::vector<std::string> stream_messages(const Picked& picked) {
  std::vector<std::string> out;
  out.push_back(event("messageStart", json::object{{"role", "assistant"}}));
  std::int64_t index = 0;
  for (auto& block : content_of(picked)) {
    auto& b = block.as_object();
    if (const auto* reasoning = b.if_contains("reasoningContent")) {
      const auto& r = reasoning->as_object();
      auto delta = [&](json::object piece) {
        out.push_back(event("contentBlockDelta", json::object{{"contentBlockIndex", index},
                                                              {"delta", json::object{{"reasoningContent", std::move(piece)}}}}));
      };
      if (const auto* redacted = r.if_contains("redactedContent")) {
        delta(json::object{{"redactedContent", *redacted}});
      } else {
        const auto& text = r.at("reasoningText").as_object();
        for (const auto& piece : fake_scripted::split_text(picked.step, std::string(text.at("text").as_string())))
          delta(json::object{{"text", piece}});
        if (const auto* signature = text.if_contains("signature")) delta(json::object{{"signature", *signature}});
      }
    } else if (const auto* text = b.if_contains("text")) {
      for (const auto& piece : fake_scripted::split_text(picked.step, std::string(text->as_string()))) {
        out.push_back(event("contentBlockDelta",
                            json::object{{"contentBlockIndex", index}, {"delta", json::object{{"text", piece}}}}));
      }
    } else {
      const auto& tool = b.at("toolUse").as_object();
      out.push_back(event("contentBlockStart",
                          json::object{{"contentBlockIndex", index},
                                       {"start", json::object{{"toolUse", json::object{{"toolUseId", tool.at("toolUseId")},
                                                                                       {"name", tool.at("name")}}}}}}));
      auto input = json::serialize(tool.at("input"));
      auto half = input.size() / 2;
      for (const auto& part : {input.substr(0, half), input.substr(half)}) {
        out.push_back(event("contentBlockDelta", json::object{{"contentBlockIndex", index},
                                                              {"delta", json::object{{"toolUse", json::object{{"input", part}}}}}}));
      }
    }
    out.push_back(event("contentBlockStop", json::object{{"contentBlockIndex", index}}));
    ++index;
  }
  out.push_back(event("messageStop", json::object{{"stopReason", stop_reason_of(picked)}}));
  out.push_back(event("metadata", json::object{{"usage", usage_of(picked)}, {"metrics", json::object{{"latencyMs", 12}}}}));
  return out;
}

class BedrockWire : public fake_scripted::Wire {
 public:
  explicit BedrockWire(SigningKey key) : key_(std::move(key)) {}

  std::optional<net::ServerResponse> check(const RecordedRequest& request, const Script& script, LastTurn& turn) override {
    if (request.method != "POST") return error(405, "Method not allowed", "");
    bool converse = request.path.ends_with("/converse") || request.path.ends_with("/converse-stream");
    if (request.path.rfind("/model/", 0) != 0 || !converse) return error(404, "Not found: " + request.path, "UnknownOperationException");
    if (auto why = check_sigv4(request, key_)) {
      auto type = why->find("signature") != std::string::npos ? "InvalidSignatureException"
                                                              : "UnrecognizedClientException";
      return error(403, *why, type);
    }
    const auto* body = request.body.if_object();
    const json::value* messages = body ? body->if_contains("messages") : nullptr;
    if (!messages || !messages->is_array() || messages->as_array().empty()) {
      return error(400, "The model returned the following errors: messages: at least one message is required", "");
    }
    if (auto fault = history_fault(messages->as_array(), model_of(request.path), *body, script)) {
      return error(400, *fault, "ValidationException");
    }
    const auto& last = messages->as_array().back().as_object();
    turn.role = std::string(last.at("role").as_string());
    for (const auto& block : last.at("content").as_array()) {
      const auto& b = block.as_object();
      if (const auto* text = b.if_contains("text"); text && text->is_string()) turn.text += text->as_string();
      if (const auto* result = b.if_contains("toolResult")) {
        turn.role = "tool";
        turn.text += fake_scripted::text_of(result->as_object().at("content"));
      }
    }
    return std::nullopt;
  }

  net::ServerResponse error(int status, const std::string& message, const std::string& type) override {
    auto response = net::ServerResponse::json(json::object{{"message", message}}, status);
    auto name = type.empty() || type == "script_exhausted" ? error_type_of(status) : type;
    response.headers.set("x-amzn-ErrorType", name + ":http://internal.amazon.com/coral/com.amazon.bedrock/");
    return response;
  }

  aio::awaitable<net::ServerResponse> answer(const Picked& picked, const RecordedRequest& request,
                                             net::Exchange& exchange) override {
    if (request.path.ends_with("/converse")) {
      json::object out{{"output", json::object{{"message", json::object{{"role", "assistant"}, {"content", content_of(picked)}}}}},
                       {"stopReason", stop_reason_of(picked)},
                       {"usage", usage_of(picked)},
                       {"metrics", json::object{{"latencyMs", 12}}}};
      auto response = net::ServerResponse::json(out);
      for (const auto& [name, value] : picked.step.headers) response.headers.set(name, value);
      co_return response;
    }
    net::Headers headers;
    headers.set("Content-Type", "application/vnd.amazon.eventstream");
    for (const auto& [name, value] : picked.step.headers) headers.set(name, value);
    co_await exchange.start_stream(200, headers);
    for (const auto& message : stream_messages(picked)) co_await exchange.write(message);
    co_return net::ServerResponse{};
  }

  std::string call_id_prefix() const override { return "tooluse_fake"; }

 private:
  SigningKey key_;
};

}  // namespace

std::shared_ptr<fake_scripted::Wire> wire(SigningKey key) { return std::make_shared<BedrockWire>(std::move(key)); }

}  // namespace fake_bedrock
