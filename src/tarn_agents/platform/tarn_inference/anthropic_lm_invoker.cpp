#include "tarn_agents/platform/tarn_inference/anthropic_lm_invoker.hpp"

#include "tarn_agents/platform/tarn_inference/detail/answer_output.hpp"
#include "tarn_agents/platform/tarn_inference/anthropic/message_reader.hpp"
#include "tarn_agents/platform/tarn_inference/detail/content_parts.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"
#include "tarn_agents/platform/tarn_inference/detail/wire_turns.hpp"

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

transport::ClientSettings settings_of(const tarn_core::RetryConfig& retry) {
  return transport::ClientSettings{retry.max_retries, retry.timeout};
}

// A content part as a Messages API block: images become image blocks, text
// and the API's own blocks stay.
json::object wire_block(const json::object& part) {
  if (auto image = inline_image(part)) {
    return json::object{{"type", "image"},
                        {"source", json::object{{"type", "base64"},
                                                {"media_type", image->media_type},
                                                {"data", image->base64_data}}}};
  }
  if (auto address = image_address(part)) {
    return json::object{{"type", "image"}, {"source", json::object{{"type", "url"}, {"url", *address}}}};
  }
  return part;
}

bool is_empty_text(const json::object& block) {
  const auto* type = block.if_contains("type");
  const auto* text = block.if_contains("text");
  return type && *type == "text" && (!text || !text->is_string() || text->as_string().empty());
}

json::value tool_result_content(const json::value& output) {
  if (output.is_array()) {
    json::array blocks;
    for (const auto& part : content_parts(output)) blocks.push_back(wire_block(part));
    return blocks;
  }
  return json::value(tool_output_text(output));
}

// The blocks of one message in wire order: an assistant turn starts with
// the model's thinking blocks, as they came (with thinking on, the API
// refuses a tool loop's turn that starts otherwise).
json::array wire_blocks(const Message& message) {
  json::array blocks;
  if (message.role == MessageRole::ASSISTANT) {
    for (const auto& block : message.reasoning)
      if (const auto* own = transport::object_at(block, anthropic::PROVIDER_DATA_KEY)) blocks.push_back(*own);
  }
  for (const auto& content : message.contents) {
    if (const auto* value = std::get_if<json::value>(&content)) {
      for (const auto& part : content_parts(*value)) {
        auto block = wire_block(part);
        // The API refuses empty text blocks.
        if (!is_empty_text(block)) blocks.push_back(std::move(block));
      }
    } else if (const auto* call = std::get_if<ToolCall>(&content)) {
      blocks.push_back(json::object{{"type", "tool_use"}, {"id", call->id}, {"name", call->name}, {"input", call->args}});
    } else if (const auto* result = std::get_if<ToolResult>(&content)) {
      blocks.push_back(json::object{
          {"type", "tool_result"}, {"tool_use_id", result->id}, {"content", tool_result_content(result->output)}});
    }
  }
  return blocks;
}

json::array wire_messages(const std::vector<Message>& messages) {
  json::array out;
  for (const auto& message : messages) {
    if (message.role == MessageRole::SYSTEM) continue;
    auto blocks = wire_blocks(message);
    if (blocks.empty()) continue;
    // Consecutive turns of one role become one turn.
    append_turn(out, to_string(message.role), "content", std::move(blocks));
  }
  return out;
}

json::array wire_tools(const std::vector<ToolDefinition>& tools) {
  json::array out;
  for (const auto& tool : tools) {
    json::object wire{{"name", tool.name}};
    if (!tool.description.empty()) wire["description"] = tool.description;
    wire["input_schema"] = tool.parameters;
    out.push_back(std::move(wire));
  }
  return out;
}

}  // namespace

AnthropicLMInvoker::AnthropicLMInvoker(ModelId model_id, LMInvokerConfig config, anthropic::Endpoint endpoint)
    : BaseLMInvoker(std::move(model_id), std::move(config)),
      client_(std::move(endpoint), settings_of(retry_config())) {}

json::object AnthropicLMInvoker::request_body(const std::vector<Message>& messages,
                                              const std::vector<ToolDefinition>& tools) const {
  json::object body{{"model", model_name()}, {"max_tokens", DEFAULT_MAX_TOKENS}};
  if (auto system = system_text(messages); !system.empty()) body["system"] = system;
  body["messages"] = wire_messages(messages);
  for (const auto& [key, value] : default_hyperparameters()) {
    if (key == "model" || key == "messages" || key == "system" || key == "tools" || key == "stream") continue;
    body[key] = value;
  }
  if (!tools.empty()) {
    body["tools"] = wire_tools(tools);
  } else {
    body.erase("tool_choice");  // refused without tools
  }
  return body;
}

aio::awaitable<LMOutput> AnthropicLMInvoker::invoke_model(std::vector<Message> messages,
                                                          const std::vector<ToolDefinition>& tools,
                                                          std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  auto body = request_body(messages, tools);
  if (!event_emitter) co_return to_lm_output(co_await client_.create(std::move(body)));
  co_return co_await collect_answer(client_.stream(std::move(body)), std::move(event_emitter));
}

}  // namespace tarn_agents::tarn_inference
