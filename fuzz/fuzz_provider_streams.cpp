// The readers of model providers' streamed answers: the Chat Completions
// chunk accumulator, the Anthropic, Gemini and Bedrock assemblers, and
// Bedrock's binary event-stream decoder. Whatever a provider (or something
// in its place) sends, a reader either takes it or refuses it with an error
// of the library's own hierarchy; the answer it builds writes back as JSON;
// the decoder gives the same messages however the bytes were cut.
//
// Input: the first byte picks the reader (and the chunk sizes for the
// decoder); for the JSON readers the rest is one event per line.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/anthropic/message_reader.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/converse_reader.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/event_stream.hpp"
#include "tarn_agents/platform/tarn_inference/google/response_reader.hpp"
#include "tarn_agents/platform/tarn_inference/openai/completion.hpp"

#include <typeinfo>

namespace json = boost::json;
namespace common = tarn_agents::common;
namespace inference = tarn_agents::tarn_inference;
namespace bedrock = inference::bedrock;

namespace {

// Runs `step`; an error of the library's hierarchy is a refusal (false),
// anything else escaping a reader is a fault.
template <class Step>
bool taken(Step step) {
  try {
    step();
    return true;
  } catch (const common::Error&) {
    return false;
  } catch (const std::exception& e) {
    fuzz::broken("a reader threw outside the library's errors", std::string(typeid(e).name()) + ": " + e.what());
  }
}

std::vector<json::object> events_of(std::string_view body) {
  std::vector<json::object> events;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    boost::system::error_code ec;
    json::value value = common::parse_json(line, ec);
    if (!ec && value.is_object()) events.push_back(std::move(value.get_object()));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return events;
}

void write_answer(const inference::transport::Answer& answer) {
  json::object out{{"text", answer.text}, {"finish_reason", answer.finish_reason}};
  json::array calls;
  for (const auto& call : answer.tool_calls)
    calls.push_back(json::object{{"id", call.id}, {"name", call.name}, {"args", call.args}, {"provider_data", call.provider_data}});
  out["tool_calls"] = std::move(calls);
  json::array reasoning;
  for (const auto& block : answer.reasoning) reasoning.push_back(block);
  out["reasoning"] = std::move(reasoning);
  fuzz::written(out);
}

void assemble(inference::transport::AnswerAssembler& assembler, const std::vector<json::object>& events) {
  for (const auto& event : events)
    if (!taken([&] { assembler.add(event); })) return;
  taken([&] { write_answer(assembler.result()); });
}

void accumulate_chat_completion(const std::vector<json::object>& events) {
  inference::openai::StreamAccumulator accumulator;
  for (const auto& event : events)
    if (!taken([&] { accumulator.add(event); })) return;
  taken([&] {
    const auto completion = accumulator.result();
    for (const auto& call : completion.tool_calls)
      taken([&] {
        const auto arguments = inference::openai::tool_call_arguments(call, completion.finish_reason);
        fuzz::written(arguments.args);
        if (arguments.error) fuzz::written(boost::json::value(*arguments.error));
      });
    if (completion.usage) fuzz::written(*completion.usage);
  });
}

// The decoder's messages (headers and payloads in one text) and whether it
// refused, feeding `step` bytes at a time (0: all at once).
std::pair<std::vector<bedrock::EventMessage>, std::string> decode(std::string_view bytes, std::size_t step) {
  bedrock::EventStreamDecoder decoder;
  std::vector<bedrock::EventMessage> messages;
  std::string trace;
  bool refused = false;
  while (!bytes.empty() && !refused) {
    const std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size());
    decoder.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    refused = !taken([&] {
      while (auto message = decoder.next()) {
        for (const auto& [name, value] : message->headers) trace += name + '\x1f' + value + '\x1f';
        trace += message->payload + '\x1e';
        messages.push_back(std::move(*message));
      }
    });
  }
  if (refused) trace += "\x01refused";
  return {std::move(messages), std::move(trace)};
}

void read_event_stream(std::string_view bytes, std::size_t step) {
  auto [messages, trace] = decode(bytes, 0);
  if (decode(bytes, step).second != trace) fuzz::broken("event-stream messages depend on how the bytes were cut");
  bedrock::StreamAssembler assembler;
  for (const auto& message : messages)
    if (!taken([&] { assembler.add_message(message); })) return;
  taken([&] { write_answer(assembler.result()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (pick % 5) {
    case 0:
      accumulate_chat_completion(events_of(body));
      break;
    case 1: {
      inference::anthropic::StreamAssembler assembler;
      assemble(assembler, events_of(body));
      break;
    }
    case 2: {
      inference::google::StreamAssembler assembler;
      assemble(assembler, events_of(body));
      break;
    }
    case 3: {
      bedrock::StreamAssembler assembler;
      assemble(assembler, events_of(body));
      break;
    }
    default:
      read_event_stream(body, 1 + pick / 5 % 17);
  }
  return 0;
}
