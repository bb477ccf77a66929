#pragma once
// A streamed answer read from server-sent events: each event's data is a
// JSON object that the provider's assembler takes in; the text it adds is
// passed on at once and the whole answer comes last.

#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer.hpp"
#include "tarn_agents/platform/tarn_inference/transport/retrying_client.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tarn_agents::tarn_inference::transport {

// Builds one answer from a provider's stream events.
class AnswerAssembler {
 public:
  virtual ~AnswerAssembler() = default;
  // Takes one event; returns the text it adds (may be empty). Raises
  // ApiError for an error the provider reports inside the stream.
  virtual std::string add(const boost::json::object& event) = 0;
  // Whether the answer is complete: a stream that ends before is cut.
  virtual bool finished() const = 0;
  virtual Answer result() const = 0;
};

// Reads a whole (non-streamed) answer; providers and gateways sometimes
// answer a streamed request that way.
using WholeAnswerReader = std::function<Answer(const boost::json::object& body)>;

// Sends `request` (retried until the response headers are in) and yields
// the text deltas, then one piece holding the whole answer. Errors: those
// of RetryingClient, ApiError from the assembler, common::ValueError for
// an event that is not a JSON object, common::ConnectionError for a stream
// that ends before the answer is complete. `what` names the stream in
// those errors.
aio::AsyncGenerator<AnswerPiece> read_sse_answer(RetryingClient http, net::Request request,
                                                 std::shared_ptr<AnswerAssembler> assembler,
                                                 WholeAnswerReader read_whole, std::string what);

}  // namespace tarn_agents::tarn_inference::transport
