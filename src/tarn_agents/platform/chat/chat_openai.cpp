#include "tarn_agents/platform/chat/chat_openai.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <cstdlib>

namespace tarn_agents::chat {

namespace json = boost::json;
namespace openai = tarn_agents::tarn_inference::openai;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

openai::Endpoint endpoint_of(const ChatOpenAIOptions& options) {
  auto key = options.api_key ? options.api_key : env("OPENAI_API_KEY");
  if (!key || key->empty()) {
    throw common::ValueError(
        "The api_key client option must be set either by passing api_key to the client or by setting the "
        "OPENAI_API_KEY environment variable");
  }
  if (key->find_first_of("\r\n") != std::string::npos) {
    throw common::ValueError("The API key must not contain line breaks");
  }
  auto base = options.base_url ? *options.base_url : env("OPENAI_BASE_URL").value_or("https://api.openai.com/v1");
  while (!base.empty() && base.back() == '/') base.pop_back();
  common::register_secret(*key);
  openai::Endpoint endpoint;
  endpoint.url = base + "/chat/completions";
  endpoint.headers.set("Authorization", "Bearer " + *key);
  return endpoint;
}

json::object usage_metadata_of(const json::object& usage) {
  const auto count = tarn_agents::tarn_inference::transport::count_at;
  auto input = count(usage, "prompt_tokens");
  auto output = count(usage, "completion_tokens");
  json::object out{{"input_tokens", input}, {"output_tokens", output}};
  out["total_tokens"] = usage.contains("total_tokens") ? count(usage, "total_tokens") : input + output;
  if (const auto* d = usage.if_contains("prompt_tokens_details"); d && d->is_object()) {
    json::object details;
    if (d->as_object().contains("cached_tokens")) details["cache_read"] = count(d->as_object(), "cached_tokens");
    if (d->as_object().contains("audio_tokens")) details["audio"] = count(d->as_object(), "audio_tokens");
    if (!details.empty()) out["input_token_details"] = std::move(details);
  }
  if (const auto* d = usage.if_contains("completion_tokens_details"); d && d->is_object()) {
    json::object details;
    if (d->as_object().contains("reasoning_tokens")) details["reasoning"] = count(d->as_object(), "reasoning_tokens");
    if (d->as_object().contains("audio_tokens")) details["audio"] = count(d->as_object(), "audio_tokens");
    if (!details.empty()) out["output_token_details"] = std::move(details);
  }
  return out;
}

std::string tool_content_text(const json::value& content) {
  if (content.is_string()) return std::string(content.as_string());
  if (content.is_array()) return text_of(content);
  return common::json_text(content);
}

}  // namespace

json::array to_openai_messages(const Messages& messages) {
  json::array out;
  for (const auto& message : messages) {
    if (!message) continue;
    switch (message->type) {
      case MessageType::system:
        out.push_back(json::object{{"role", "system"}, {"content", message->content}});
        break;
      case MessageType::human:
        out.push_back(json::object{{"role", "user"}, {"content", message->content}});
        break;
      case MessageType::ai: {
        json::object wire{{"role", "assistant"}};
        bool empty_text = message->content.is_string() && message->content.as_string().empty();
        wire["content"] = (empty_text && !message->tool_calls.empty()) ? json::value(nullptr) : message->content;
        if (!message->tool_calls.empty()) {
          json::array calls;
          for (const auto& call : message->tool_calls) {
            calls.push_back(json::object{
                {"id", call.id.value_or("")},
                {"type", "function"},
                {"function", json::object{{"name", call.name}, {"arguments", common::json_text(call.args)}}}});
          }
          wire["tool_calls"] = std::move(calls);
        }
        out.push_back(std::move(wire));
        break;
      }
      case MessageType::tool:
        out.push_back(json::object{{"role", "tool"},
                                   {"tool_call_id", message->tool_call_id},
                                   {"content", tool_content_text(message->content)}});
        break;
    }
  }
  return out;
}

MessagePtr from_openai_completion(const openai::ChatCompletion& completion, bool as_chunk) {
  AIMessageFields fields;
  fields.content = completion.content ? json::value(*completion.content) : json::value(json::string());
  for (const auto& wire : completion.tool_calls) {
    ToolCall call;
    call.id = wire.id;
    call.name = wire.name;
    tarn_inference::transport::ToolArguments arguments = openai::tool_call_arguments(wire, completion.finish_reason);
    call.args = std::move(arguments.args);
    call.arguments_error = std::move(arguments.error);
    fields.tool_calls.push_back(std::move(call));
  }
  if (completion.usage) {
    fields.usage_metadata = usage_metadata_of(*completion.usage);
    fields.response_metadata["token_usage"] = *completion.usage;
  }
  fields.response_metadata["model_name"] = completion.model;
  fields.response_metadata["system_fingerprint"] = completion.system_fingerprint;
  fields.response_metadata["finish_reason"] = completion.finish_reason;
  if (completion.refusal) fields.additional_kwargs["refusal"] = *completion.refusal;
  if (!completion.id.empty()) fields.id = completion.id;
  return as_chunk ? make_ai_chunk(std::move(fields)) : make_ai_message(std::move(fields));
}

ChatOpenAI::ChatOpenAI(ChatOpenAIOptions options)
    : options_(std::move(options)),
      client_(endpoint_of(options_), openai::ClientSettings{options_.max_retries, options_.timeout}) {}

std::shared_ptr<ChatOpenAI> ChatOpenAI::create(ChatOpenAIOptions options) {
  return std::make_shared<ChatOpenAI>(std::move(options));
}

std::shared_ptr<BaseChatModel> ChatOpenAI::bind_tools(const Tools& tools) const {
  auto bound = std::make_shared<ChatOpenAI>(options_);
  bound->tools_ = tools;
  return bound;
}

json::object ChatOpenAI::request_body(const Messages& messages) const {
  json::object body{{"model", options_.model}, {"messages", to_openai_messages(messages)}};
  if (options_.temperature) body["temperature"] = *options_.temperature;
  if (options_.max_tokens) body["max_tokens"] = *options_.max_tokens;
  for (const auto& [key, value] : options_.model_kwargs) {
    if (key == "model" || key == "messages" || key == "tools" || key == "stream") continue;
    body[key] = value;
  }
  if (!tools_.empty()) {
    json::array tools;
    for (const auto& tool : tools_) {
      if (tool) tools.push_back(openai::function_tool(tool->name, tool->description, tool->parameters_schema()));
    }
    body["tools"] = std::move(tools);
  }
  return body;
}

aio::awaitable<MessagePtr> ChatOpenAI::agenerate(Messages messages, RunConfig) {
  auto self = weak_from_this().lock();
  auto body = request_body(messages);
  co_return from_openai_completion(co_await client_.create(std::move(body)));
}

aio::AsyncGenerator<MessagePtr> ChatOpenAI::astream_pieces(Messages messages, RunConfig) {
  return aio::AsyncGenerator<MessagePtr>(
      [self = weak_from_this().lock(),
       pieces = std::make_shared<aio::AsyncGenerator<openai::StreamPiece>>(client_.stream(request_body(messages)))](
          aio::Yield<MessagePtr> yield) -> aio::awaitable<void> {
        while (auto piece = co_await pieces->next()) {
          // Refusal text is not content: the last piece carries the refusal.
          if (piece->refusal) continue;
          if (piece->completion) {
            // The last piece carries what is not text: tool calls, usage and
            // the response facts; its text was sent piece by piece already.
            auto whole = piece->completion;
            whole->content.reset();
            auto chunk = from_openai_completion(*whole, true);
            co_await yield(std::move(chunk));
          } else {
            AIMessageFields fields;
            fields.content = piece->delta;
            auto chunk = make_ai_chunk(std::move(fields));
            co_await yield(std::move(chunk));
          }
        }
      });
}

}  // namespace tarn_agents::chat
