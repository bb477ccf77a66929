#include "tarn_agents/platform/tarn_inference/anthropic/message_reader.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::tarn_inference::anthropic {

namespace json = boost::json;
using transport::count_at;
using transport::object_at;
using transport::text_at;

namespace {

// A stream may not open more blocks than this: a hostile stream must not
// make us keep unbounded state.
constexpr std::size_t MAX_BLOCKS = 1024;

bool is_reasoning(const std::string& type) { return type == "thinking" || type == "redacted_thinking"; }

json::object reasoning_block(json::object block) { return json::object{{PROVIDER_DATA_KEY, std::move(block)}}; }

[[noreturn]] void raise_error_record(const json::object& record) {
  const auto* error = object_at(record, "error");
  if (!error) throw transport::ApiError(0, common::json_text(record));
  auto message = text_at(*error, "message");
  throw transport::ApiError(0, message.empty() ? common::json_text(*error) : message, text_at(*error, "type"));
}

// Input tokens are the uncached ones plus those written to and read from
// the prompt cache: all of them were sent.
std::int64_t input_tokens_of(const json::object& usage) {
  return count_at(usage, "input_tokens") + count_at(usage, "cache_creation_input_tokens") +
         count_at(usage, "cache_read_input_tokens");
}

}  // namespace

std::string finish_reason_of(const std::string& stop_reason) {
  if (stop_reason == "end_turn" || stop_reason == "stop_sequence" || stop_reason == "pause_turn") return "stop";
  if (stop_reason == "tool_use") return "tool_calls";
  if (stop_reason == "max_tokens") return "length";
  if (stop_reason == "refusal") return "content_filter";
  return stop_reason;
}

transport::Answer answer_from_message(const json::object& message) {
  if (text_at(message, "type") == "error") raise_error_record(message);
  const auto* content = message.if_contains("content");
  if (!content || !content->is_array()) throw common::ValueError("The Messages API answer has no content list");
  transport::Answer answer;
  for (const auto& item : content->as_array()) {
    if (!item.is_object()) continue;
    const auto& block = item.as_object();
    auto type = text_at(block, "type");
    if (type == "text") {
      answer.text += text_at(block, "text");
    } else if (type == "tool_use") {
      transport::AnswerToolCall call{text_at(block, "id"), text_at(block, "name"), {}};
      if (const auto* input = object_at(block, "input")) call.args = *input;
      answer.tool_calls.push_back(std::move(call));
    } else if (is_reasoning(type)) {
      answer.reasoning.push_back(reasoning_block(block));
    }
  }
  answer.finish_reason = finish_reason_of(text_at(message, "stop_reason"));
  if (const auto* usage = object_at(message, "usage")) {
    answer.usage = transport::AnswerUsage{input_tokens_of(*usage), count_at(*usage, "output_tokens")};
  }
  return answer;
}

std::string StreamAssembler::add(const json::object& event) {
  auto type = text_at(event, "type");
  if (type == "error") raise_error_record(event);
  if (type == "message_start") {
    started_ = true;
    if (const auto* message = object_at(event, "message")) {
      if (const auto* usage = object_at(*message, "usage")) {
        usage_.input_tokens = input_tokens_of(*usage);
        usage_.output_tokens = count_at(*usage, "output_tokens");
        has_usage_ = true;
      }
    }
    return {};
  }
  if (type == "content_block_start") {
    const auto* block = object_at(event, "content_block");
    if (!block) throw common::ValueError("A content_block_start event has no content_block");
    if (blocks_.size() >= MAX_BLOCKS) throw common::ValueError("Too many content blocks in the message stream");
    Block& slot = blocks_[count_at(event, "index")];
    slot.type = text_at(*block, "type");
    slot.text = text_at(*block, "text");
    slot.tool_id = text_at(*block, "id");
    slot.tool_name = text_at(*block, "name");
    slot.thinking = text_at(*block, "thinking");
    slot.signature = text_at(*block, "signature");
    slot.data = text_at(*block, "data");
    return slot.text;
  }
  if (type == "content_block_delta") {
    auto found = blocks_.find(count_at(event, "index"));
    if (found == blocks_.end()) throw common::ValueError("A content_block_delta event for a block never started");
    const auto* delta = object_at(event, "delta");
    if (!delta) return {};
    auto delta_type = text_at(*delta, "type");
    if (delta_type == "text_delta") {
      auto piece = text_at(*delta, "text");
      found->second.text += piece;
      return piece;
    }
    if (delta_type == "input_json_delta") found->second.partial_json += text_at(*delta, "partial_json");
    if (delta_type == "thinking_delta") found->second.thinking += text_at(*delta, "thinking");
    if (delta_type == "signature_delta") found->second.signature += text_at(*delta, "signature");
    return {};
  }
  if (type == "message_delta") {
    if (const auto* delta = object_at(event, "delta")) {
      if (auto reason = text_at(*delta, "stop_reason"); !reason.empty()) stop_reason_ = reason;
    }
    if (const auto* usage = object_at(event, "usage")) {
      // The counts are running totals; input counts appear here only when
      // they changed.
      if (usage->contains("output_tokens")) usage_.output_tokens = count_at(*usage, "output_tokens");
      if (usage->contains("input_tokens")) usage_.input_tokens = input_tokens_of(*usage);
      has_usage_ = true;
    }
    return {};
  }
  if (type == "message_stop") {
    if (!started_) throw common::ValueError("The message stream stopped before it started");
    finished_ = true;
  }
  // ping, content_block_stop and event types added later carry nothing we keep.
  return {};
}

transport::Answer StreamAssembler::result() const {
  transport::Answer answer;
  for (const auto& [index, block] : blocks_) {
    if (block.type == "text") {
      answer.text += block.text;
    } else if (block.type == "tool_use") {
      transport::ToolArguments arguments = transport::tool_arguments(block.partial_json, block.tool_name);
      transport::AnswerToolCall call{block.tool_id, block.tool_name, std::move(arguments.args)};
      call.arguments_error = std::move(arguments.error);
      answer.tool_calls.push_back(std::move(call));
    } else if (block.type == "thinking") {
      answer.reasoning.push_back(reasoning_block(
          json::object{{"type", "thinking"}, {"thinking", block.thinking}, {"signature", block.signature}}));
    } else if (block.type == "redacted_thinking") {
      answer.reasoning.push_back(reasoning_block(json::object{{"type", "redacted_thinking"}, {"data", block.data}}));
    }
  }
  answer.finish_reason = finish_reason_of(stop_reason_);
  if (has_usage_) answer.usage = usage_;
  return answer;
}

}  // namespace tarn_agents::tarn_inference::anthropic
