#include "tarn_agents/platform/tarn_inference/google_lm_invoker.hpp"

#include "tarn_agents/platform/tarn_inference/answer_output.hpp"
#include "tarn_agents/platform/tarn_inference/content_parts.hpp"
#include "tarn_agents/platform/tarn_inference/wire_turns.hpp"

#include <map>

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

transport::ClientSettings settings_of(const tarn_core::RetryConfig& retry) {
  return transport::ClientSettings{retry.max_retries, retry.timeout};
}

// Hyperparameters under the names the invoker's users know, as Gemini
// names them; any other name goes into generationConfig as it is.
const std::map<std::string, std::string, std::less<>>& GENERATION_NAMES() {
  static const std::map<std::string, std::string, std::less<>> names{
      {"max_tokens", "maxOutputTokens"}, {"max_output_tokens", "maxOutputTokens"}, {"top_p", "topP"},
      {"top_k", "topK"},                 {"stop", "stopSequences"},                {"stop_sequences", "stopSequences"},
      {"presence_penalty", "presencePenalty"}, {"frequency_penalty", "frequencyPenalty"},
      {"candidate_count", "candidateCount"}, {"response_mime_type", "responseMimeType"}};
  return names;
}

// Request fields that are not generation settings.
bool is_request_field(std::string_view key) {
  return key == "safetySettings" || key == "toolConfig" || key == "cachedContent" || key == "labels";
}

json::object wire_part(const json::object& part) {
  if (auto image = inline_image(part)) {
    return json::object{{"inlineData", json::object{{"mimeType", image->media_type}, {"data", image->base64_data}}}};
  }
  if (auto address = image_address(part)) {
    return json::object{{"fileData", json::object{{"mimeType", "image/*"}, {"fileUri", *address}}}};
  }
  if (const auto* type = part.if_contains("type"); type && *type == "text") {
    return json::object{{"text", part.contains("text") ? part.at("text") : json::value("")}};
  }
  return part;  // a part already in Gemini's form
}

json::array wire_contents(const std::vector<Message>& messages) {
  // A function response names the function; results carry only the call's id.
  std::map<std::string, std::string> call_names;
  for (const auto& message : messages) {
    for (const auto& content : message.contents) {
      if (const auto* call = std::get_if<ToolCall>(&content)) call_names[call->id] = call->name;
    }
  }
  json::array out;
  for (const auto& message : messages) {
    if (message.role == MessageRole::SYSTEM) continue;
    json::array parts;
    for (const auto& content : message.contents) {
      if (const auto* value = std::get_if<json::value>(&content)) {
        for (const auto& part : content_parts(*value)) {
          auto wire = wire_part(part);
          const auto* text = wire.if_contains("text");
          if (text && text->is_string() && text->as_string().empty()) continue;
          parts.push_back(std::move(wire));
        }
      } else if (const auto* call = std::get_if<ToolCall>(&content)) {
        parts.push_back(json::object{{"functionCall", json::object{{"name", call->name}, {"args", call->args}}}});
      } else if (const auto* result = std::get_if<ToolResult>(&content)) {
        auto name = call_names.count(result->id) ? call_names[result->id] : result->id;
        parts.push_back(json::object{
            {"functionResponse",
             json::object{{"name", name}, {"response", json::object{{"output", tool_output_text(result->output)}}}}}});
      }
    }
    if (parts.empty()) continue;
    append_turn(out, message.role == MessageRole::ASSISTANT ? "model" : "user", "parts", std::move(parts));
  }
  return out;
}

json::array wire_tools(const std::vector<ToolDefinition>& tools) {
  json::array declarations;
  for (const auto& tool : tools) {
    json::object declaration{{"name", tool.name}};
    if (!tool.description.empty()) declaration["description"] = tool.description;
    // The JSON Schema as it is: "parameters" takes only an OpenAPI subset.
    declaration["parametersJsonSchema"] = tool.parameters;
    declarations.push_back(std::move(declaration));
  }
  return json::array{json::object{{"functionDeclarations", std::move(declarations)}}};
}

}  // namespace

GoogleLMInvoker::GoogleLMInvoker(ModelId model_id, LMInvokerConfig config, google::Endpoint endpoint)
    : BaseLMInvoker(std::move(model_id), std::move(config)),
      client_(std::move(endpoint), settings_of(retry_config())) {}

json::object GoogleLMInvoker::request_body(const std::vector<Message>& messages,
                                           const std::vector<ToolDefinition>& tools) const {
  json::object body{{"contents", wire_contents(messages)}};
  if (auto system = system_text(messages); !system.empty()) {
    body["systemInstruction"] = json::object{{"parts", json::array{json::object{{"text", system}}}}};
  }
  if (!tools.empty()) body["tools"] = wire_tools(tools);
  json::object generation;
  for (const auto& [key, value] : default_hyperparameters()) {
    if (key == "contents" || key == "tools" || key == "systemInstruction" || key == "model" || key == "stream") continue;
    if (is_request_field(key)) {
      body[key] = value;
    } else if (key == "generationConfig" && value.is_object()) {
      for (const auto& [k, v] : value.as_object()) generation[k] = v;
    } else {
      auto renamed = GENERATION_NAMES().find(key);
      auto name = renamed == GENERATION_NAMES().end() ? std::string(key) : renamed->second;
      // A single stop text is a list of one on this wire.
      generation[name] = name == "stopSequences" && value.is_string() ? json::value(json::array{value}) : value;
    }
  }
  if (!generation.empty()) body["generationConfig"] = std::move(generation);
  return body;
}

aio::awaitable<LMOutput> GoogleLMInvoker::invoke_model(std::vector<Message> messages,
                                                       const std::vector<ToolDefinition>& tools,
                                                       std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  auto body = request_body(messages, tools);
  if (!event_emitter) co_return to_lm_output(co_await client_.create(std::move(body)));
  co_return co_await collect_answer(client_.stream(std::move(body)), std::move(event_emitter));
}

}  // namespace tarn_agents::tarn_inference
