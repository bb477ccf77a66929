#pragma once
// The items of one A2A stream's graph run, turned into records. Records that
// tools and sub-agents write to the graph's custom stream are forwarded
// (blank status updates dropped). Each state snapshot's new messages become
// events, enriched with the state's metadata, the artifacts that appeared
// since the previous event (each once per stream) and, on the final
// response, the references and total usage. The run's first snapshot (its
// input) holds the conversation so far: those messages are history and make
// no events. One StreamItems per stream: it keeps that stream's artifacts and
// how many messages were seen.

#include "tarn_agents/agent/graph/event_translator.hpp"

#include "tarn_agents/types/a2a_stream_record.hpp"

#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/graph/stream.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn_agents {

// What one graph stream item gives.
struct StreamItemResult {
  std::vector<A2AStreamRecord> events_to_yield;
  bool is_final = false;
};

class StreamItems {
 public:
  // `agent_name` names the agent in log lines.
  StreamItems(EventTranslator& translator, const std::string& agent_name)
      : translator_(translator), agent_name_(agent_name) {}

  StreamItemResult handle(aio::Context& context, const graph::StreamPart& item);

  // How many messages of the run's state were seen (history included).
  std::size_t processed_message_count() const noexcept { return processed_message_count_; }
  // The artifacts not yet attached to an event.
  const boost::json::array& pending_artifacts() const noexcept { return pending_artifacts_; }

  // Whether a record goes to the consumer: all but status updates with blank
  // content (a type given as text is not a member and always passes).
  static bool should_yield(const A2AStreamRecord& record);
  // The state's metadata laid under the event's; their "previous_step_ids"
  // merged (the event's first, each once).
  static void merge_event_metadata(A2AEvent& event, const graph::State& stream_item);
  static std::optional<boost::json::array> merge_previous_step_ids(const boost::json::value* state_prev,
                                                                   const boost::json::value* event_prev);

 private:
  StreamItemResult handle_state(aio::Context& context, const graph::State& item);
  void collect_artifacts(const graph::State& item);
  void enhance(A2AEvent& event, const graph::State& stream_item, const References& references, bool is_final);

  EventTranslator& translator_;
  const std::string& agent_name_;
  boost::json::array pending_artifacts_;
  std::set<std::string> seen_artifact_hashes_;
  std::size_t processed_message_count_ = 0;
  bool input_state_seen_ = false;
};

}  // namespace tarn_agents
