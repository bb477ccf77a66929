#include "tarn_agents/platform/tarn_inference/google_lm_invoker.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/tarn_inference/detail/answer_output.hpp"
#include "tarn_agents/platform/tarn_inference/detail/content_parts.hpp"
#include "tarn_agents/platform/tarn_inference/google/response_reader.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include <algorithm>
#include <map>

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

transport::ClientSettings google_settings_of(const tarn_core::RetryConfig& retry) {
  return transport::ClientSettings{retry.max_retries, retry.timeout};
}

// Hyperparameters under the names the invoker's users know, as Gemini
// names them; any other name goes into generationConfig as it is.
const std::map<std::string, std::string, std::less<>>& GENERATION_NAMES() {
  static const common::NoDestructor<std::map<std::string, std::string, std::less<>>> names({
      {"max_tokens", "maxOutputTokens"}, {"max_output_tokens", "maxOutputTokens"}, {"top_p", "topP"},
      {"top_k", "topK"},                 {"stop", "stopSequences"},                {"stop_sequences", "stopSequences"},
      {"presence_penalty", "presencePenalty"}, {"frequency_penalty", "frequencyPenalty"},
      {"candidate_count", "candidateCount"}, {"response_mime_type", "responseMimeType"}});
  return *names;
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

// This wire's entry of a call's provider data or of a reasoning block.
const json::object* own_data(const ProviderData& data) { return transport::object_at(data, google::PROVIDER_DATA_KEY); }

// A call as the answer gave it: the id only when the model gave one, and the
// part's signature beside the call, where the model put it.
json::object call_part(const ToolCall& call) {
  json::object function_call;
  const auto* own = own_data(call.provider_data);
  if (const auto* id = own ? own->if_contains("id") : nullptr) function_call["id"] = *id;
  function_call["name"] = call.name;
  function_call["args"] = call.args;
  json::object part{{"functionCall", std::move(function_call)}};
  if (const auto* signature = own ? own->if_contains("thoughtSignature") : nullptr) part["thoughtSignature"] = *signature;
  return part;
}

// A turn being assembled; `ranks` gives, for each function response, the
// place of its call among all calls written so far (NOT_A_RESPONSE for other
// parts), by which the responses of a turn are put in the order of the calls.
struct Turn {
  static constexpr std::size_t NOT_A_RESPONSE = static_cast<std::size_t>(-1);
  std::string role;
  json::array parts;
  std::vector<std::size_t> ranks;

  void add(json::object part, std::size_t rank = NOT_A_RESPONSE) {
    parts.push_back(std::move(part));
    ranks.push_back(rank);
  }
  // Results come back in the order their tools finished; the model reads
  // them in the order it made the calls (answers without ids are matched by
  // position alone).
  void order_responses() {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < ranks.size(); ++i)
      if (ranks[i] != NOT_A_RESPONSE) at.push_back(i);
    auto sorted = at;
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    json::array reordered = parts;
    for (std::size_t k = 0; k < at.size(); ++k) reordered[at[k]] = parts[sorted[k]];
    parts = std::move(reordered);
  }
};

struct CallSeen {
  const ToolCall* call;
  std::size_t rank;
};

json::array wire_contents(const std::vector<Message>& messages) {
  // A result names its call's function and carries its call's id: the
  // nearest call before it with the result's id (an id may come again in a
  // conversation kept from before ids were unique).
  std::map<std::string, CallSeen> calls;
  std::size_t calls_written = 0;
  std::size_t unknown_results = 0;
  std::vector<Turn> turns;
  for (const auto& message : messages) {
    if (message.role == MessageRole::SYSTEM) continue;
    Turn turn{message.role == MessageRole::ASSISTANT ? "model" : "user", {}, {}};
    if (message.role == MessageRole::ASSISTANT) {
      for (const auto& block : message.reasoning)
        if (const auto* part = own_data(block)) turn.add(*part);
    }
    for (const auto& content : message.contents) {
      if (const auto* value = std::get_if<json::value>(&content)) {
        for (const auto& part : content_parts(*value)) {
          auto wire = wire_part(part);
          const auto* text = wire.if_contains("text");
          if (text && text->is_string() && text->as_string().empty()) continue;
          turn.add(std::move(wire));
        }
      } else if (const auto* call = std::get_if<ToolCall>(&content)) {
        calls[call->id] = CallSeen{call, calls_written++};
        turn.add(call_part(*call));
      } else if (const auto* result = std::get_if<ToolResult>(&content)) {
        json::object response;
        std::size_t rank;
        if (auto seen = calls.find(result->id); seen != calls.end()) {
          const auto* own = own_data(seen->second.call->provider_data);
          if (const auto* id = own ? own->if_contains("id") : nullptr) response["id"] = *id;
          response["name"] = seen->second.call->name;
          rank = seen->second.rank;
        } else {
          response["name"] = result->id;
          rank = calls_written + unknown_results++;  // after the known ones, in the order given
        }
        response["response"] = json::object{{"output", tool_output_text(result->output)}};
        turn.add(json::object{{"functionResponse", std::move(response)}}, rank);
      }
    }
    if (turn.parts.empty()) continue;
    // Consecutive messages of one role are one turn.
    if (!turns.empty() && turns.back().role == turn.role) {
      for (std::size_t i = 0; i < turn.parts.size(); ++i) turns.back().add(std::move(turn.parts[i].as_object()), turn.ranks[i]);
    } else {
      turns.push_back(std::move(turn));
    }
  }
  json::array out;
  for (auto& turn : turns) {
    turn.order_responses();
    out.push_back(json::object{{"role", turn.role}, {"parts", std::move(turn.parts)}});
  }
  return out;
}

json::array google_wire_tools(const std::vector<ToolDefinition>& tools) {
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
      client_(std::move(endpoint), google_settings_of(retry_config())) {}

json::object GoogleLMInvoker::request_body(const std::vector<Message>& messages,
                                           const std::vector<ToolDefinition>& tools) const {
  json::object body{{"contents", wire_contents(messages)}};
  if (auto system = system_text(messages); !system.empty()) {
    body["systemInstruction"] = json::object{{"parts", json::array{json::object{{"text", system}}}}};
  }
  if (!tools.empty()) body["tools"] = google_wire_tools(tools);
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
