#pragma once
// ThreadIdLookup: the conversation thread of a ReAct agent's run, as its
// nodes and tools look it up.

#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <string>
#include <utility>

namespace tarn_agents {

class ThreadIdLookup {
 public:
  // `thread_id_key` is the agent's ("thread_id" when empty); `agent_name`
  // names the agent in the warnings.
  ThreadIdLookup(std::string thread_id_key, std::string agent_name)
      : thread_id_key_(std::move(thread_id_key)), agent_name_(std::move(agent_name)) {}

  // The "configurable" entry under the thread key, as text; KeyError when
  // missing, also when the configuration has other entries but an empty
  // "configurable". Without a configuration (null, or one that sets nothing
  // at all) a new UUID4, with a warning.
  std::string from_config(const chat::RunConfig* config) const;
  // The thread id the nodes of one run use: from the configuration when it
  // has one; a KeyError when the caller's configuration sets something
  // (metadata, objects, a recursion limit, "configurable" entries) but no
  // thread id; with no configuration at all, derived from the run's first
  // message (with the "No config provided" warning), so that every lookup of
  // one run finds the same thread.
  std::string for_run(const chat::RunConfig& config, const graph::State& state) const;
  // Whether for_run reads this configuration alone: it then logs nothing,
  // and a lookup whose answer is not needed may be left out.
  static bool reads_config_alone(const chat::RunConfig& config);

 private:
  std::string thread_id_key_;
  std::string agent_name_;
};

}  // namespace tarn_agents
