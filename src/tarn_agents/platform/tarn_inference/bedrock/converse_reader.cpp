#include "tarn_agents/platform/tarn_inference/bedrock/converse_reader.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include <boost/json/serialize.hpp>

namespace tarn_agents::tarn_inference::bedrock {

namespace json = boost::json;
using transport::count_at;
using transport::object_at;
using transport::text_at;

namespace {

constexpr std::size_t MAX_BLOCKS = 1024;

json::object reasoning_block(json::object reasoning_content) {
  return json::object{{PROVIDER_DATA_KEY, json::object{{"reasoningContent", std::move(reasoning_content)}}}};
}

transport::AnswerUsage usage_of(const json::object& usage) {
  // Tokens read from and written to the prompt cache were sent too.
  return transport::AnswerUsage{count_at(usage, "inputTokens") + count_at(usage, "cacheReadInputTokens") +
                                    count_at(usage, "cacheWriteInputTokens"),
                                count_at(usage, "outputTokens")};
}

// The status an exception of the stream stands for.
int status_of(const std::string& exception) {
  if (exception == "throttlingException") return 429;
  if (exception == "validationException") return 400;
  if (exception == "serviceUnavailableException") return 503;
  if (exception == "modelTimeoutException") return 408;
  return 0;
}

}  // namespace

std::string finish_reason_of(const std::string& stop_reason) {
  if (stop_reason == "end_turn" || stop_reason == "stop_sequence") return "stop";
  if (stop_reason == "tool_use") return "tool_calls";
  if (stop_reason == "max_tokens" || stop_reason == "model_context_window_exceeded") return "length";
  if (stop_reason == "guardrail_intervened" || stop_reason == "content_filtered") return "content_filter";
  return stop_reason;
}

transport::Answer answer_from_converse(const json::object& response) {
  const auto* output = object_at(response, "output");
  const auto* message = output ? object_at(*output, "message") : nullptr;
  const auto* content = message ? message->if_contains("content") : nullptr;
  if (!content || !content->is_array()) throw common::ValueError("The Converse answer has no output message");
  transport::Answer answer;
  for (const auto& item : content->as_array()) {
    if (!item.is_object()) continue;
    const auto& block = item.as_object();
    if (const auto* text = block.if_contains("text"); text && text->is_string()) {
      answer.text += text->as_string();
    } else if (const auto* tool = object_at(block, "toolUse")) {
      transport::AnswerToolCall call{text_at(*tool, "toolUseId"), text_at(*tool, "name"), {}};
      if (const auto* input = object_at(*tool, "input")) call.args = *input;
      answer.tool_calls.push_back(std::move(call));
    } else if (const auto* reasoning = object_at(block, "reasoningContent")) {
      answer.reasoning.push_back(reasoning_block(*reasoning));
    }
  }
  answer.finish_reason = finish_reason_of(text_at(response, "stopReason"));
  if (const auto* usage = object_at(response, "usage")) answer.usage = usage_of(*usage);
  return answer;
}

std::string StreamAssembler::add_message(const EventMessage& message) {
  auto type = message.header(":message-type");
  if (type == "exception" || type == "error") {
    auto name = type == "error" ? message.header(":error-code") : message.header(":exception-type");
    std::string text = message.header(":error-message");
    if (text.empty()) {
      boost::system::error_code ec;
      auto payload = common::parse_json(message.payload, ec);
      if (!ec && payload.is_object()) text = text_at(payload.as_object(), "message");
      if (text.empty()) text = message.payload;
    }
    throw transport::ApiError(status_of(name), name + ": " + text, name);
  }
  if (type != "event") throw common::ValueError("Unknown event-stream message type '" + type + "'");
  auto payload = transport::parse_object(message.payload, "A ConverseStream event");
  return add_event(message.header(":event-type"), payload);
}

std::string StreamAssembler::add(const json::object& event) {
  std::string added;
  for (const auto& [type, payload] : event) {
    if (payload.is_object()) added += add_event(std::string(type), payload.as_object());
  }
  return added;
}

std::string StreamAssembler::add_event(const std::string& event_type, const json::object& payload) {
  if (event_type == "contentBlockStart") {
    if (blocks_.size() >= MAX_BLOCKS) throw common::ValueError("Too many content blocks in the Converse stream");
    auto& block = blocks_[count_at(payload, "contentBlockIndex")];
    const auto* start = object_at(payload, "start");
    if (const auto* tool = start ? object_at(*start, "toolUse") : nullptr) {
      block.is_tool = true;
      block.tool_id = text_at(*tool, "toolUseId");
      block.tool_name = text_at(*tool, "name");
    }
    return {};
  }
  if (event_type == "contentBlockDelta") {
    auto index = count_at(payload, "contentBlockIndex");
    // Text blocks are not always announced by a start event.
    if (!blocks_.count(index) && blocks_.size() >= MAX_BLOCKS) {
      throw common::ValueError("Too many content blocks in the Converse stream");
    }
    auto& block = blocks_[index];
    const auto* delta = object_at(payload, "delta");
    if (!delta) return {};
    if (const auto* text = delta->if_contains("text"); text && text->is_string()) {
      std::string piece(text->as_string());
      block.text += piece;
      return piece;
    }
    if (const auto* tool = object_at(*delta, "toolUse")) block.input_json += text_at(*tool, "input");
    if (const auto* reasoning = object_at(*delta, "reasoningContent")) {
      block.is_reasoning = true;
      block.text += text_at(*reasoning, "text");
      block.signature += text_at(*reasoning, "signature");
      block.redacted += text_at(*reasoning, "redactedContent");
    }
    return {};
  }
  if (event_type == "messageStop") {
    stop_reason_ = text_at(payload, "stopReason");
    finished_ = true;
    return {};
  }
  if (event_type == "metadata") {
    if (const auto* usage = object_at(payload, "usage")) usage_ = usage_of(*usage);
    return {};
  }
  return {};  // messageStart, contentBlockStop
}

transport::Answer StreamAssembler::result() const {
  transport::Answer answer;
  for (const auto& [index, block] : blocks_) {
    if (block.is_tool) {
      transport::ToolArguments arguments = transport::tool_arguments(block.input_json, block.tool_name);
      transport::AnswerToolCall call{block.tool_id, block.tool_name, std::move(arguments.args)};
      call.arguments_error = std::move(arguments.error);
      answer.tool_calls.push_back(std::move(call));
    } else if (block.is_reasoning && !block.redacted.empty()) {
      answer.reasoning.push_back(reasoning_block(json::object{{"redactedContent", block.redacted}}));
    } else if (block.is_reasoning) {
      json::object text{{"text", block.text}};
      if (!block.signature.empty()) text["signature"] = block.signature;
      answer.reasoning.push_back(reasoning_block(json::object{{"reasoningText", std::move(text)}}));
    } else {
      answer.text += block.text;
    }
  }
  answer.finish_reason = finish_reason_of(stop_reason_);
  answer.usage = usage_;
  return answer;
}

}  // namespace tarn_agents::tarn_inference::bedrock
