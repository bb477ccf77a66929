#pragma once
// What a graph run streams, and the writer of its custom stream.

#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <any>
#include <functional>
#include <string>

namespace tarn_agents::graph {

// Writes one record to the custom stream of the current run.
using StreamWriter = std::function<void(std::any)>;

// One item of `astream`: the mode ("values" or "custom") and its payload.
struct StreamPart {
  std::string mode;
  // "values": the whole state after a step (the input state first).
  State values;
  // "custom": the record as written (a typed event or a boost::json::value).
  std::any custom;
};

// The custom stream writer of the run that `config` belongs to: the one the
// engine put into the configuration it handed to the node. Inside a run that
// does not stream "custom" records the writer drops them. RuntimeError when
// the configuration belongs to no run.
inline StreamWriter get_stream_writer(const chat::RunConfig& config) {
  if (!config.stream_writer) throw common::RuntimeError("get_stream_writer() called outside a graph run");
  return config.stream_writer;
}

}  // namespace tarn_agents::graph
