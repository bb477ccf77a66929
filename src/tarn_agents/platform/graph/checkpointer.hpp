#pragma once
// Checkpointers keep the state of a conversation thread between runs: a run
// on a thread starts from the state the last run on it left, and its input is
// written over that state through the channels' reducers. The engine saves
// after the input and after every step.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarn_agents::graph {

class Checkpointer {
 public:
  virtual ~Checkpointer() = default;
  // The state saved for the run's thread, or nothing for a new thread.
  virtual aio::awaitable<std::optional<State>> aget(const chat::RunConfig& config) = 0;
  // Saves the channel values of the run's thread.
  virtual aio::awaitable<void> aput(const chat::RunConfig& config, State values) = 0;
};

// The thread id of a run: the text of "thread_id" in "configurable" (a
// number is taken in its text form). ValueError when there is none.
std::string thread_id_of(const chat::RunConfig& config);

// Keeps every thread's latest state in memory; may be shared by runs on
// several threads.
class MemorySaver : public Checkpointer {
 public:
  aio::awaitable<std::optional<State>> aget(const chat::RunConfig& config) override;
  aio::awaitable<void> aput(const chat::RunConfig& config, State values) override;

  // The saved state of `thread_id`, or nothing.
  std::optional<State> get(const std::string& thread_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, State> threads_;
};

}  // namespace tarn_agents::graph
