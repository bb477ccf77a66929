#pragma once
// The context variables of delegation calls, carried in the run's execution
// context (chat::RunConfig::context). Each tool call of a model turn runs in
// a child context of its own, so a value one delegation sets never reaches
// another call; the two maps are shared objects, seen and changed by every
// context made from the one that holds them.
//
//   _DELEGATION_STEP_COUNTER_CVAR     agent name -> number of delegation step
//                                     ids issued for that name, or none
//   _DELEGATION_PARENT_STEP_ID_CVAR   step id of the parent's tool call that
//                                     started the running delegation, or none
//   _DELEGATION_SUB_START_STEP_CVAR   agent name -> step id of the latest
//                                     forwarded tool call of that agent, or none

#include "tarn_agents/platform/aio/context.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarn_agents {

// A string-keyed map shared between contexts; every access holds the lock,
// so tasks of one run may use it from any thread.
template <class V>
class SharedNameMap {
 public:
  std::optional<V> get(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, V value) {
    std::lock_guard lock(mutex_);
    values_[name] = std::move(value);
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return values_.empty();
  }

 protected:
  mutable std::mutex mutex_;
  std::map<std::string, V> values_;
};

// Delegation step counters by agent name.
class DelegationStepCounters : public SharedNameMap<std::int64_t> {
 public:
  // Raises the name's counter by one (from 0 when new) and returns it.
  std::int64_t advance(const std::string& agent_name) {
    std::lock_guard lock(mutex_);
    return ++values_[agent_name];
  }
};

// The step id (as the sub-agent sent it) of the latest forwarded tool call,
// by agent name.
using DelegationStartSteps = SharedNameMap<boost::json::value>;

// Never destroyed: runs on any thread use them while the process exits too.
inline const aio::ContextVar<std::shared_ptr<DelegationStepCounters>>& _DELEGATION_STEP_COUNTER_CVAR =
    *new aio::ContextVar<std::shared_ptr<DelegationStepCounters>>("delegation_step_counter", nullptr);
inline const aio::ContextVar<std::optional<std::string>>& _DELEGATION_PARENT_STEP_ID_CVAR =
    *new aio::ContextVar<std::optional<std::string>>("delegation_parent_step_id", std::nullopt);
inline const aio::ContextVar<std::shared_ptr<DelegationStartSteps>>& _DELEGATION_SUB_START_STEP_CVAR =
    *new aio::ContextVar<std::shared_ptr<DelegationStartSteps>>("delegation_sub_start_step", nullptr);

}  // namespace tarn_agents
