#include "tarn_agents/agent/graph/step_linker.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/value_forms.hpp"
#include "tarn_agents/agent/graph_context_vars.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::logger;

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

json::array linked_id_list(const std::vector<std::string>& ids) {
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  return list;
}

// The event's "step_id" when it is a non-empty value.
std::optional<json::value> step_id_of(const A2AEvent& event) {
  const auto* step = event.metadata.if_contains("step_id");
  if (!step || !common::is_truthy(*step)) return std::nullopt;
  return *step;
}

}  // namespace

void StepLinker::record_status_step(aio::Context& context, const A2AEvent& event) {
  try {
    auto thread_id = current_thread(context);
    auto step = step_id_of(event);
    if (thread_id && step) book_.set_status_step(*thread_id, common::py_str(*step));
  } catch (const std::exception&) {
    // the event goes out without being recorded
  }
}

void StepLinker::link_tool_call_to_previous_status(aio::Context& context, A2AEvent& event) const {
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return;
    const auto* existing = event.metadata.if_contains("previous_step_ids");
    if (existing && common::is_truthy(*existing)) return;  // links an event has are kept
    const std::string mode = current_mode(context);

    const std::vector<std::string> completed = book_.completed_steps(*thread_id);
    if (!completed.empty()) {
      event.metadata["previous_step_ids"] =
          mode == "sequential" ? json::array{json::value(completed.back())} : linked_id_list(completed);
      return;
    }
    const std::string status_step = book_.status_step(*thread_id);
    if (!status_step.empty()) event.metadata["previous_step_ids"] = json::array{json::value(status_step)};
  } catch (const std::exception& e) {
    logger().warning(std::string("Failed linking tool call to previous step: ") + e.what(), {.exc_info = true});
  }
}

void StepLinker::register_tool_call_parent_steps(aio::Context& context, const A2AEvent& event,
                                                 const json::array& tool_calls_details) {
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return;
    auto parent = step_id_of(event);
    if (!parent) return;
    const std::string parent_text = common::py_str(*parent);
    for (const auto& record : tool_calls_details) {
      const auto* id = record.as_object().if_contains("id");
      if (id && common::is_truthy(*id)) book_.link_tool_call(*thread_id, common::py_str(*id), parent_text);
    }
  } catch (const std::exception& e) {
    logger().warning(std::string("Registering tool call parent steps failed: ") + e.what(), {.exc_info = true});
  }
}

std::optional<std::vector<std::string>> StepLinker::sub_agent_previous_steps(const chat::Message& message) {
  try {
    const auto* value = message.response_metadata.if_contains("previous_step_ids");
    if (!value || !value->is_array() || value->get_array().empty()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& item : value->get_array()) {
      // Texts and integers (a truth value counts as one) are step ids.
      if (item.is_string() || item.is_int64() || item.is_uint64() || item.is_bool()) ids.push_back(common::py_str(item));
    }
    return ids;
  } catch (const std::exception& e) {
    logger().warning(std::string("Failed extracting sub-agent previous steps: ") + e.what(), {.exc_info = true});
    return std::nullopt;
  }
}

std::vector<std::string> StepLinker::previous_steps_of_result(aio::Context& context,
                                                              const chat::Message& message) const {
  auto reported = sub_agent_previous_steps(message);
  if (reported && !reported->empty()) return *reported;
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return {};
    std::optional<std::string> parent = book_.tool_parent_step(*thread_id, message.tool_call_id);
    if (!parent || parent->empty()) return {};
    return {*parent};
  } catch (const std::exception& e) {
    logger().warning(std::string("Determining previous step IDs failed: ") + e.what(), {.exc_info = true});
    return {};
  }
}

void StepLinker::record_tool_completion(aio::Context& context, const chat::Message& message, const A2AEvent& event) {
  try {
    auto thread_id = current_thread(context);
    if (!thread_id) return;
    const auto reported = sub_agent_previous_steps(message).value_or(std::vector<std::string>{});
    const auto* step = event.metadata.if_contains("step_id");
    const std::string own_step = step && step->is_string() ? std::string(step->get_string()) : std::string();
    // The sub-agent's own steps follow the delegation's result; only this
    // agent's results are its own.
    book_.record_tool_completion(*thread_id, own_step, reported);
  } catch (const std::exception& e) {
    logger().warning(std::string("Recording tool completion failed: ") + e.what(), {.exc_info = true});
  }
}

std::optional<std::vector<std::string>> StepLinker::previous_step_ids(aio::Context& context) const {
  auto thread_id = current_thread(context);
  if (!thread_id) return std::nullopt;
  const std::string mode = current_mode(context);
  const std::vector<std::string> own = book_.own_completed_steps(*thread_id);
  if (!own.empty()) return filter_by_mode(own, mode);
  const std::vector<std::string> completed = book_.completed_steps(*thread_id);
  if (!completed.empty()) return filter_by_mode(completed, mode);
  return std::nullopt;
}

std::vector<std::string> StepLinker::completed_steps(aio::Context& context) const {
  auto thread_id = current_thread(context);
  if (!thread_id) return {};
  return book_.completed_steps(*thread_id);
}

std::vector<std::string> StepLinker::filter_by_mode(const std::vector<std::string>& step_ids,
                                                    const std::string& operation_mode) {
  if (operation_mode == "sequential") {
    if (step_ids.empty()) return {};
    return {step_ids.back()};
  }
  return step_ids;
}

}  // namespace tarn_agents
