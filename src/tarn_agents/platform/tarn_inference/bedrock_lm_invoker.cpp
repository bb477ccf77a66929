/*
 * Turns messages, tool definitions and hyperparameters into a Converse request, sends it, and
 * works out the endpoint and keys the client needs. The endpoint comes first, because the
 * constructor hands it to the client. For each call invoke_model has request_body assemble the
 * JSON: system text goes into its own field, the other turns pass through the block helpers, and
 * the hyperparameters are sorted into the fields Converse knows. The body then goes out as a
 * single request or as a stream, depending on whether an event emitter was given.
 */
#include "tarn_agents/platform/tarn_inference/bedrock_lm_invoker.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/tarn_inference/detail/answer_output.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/converse_reader.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"
#include "tarn_agents/platform/tarn_inference/detail/content_parts.hpp"
#include "tarn_agents/platform/tarn_inference/credential_values.hpp"
#include "tarn_agents/platform/tarn_inference/detail/wire_turns.hpp"

#include <map>

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

// The settings are filled by position, so the retry count must stay ahead of the timeout.
transport::ClientSettings bedrock_settings_of(const tarn_core::RetryConfig& retry) {
  return transport::ClientSettings{retry.max_retries, retry.timeout};
}

// Hyperparameters that Converse takes in inferenceConfig, by the names users
// give them.
const std::map<std::string, std::string, std::less<>>& INFERENCE_NAMES() {
  // The transparent comparator lets find take other string types without building a std::string
  // first.
  static const common::NoDestructor<std::map<std::string, std::string, std::less<>>> names({
      {"maxTokens", "maxTokens"},         {"max_tokens", "maxTokens"}, {"temperature", "temperature"},
      {"topP", "topP"},                   {"top_p", "topP"},           {"stopSequences", "stopSequences"},
      {"stop_sequences", "stopSequences"}, {"stop", "stopSequences"}});
  return *names;
}

// Takes what follows the slash, so "image/png" gives "png", and "image/jpg" gives "jpeg", the name
// Converse uses. A media type without a slash is taken whole.
std::string image_format(const std::string& media_type) {
  auto slash = media_type.find('/');
  auto format = slash == std::string::npos ? media_type : media_type.substr(slash + 1);
  return format == "jpg" ? "jpeg" : format;
}

// The cases run from the most specific to the least: an inline image, then a text part, then
// whatever is left, which passes unchanged.
json::object bedrock_wire_block(const json::object& part) {
  if (auto image = inline_image(part)) {
    return json::object{{"image", json::object{{"format", image_format(image->media_type)},
                                               {"source", json::object{{"bytes", image->base64_data}}}}}};
  }
  if (const auto* type = part.if_contains("type"); type && *type == "text") {
    // A text part without "text" becomes an empty block here, which bedrock_wire_messages then
    // drops.
    return json::object{{"text", part.contains("text") ? part.at("text") : json::value("")}};
  }
  return part;  // a block already in Converse's form
}

// Model families that take a tool result's "status" and the reasoning blocks
// of earlier turns (Converse documents the status for Amazon Nova and
// Anthropic Claude; other families refuse it).
bool takes_result_status(const std::string& model_id) {
  // Matching anywhere in the identifier also accepts one with a prefix, such as
  // "us.anthropic.claude-...".
  return model_id.find("anthropic.claude") != std::string::npos || model_id.find("amazon.nova") != std::string::npos;
}
bool takes_reasoning_back(const std::string& model_id) { return model_id.find("anthropic.claude") != std::string::npos; }

// Within a turn, blocks keep the order of the message's contents, with reasoning placed ahead of
// them. The model identifier decides which optional blocks and fields are written.
json::array bedrock_wire_messages(const std::vector<Message>& messages, const std::string& model_id) {
  json::array out;
  for (const auto& message : messages) {
    // request_body sends system messages separately, through system_text.
    if (message.role == MessageRole::SYSTEM) continue;
    json::array blocks;
    // A Claude turn of a tool loop starts with its reasoning, as it came.
    if (message.role == MessageRole::ASSISTANT && takes_reasoning_back(model_id)) {
      // Reasoning blocks without an object under PROVIDER_DATA_KEY are skipped, as there is
      // nothing in the provider's own form to send back.
      for (const auto& block : message.reasoning)
        if (const auto* own = transport::object_at(block, bedrock::PROVIDER_DATA_KEY)) blocks.push_back(*own);
    }
    for (const auto& content : message.contents) {
      if (const auto* value = std::get_if<json::value>(&content)) {
        for (const auto& part : content_parts(*value)) {
          auto block = bedrock_wire_block(part);
          // Converse refuses blank text blocks.
          const auto* text = block.if_contains("text");
          // Must run before the move below, since text points into block. Just the empty string is
          // dropped; a text of spaces still goes out.
          if (text && text->is_string() && text->as_string().empty()) continue;
          blocks.push_back(std::move(block));
        }
      } else if (const auto* call = std::get_if<ToolCall>(&content)) {
        blocks.push_back(json::object{
            {"toolUse", json::object{{"toolUseId", call->id}, {"name", call->name}, {"input", call->args}}}});
      } else if (const auto* result = std::get_if<ToolResult>(&content)) {
        // Whatever shape the tool's output has, it travels as one text block.
        json::array result_content{json::object{{"text", tool_output_text(result->output)}}};
        json::object tool_result{{"toolUseId", result->id}, {"content", std::move(result_content)}};
        if (takes_result_status(model_id)) tool_result["status"] = "success";
        blocks.push_back(json::object{{"toolResult", std::move(tool_result)}});
      }
    }
    // A turn left without blocks is not sent. For a user turn, an assistant turn holding just ""
    // and another user turn, the two user turns become neighbours and are merged below.
    if (blocks.empty()) continue;
    // Consecutive turns of one role become one turn.
    append_turn(out, to_string(message.role), "content", std::move(blocks));
  }
  return out;
}

// request_body calls this for a non-empty tool list and otherwise leaves "toolConfig" out.
json::object wire_tool_config(const std::vector<ToolDefinition>& tools) {
  json::array tool_specs;
  for (const auto& tool : tools) {
    json::object tool_spec{{"name", tool.name}};
    // An empty description is left out instead of being sent as "".
    if (!tool.description.empty()) tool_spec["description"] = tool.description;
    tool_spec["inputSchema"] = json::object{{"json", tool.parameters}};
    tool_specs.push_back(json::object{{"toolSpec", std::move(tool_spec)}});
  }
  return json::object{{"tools", std::move(tool_specs)}};
}

// Tries the names in the order given and takes the first non-empty text, so an empty
// "access_key_id" still lets "aws_access_key_id" be used. Credentials that are not a map give
// nothing.
std::optional<std::string> map_text(const Credentials& credentials, std::initializer_list<std::string_view> keys) {
  const auto* map = std::get_if<json::object>(&credentials);
  if (!map) return std::nullopt;
  for (auto key : keys) {
    if (auto v = text_in(*map, key)) return v;
  }
  return std::nullopt;
}

}  // namespace

// The base class is initialized before client_, so retry_config() can already read the
// configuration that was moved into it.
BedrockLMInvoker::BedrockLMInvoker(ModelId model_id, LMInvokerConfig config, bedrock::Endpoint endpoint)
    : BaseLMInvoker(std::move(model_id), std::move(config)),
      client_(std::move(endpoint), bedrock_settings_of(retry_config())) {}

json::object BedrockLMInvoker::request_body(const std::vector<Message>& messages,
                                            const std::vector<ToolDefinition>& tools) const {
  json::object body{{"messages", bedrock_wire_messages(messages, model_name())}};
  // Without any system text the field is absent, not an empty list.
  if (auto system = system_text(messages); !system.empty()) body["system"] = json::array{json::object{{"text", system}}};
  json::object inference;
  json::object additional;
  for (const auto& [key, value] : default_hyperparameters()) {
    // These are set from the arguments or the endpoint. Without this skip they would fall through
    // to the last branch and be sent as additional model fields.
    if (key == "messages" || key == "system" || key == "toolConfig" || key == "modelId") continue;
    auto name = INFERENCE_NAMES().find(key);
    if (name != INFERENCE_NAMES().end()) {
      // Converse wants a list of stop sequences, so a single text is wrapped: stop = "END" becomes
      // stopSequences = ["END"].
      inference[name->second] =
          name->second == "stopSequences" && value.is_string() ? json::value(json::array{value}) : value;
    } else if (key == "inferenceConfig" || key == "additionalModelRequestFields") {
      if (value.is_object()) {
        // Members of a nested object are merged under their own names, without the renaming above:
        // "max_tokens" inside "inferenceConfig" stays "max_tokens". If a top-level hyperparameter
        // sets the same member, the one visited later wins.
        for (const auto& [k, v] : value.as_object()) (key == "inferenceConfig" ? inference : additional)[k] = v;
      }
    } else if (key == "guardrailConfig" || key == "performanceConfig" || key == "requestMetadata") {
      // These are top-level fields of a Converse request, so they are copied beside "messages".
      body[key] = value;
    } else {
      additional[key] = value;
    }
  }
  // Both objects are attached after the loop, because several hyperparameters can add to each of
  // them.
  if (!inference.empty()) body["inferenceConfig"] = std::move(inference);
  if (!additional.empty()) body["additionalModelRequestFields"] = std::move(additional);
  if (!tools.empty()) body["toolConfig"] = wire_tool_config(tools);
  return body;
}

aio::awaitable<LMOutput> BedrockLMInvoker::invoke_model(std::vector<Message> messages,
                                                        const std::vector<ToolDefinition>& tools,
                                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  // The reference to the tools is read here alone, before this coroutine first awaits the client.
  auto body = request_body(messages, tools);
  if (!event_emitter) co_return to_lm_output(co_await client_.create(std::move(body)));
  co_return co_await collect_answer(client_.stream(std::move(body)), std::move(event_emitter));
}

// Every check throws before the endpoint is returned, so an invoker is not built on incomplete
// keys or a malformed region.
bedrock::Endpoint resolve_bedrock_endpoint(const ModelId& model_id, const Credentials& credentials,
                                           const LMInvokerConfig& config) {
  // An empty text counts as no credentials and falls through to the environment.
  if (std::holds_alternative<std::string>(credentials) && !std::get<std::string>(credentials).empty()) {
    throw common::ValueError("Bedrock credentials are a map with access_key_id and secret_access_key, not a text");
  }
  bedrock::Endpoint endpoint;
  endpoint.model_id = model_id.name;
  auto key_id = map_text(credentials, {"access_key_id", "aws_access_key_id"});
  auto secret = map_text(credentials, {"secret_access_key", "aws_secret_access_key"});
  auto token = map_text(credentials, {"session_token", "aws_session_token"});
  // The environment is used when the map has neither half of the key pair, and then it replaces
  // the session token too, so a token is not paired with keys from another source. A map with one
  // half is not completed from the environment; it fails below.
  if (!key_id && !secret) {
    key_id = env_value("AWS_ACCESS_KEY_ID");
    secret = env_value("AWS_SECRET_ACCESS_KEY");
    token = env_value("AWS_SESSION_TOKEN");
  }
  if (!key_id || !secret) {
    // When both halves are missing, the message names the key id.
    std::string missing = !key_id ? "access_key_id (or AWS_ACCESS_KEY_ID)" : "secret_access_key (or AWS_SECRET_ACCESS_KEY)";
    throw common::ValueError("A Bedrock model needs an access key: " + missing + " is missing");
  }
  endpoint.credentials = bedrock::AwsCredentials{*key_id, *secret, token.value_or("")};
  // Registered ahead of the checks below, which can throw with text taken from the configuration.
  common::register_secret(endpoint.credentials.secret_access_key);
  common::register_secret(endpoint.credentials.session_token);
  auto region = map_text(credentials, {"region", "aws_region", "region_name"});
  if (!region) region = text_in(config.values, "region");
  if (!region) region = env_value("AWS_REGION");
  if (!region) region = env_value("AWS_DEFAULT_REGION");
  endpoint.region = region.value_or("us-east-1");
  // The region goes into the default address, so characters that would end or split the host name
  // are refused: "eu-west-1" passes, "eu-west-1/x" does not. The check has to come before
  // default_base_url.
  if (endpoint.region.find_first_of(":/?#\r\n ") != std::string::npos) {
    throw common::ValueError("The region '" + endpoint.region + "' is not a region name");
  }
  auto base = env_value("AWS_ENDPOINT_URL_BEDROCK_RUNTIME");
  if (!base) base = env_value("AWS_ENDPOINT_URL");
  // The region stays set in the endpoint even when a variable overrides the address.
  endpoint.base_url = base.value_or(bedrock::default_base_url(endpoint.region));
  check_header_value(endpoint.base_url, "The endpoint address");
  check_header_value(endpoint.credentials.session_token, "The session token");
  return endpoint;
}

}  // namespace tarn_agents::tarn_inference
