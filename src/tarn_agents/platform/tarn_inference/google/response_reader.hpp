#pragma once
// Reading generateContent answers: a whole response, or the chunks of
// streamGenerateContent, each a response holding the parts added since the
// previous one.

#include "tarn_agents/platform/tarn_inference/transport/answer_stream.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

namespace tarn_agents::tarn_inference::google {

// The key of this wire's entries in a call's provider data and in a
// reasoning block: {"google": {"id", "thoughtSignature"}} for a call,
// {"google": <the part as it came>} for a thought part.
inline constexpr const char* PROVIDER_DATA_KEY = "google";

// The finish reason in the invoker's words: STOP is "stop" ("tool_calls"
// when the answer calls functions), MAX_TOKENS "length", the safety and
// blocking reasons "content_filter", others in lower case.
std::string finish_reason_of(const std::string& finish_reason, bool calls_functions);

// A whole response. ApiError for an error record, common::ValueError when
// it is not a response.
transport::Answer answer_from_response(const boost::json::object& response);

class StreamAssembler : public transport::AnswerAssembler {
 public:
  std::string add(const boost::json::object& chunk) override;
  // Complete once a candidate has reported why it finished, or the prompt
  // was blocked.
  bool finished() const override { return finished_; }
  transport::Answer result() const override;

 private:
  transport::Answer answer_;
  std::string finish_reason_;
  bool finished_ = false;
};

}  // namespace tarn_agents::tarn_inference::google
