#pragma once
// Reading the Messages API's answers: a whole message, or the events of a
// streamed one (message_start, content_block_start / _delta / _stop,
// message_delta, message_stop, ping, error). Thinking blocks are kept whole
// (with their signatures) as the answer's reasoning: the next request of a
// tool loop must give them back.

#include "tarn_agents/platform/tarn_inference/transport/answer_stream.hpp"

#include <boost/json/object.hpp>

#include <map>
#include <string>

namespace tarn_agents::tarn_inference::anthropic {

// The key of this wire's reasoning blocks: {"anthropic": <a thinking or
// redacted_thinking block, signature included>}.
inline constexpr const char* PROVIDER_DATA_KEY = "anthropic";

// The stop reason in the invoker's words: end_turn and stop_sequence are
// "stop", tool_use "tool_calls", max_tokens "length", refusal
// "content_filter"; any other reason as it is.
std::string finish_reason_of(const std::string& stop_reason);

// A non-streamed answer ({"type": "message", "content": [...], ...}).
// common::ValueError when it is not a message; ApiError for an error record.
transport::Answer answer_from_message(const boost::json::object& message);

// Assembles a streamed answer event by event.
class StreamAssembler : public transport::AnswerAssembler {
 public:
  // Takes one event's data; returns the text it adds. An "error" event
  // raises ApiError; a delta for a block never started is a
  // common::ValueError.
  std::string add(const boost::json::object& event) override;
  // True once message_stop has arrived.
  bool finished() const override { return finished_; }
  transport::Answer result() const override;

 private:
  struct Block {
    std::string type;
    std::string text;
    std::string tool_id;
    std::string tool_name;
    std::string partial_json;
    // thinking: the text and its signature; redacted_thinking: its data.
    std::string thinking;
    std::string signature;
    std::string data;
  };

  std::map<std::int64_t, Block> blocks_;
  std::string stop_reason_;
  transport::AnswerUsage usage_;
  bool has_usage_ = false;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace tarn_agents::tarn_inference::anthropic
