#pragma once
// Reading Converse answers: a whole one, or the events of ConverseStream
// (messageStart, contentBlockStart / Delta / Stop, messageStop, metadata)
// and the exceptions it may carry instead.

#include "tarn_agents/platform/tarn_inference/bedrock/event_stream.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer_stream.hpp"

#include <boost/json/object.hpp>

#include <map>
#include <string>

namespace tarn_agents::tarn_inference::bedrock {

// The key of this wire's reasoning blocks: {"bedrock": {"reasoningContent":
// {"reasoningText": {"text", "signature"}} or {"redactedContent": ...}}}.
inline constexpr const char* PROVIDER_DATA_KEY = "bedrock";

// The stop reason in the invoker's words: end_turn and stop_sequence are
// "stop", tool_use "tool_calls", max_tokens "length", guardrail_intervened
// and content_filtered "content_filter"; others as they are.
std::string finish_reason_of(const std::string& stop_reason);

transport::Answer answer_from_converse(const boost::json::object& response);

class StreamAssembler : public transport::AnswerAssembler {
 public:
  // One event's payload, with its event type.
  std::string add_event(const std::string& event_type, const boost::json::object& payload);
  // A message of the stream: an event, or an exception (ApiError with the
  // exception's name and message).
  std::string add_message(const EventMessage& message);

  std::string add(const boost::json::object& event) override;  // {"<eventType>": payload}
  bool finished() const override { return finished_; }
  transport::Answer result() const override;

 private:
  struct Block {
    std::string text;
    std::string tool_id;
    std::string tool_name;
    std::string input_json;
    bool is_tool = false;
    // reasoningContent: its text and signature, or its redacted content.
    bool is_reasoning = false;
    std::string signature;
    std::string redacted;
  };

  std::map<std::int64_t, Block> blocks_;
  std::string stop_reason_;
  std::optional<transport::AnswerUsage> usage_;
  bool finished_ = false;
};

}  // namespace tarn_agents::tarn_inference::bedrock
