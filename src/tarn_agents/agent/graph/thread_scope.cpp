#include "tarn_agents/agent/graph/detail/thread_scope.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/value_forms.hpp"
#include "tarn_agents/agent/graph_context_vars.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

using graph_agent::logger;

ThreadScope::ThreadScope(StepBook& book, const std::string& thread_id_key, const chat::RunConfig& config)
    : book_(book) {
  std::optional<std::string> thread_id;
  try {
    const std::string key = thread_id_key.empty() ? "thread_id" : thread_id_key;
    const auto* value = config.configurable.if_contains(key);
    if (value && common::is_truthy(*value)) thread_id = common::py_str(*value);
  } catch (const std::exception&) {
    thread_id.reset();
  }
  if (!thread_id || !config.context) return;

  context_ = config.context;
  thread_id_ = thread_id;
  token_ = THREAD_ID_CVAR.set(*context_, thread_id);
  book_.open_thread(*thread_id);
  std::shared_ptr<StepCounters> counters = STEP_COUNTER_CVAR.get(*context_);
  if (!counters) {
    counters = std::make_shared<StepCounters>();
    STEP_COUNTER_CVAR.set(*context_, counters);
  }
  // A run started under the thread id of a run still going on in this
  // context continues that run's numbering.
  created_step_counter_ = counters->add_if_absent(*thread_id);
}

ThreadScope::~ThreadScope() {
  if (!context_) return;
  try {
    if (thread_id_ && !thread_id_->empty()) {
      book_.close_thread(*thread_id_);
      // Only the scope that made the counter removes it: a nested run on the
      // same thread leaves its parent's numbering in place.
      std::shared_ptr<StepCounters> counters = STEP_COUNTER_CVAR.get(*context_);
      if (created_step_counter_ && counters && !counters->empty()) counters->remove(*thread_id_);
    }
  } catch (const std::exception& e) {
    logger().error(std::string("Clearing the thread's step state failed: ") + e.what());
  }
  if (!token_) return;
  try {
    THREAD_ID_CVAR.reset(*context_, *token_);
  } catch (const common::ValueError& e) {
    logger().debug(std::string("Context variable token from different context, skipping reset: ") + e.what());
  } catch (const std::exception& e) {
    logger().error(std::string("Resetting _THREAD_ID_CVAR failed: ") + e.what(), {.exc_info = true});
  }
}

}  // namespace tarn_agents
