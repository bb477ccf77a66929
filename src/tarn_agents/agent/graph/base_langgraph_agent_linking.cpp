// Step linking per conversation thread: which earlier steps an event follows
// ("parallel": every completed tool step, "sequential": the latest one), and
// the set-up and clean-up of a stream's thread context. The thread id and the
// mode are read from the caller's execution context; the per-thread maps are
// the agent's own.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <set>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent_detail::is_empty_value;
using graph_agent_detail::logger;
using graph_agent_detail::text_form;

namespace {

// The thread id of the stream running in `context`, when there is one.
std::optional<std::string> current_thread(const aio::Context& context) {
  auto thread_id = THREAD_ID_CVAR.get(context);
  if (thread_id && thread_id->empty()) return std::nullopt;
  return thread_id;
}

std::string current_mode(const aio::Context& context) {
  std::string mode = OPERATION_MODE_CVAR.get(context);
  return mode.empty() ? "parallel" : mode;
}

json::array to_json_list(const std::vector<std::string>& ids) {
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  return list;
}

// Keeps the first occurrence of each id, in order.
void drop_repeats(std::vector<std::string>& ids) {
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (auto& id : ids) {
    if (seen.insert(id).second) unique.push_back(std::move(id));
  }
  ids = std::move(unique);
}

// The event's "step_id" when it is a non-empty value.
std::optional<json::value> step_id_of(const A2AEvent& event) {
  const auto* step = event.metadata.if_contains("step_id");
  if (!step || is_empty_value(*step)) return std::nullopt;
  return *step;
}

}  // namespace

ThreadContext BaseLangGraphAgent::_setup_thread_context(const chat::RunConfig& config) {
  ThreadContext thread;
  std::optional<std::string> thread_id;
  try {
    const std::string key = thread_id_key.empty() ? "thread_id" : thread_id_key;
    const auto* value = config.configurable.if_contains(key);
    if (value && !is_empty_value(*value)) thread_id = text_form(*value);
  } catch (const std::exception&) {
    thread_id.reset();
  }
  if (!thread_id || !config.context) return thread;
  aio::Context& context = *config.context;

  thread.thread_id = thread_id;
  thread.token = THREAD_ID_CVAR.set(context, thread_id);
  {
    std::lock_guard lock(_thread_maps_mutex);
    _tool_parent_map_by_thread[*thread_id] = {};
    _completed_tool_steps_by_thread[*thread_id] = {};
  }
  std::shared_ptr<StepCounters> counters = STEP_COUNTER_CVAR.get(context);
  if (!counters) {
    counters = std::make_shared<StepCounters>();
    STEP_COUNTER_CVAR.set(context, counters);
  }
  // A run started under the thread id of a run still going on in this
  // context continues that run's numbering.
  thread.created_step_counter = counters->add_if_absent(*thread_id);
  return thread;
}

void BaseLangGraphAgent::_cleanup_thread_context(aio::Context& context, const ThreadContext& thread) noexcept {
  try {
    if (thread.thread_id && !thread.thread_id->empty()) {
      const std::string& thread_id = *thread.thread_id;
      {
        std::lock_guard lock(_thread_maps_mutex);
        _tool_parent_map_by_thread.erase(thread_id);
        _completed_tool_steps_by_thread.erase(thread_id);
        _last_status_step_id_by_thread.erase(thread_id);
        _coordinator_completed_tool_steps_by_thread.erase(thread_id);
      }
      // Only the set-up that made the counter removes it: a nested run on
      // the same thread leaves its parent's numbering in place.
      std::shared_ptr<StepCounters> counters = STEP_COUNTER_CVAR.get(context);
      if (thread.created_step_counter && counters && !counters->empty()) counters->remove(thread_id);
    }
  } catch (const std::exception& e) {
    logger().error(std::string("Clearing the thread's step state failed: ") + e.what());
  }
  if (!thread.token) return;
  try {
    THREAD_ID_CVAR.reset(context, *thread.token);
  } catch (const common::ValueError& e) {
    logger().debug(std::string("Context variable token from different context, skipping reset: ") + e.what());
  } catch (const std::exception& e) {
    logger().error(std::string("Resetting _THREAD_ID_CVAR failed: ") + e.what(), {.exc_info = true});
  }
}

void BaseLangGraphAgent::_link_tool_call_to_previous_status(aio::Context& context, A2AEvent& event) const {
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return;
    const auto* existing = event.metadata.if_contains("previous_step_ids");
    if (existing && !is_empty_value(*existing)) return;  // links an event has are kept
    const std::string mode = current_mode(context);

    std::lock_guard lock(_thread_maps_mutex);
    auto completed = _completed_tool_steps_by_thread.find(*thread_id);
    if (completed != _completed_tool_steps_by_thread.end() && !completed->second.empty()) {
      const auto& ids = completed->second;
      event.metadata["previous_step_ids"] =
          mode == "sequential" ? json::array{json::value(ids.back())} : to_json_list(ids);
      return;
    }
    auto last = _last_status_step_id_by_thread.find(*thread_id);
    if (last != _last_status_step_id_by_thread.end() && !last->second.empty()) {
      event.metadata["previous_step_ids"] = json::array{json::value(last->second)};
    }
  } catch (const std::exception& e) {
    logger().warning(std::string("Failed linking tool call to previous step: ") + e.what(), {.exc_info = true});
  }
}

void BaseLangGraphAgent::_register_tool_call_parent_steps(aio::Context& context, const A2AEvent& event,
                                                          const json::array& tool_calls_details) {
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return;
    auto parent = step_id_of(event);
    if (!parent) return;
    const std::string parent_text = text_form(*parent);
    std::lock_guard lock(_thread_maps_mutex);
    auto& entries = _tool_parent_map_by_thread[*thread_id];
    for (const auto& record : tool_calls_details) {
      const auto* id = record.as_object().if_contains("id");
      if (id && !is_empty_value(*id)) entries[text_form(*id)] = parent_text;
    }
  } catch (const std::exception& e) {
    logger().warning(std::string("Registering tool call parent steps failed: ") + e.what(), {.exc_info = true});
  }
}

std::optional<std::vector<std::string>> BaseLangGraphAgent::_get_sub_agent_previous_steps(
    const chat::Message& message) const {
  try {
    const auto* value = message.response_metadata.if_contains("previous_step_ids");
    if (!value || !value->is_array() || value->get_array().empty()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& item : value->get_array()) {
      // Texts and integers (a truth value counts as one) are step ids.
      if (item.is_string() || item.is_int64() || item.is_uint64() || item.is_bool()) ids.push_back(text_form(item));
    }
    return ids;
  } catch (const std::exception& e) {
    logger().warning(std::string("Failed extracting sub-agent previous steps: ") + e.what(), {.exc_info = true});
    return std::nullopt;
  }
}

std::vector<std::string> BaseLangGraphAgent::_determine_previous_step_ids(
    aio::Context& context, const chat::Message& message,
    const std::optional<std::vector<std::string>>& sub_prev) const {
  if (sub_prev && !sub_prev->empty()) return *sub_prev;
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return {};
    std::lock_guard lock(_thread_maps_mutex);
    auto entries = _tool_parent_map_by_thread.find(*thread_id);
    if (entries == _tool_parent_map_by_thread.end()) return {};
    auto parent = entries->second.find(message.tool_call_id);
    if (parent == entries->second.end() || parent->second.empty()) return {};
    return {parent->second};
  } catch (const std::exception& e) {
    logger().warning(std::string("Determining previous step IDs failed: ") + e.what(), {.exc_info = true});
    return {};
  }
}

void BaseLangGraphAgent::_record_tool_completion(aio::Context& context, const chat::Message& message,
                                                 const A2AEvent& event) {
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return;
    const auto reported = _get_sub_agent_previous_steps(message).value_or(std::vector<std::string>{});
    std::lock_guard lock(_thread_maps_mutex);
    auto& completed = _completed_tool_steps_by_thread[*thread_id];
    auto& coordinator = _coordinator_completed_tool_steps_by_thread[*thread_id];
    const auto* step = event.metadata.if_contains("step_id");
    if (step && step->is_string() && !step->get_string().empty()) {
      completed.emplace_back(step->get_string());
      coordinator.emplace_back(step->get_string());
    }
    // The sub-agent's own steps follow the delegation's result; only this
    // agent's results are the coordinator's.
    for (const auto& id : reported) {
      if (!id.empty()) completed.push_back(id);
    }
    drop_repeats(completed);
    drop_repeats(coordinator);
  } catch (const std::exception& e) {
    logger().warning(std::string("Recording tool completion failed: ") + e.what(), {.exc_info = true});
  }
}

std::optional<std::vector<std::string>> BaseLangGraphAgent::_get_previous_step_ids(aio::Context& context) const {
  auto thread_id = current_thread(context);
  if (!thread_id) return std::nullopt;
  const std::string mode = current_mode(context);
  std::lock_guard lock(_thread_maps_mutex);
  auto coordinator = _coordinator_completed_tool_steps_by_thread.find(*thread_id);
  if (coordinator != _coordinator_completed_tool_steps_by_thread.end() && !coordinator->second.empty())
    return _filter_step_ids_by_mode(coordinator->second, mode);
  auto completed = _completed_tool_steps_by_thread.find(*thread_id);
  if (completed != _completed_tool_steps_by_thread.end() && !completed->second.empty())
    return _filter_step_ids_by_mode(completed->second, mode);
  return std::nullopt;
}

std::vector<std::string> BaseLangGraphAgent::_filter_step_ids_by_mode(const std::vector<std::string>& step_ids,
                                                                       const std::string& operation_mode) const {
  if (operation_mode == "sequential") {
    if (step_ids.empty()) return {};
    return {step_ids.back()};
  }
  return step_ids;
}

}  // namespace tarn_agents
