// Status updates, tasks and messages of a remote agent's stream, each turned
// into at most one response record.

#include "tarn_agents/utils/detail/a2a_conversions.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/time_text.hpp"
#include "tarn_agents/utils/metadata_builders.hpp"

#include <algorithm>

namespace tarn_agents {

namespace json = boost::json;

namespace {

constexpr std::string_view COMPLETION_TEXTS[] = {"Task completed successfully.", "Task completed successfully"};

std::string join(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += sep;
    out += texts[i];
  }
  return out;
}

std::string_view strip(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// The client's clock as ISO-8601 UTC, the fraction left out when it is zero.
std::string current_time() {
  std::string now = common::utc_now_iso();
  const auto dot = now.find(".000000+");
  if (dot != std::string::npos) now.erase(dot, 7);
  return now;
}

json::value status_optional_text(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// A failed or canceled task that has ended is a failure of the exchange, not
// a success: its records say "error" and are final.
bool ends_in_failure(a2a::TaskState state) {
  return state == a2a::TaskState::failed || state == a2a::TaskState::canceled;
}

bool ends_task(const a2a::TaskStatusUpdateEvent& event) {
  const auto state = event.status.state;
  return event.final &&
         (state == a2a::TaskState::completed || state == a2a::TaskState::failed || state == a2a::TaskState::canceled);
}

bool ends_task_in_failure(const a2a::TaskStatusUpdateEvent& event) {
  return ends_task(event) && ends_in_failure(event.status.state);
}

bool says_nothing(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); });
}

// The texts of a failed or canceled remote task, or, when it said nothing,
// a notice of how it ended: a failure is never silent.
std::vector<std::string> failure_texts(std::vector<std::string> texts, a2a::TaskState state) {
  if (says_nothing(texts)) return {"Remote agent task " + std::string(a2a::to_string(state))};
  return texts;
}

// The names of the tool calls, joined as the remote agent gave them; a name
// that is not text fails like joining it would.
std::string join_names(const json::array& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].is_string())
      throw common::TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                              common::py_type_name(names[i]) + " found");
    if (i) out += ", ";
    out += names[i].get_string();
  }
  return out;
}

}  // namespace

// ---- status updates -------------------------------------------------------

std::optional<json::object> a2a_conversions::handle_task_state_update(const a2a::TaskStatusUpdateEvent& event) {
  // A remote task that ends failed or canceled reaches the caller as a
  // failure, before anything else the update carries (tool progress
  // included) and also without a word.
  if (ends_task_in_failure(event))
    return create_status_response(event, failure_texts(extract_status_message_texts(event), event.status.state));
  json::object detection = detect_tool_processing_in_status(event);
  if (detection.at("is_tool_processing").as_bool()) return create_tool_processing_response(event, detection);
  const std::vector<std::string> texts = extract_status_message_texts(event);
  if (should_filter_completion_message(event, texts)) return std::nullopt;
  if (texts.empty()) return std::nullopt;
  return create_status_response(event, texts);
}

json::object a2a_conversions::detect_tool_processing_in_status(const a2a::TaskStatusUpdateEvent& event) {
  const json::object negative{{"is_tool_processing", false}};
  if (!event.status.message) return negative;
  json::object metadata = event.metadata.value_or(json::object{});
  const json::value* info_value = metadata.if_contains("tool_info");
  if (!info_value || !info_value->is_object() || info_value->get_object().empty()) return negative;
  const json::object tool_info = info_value->get_object();

  const auto& parts = event.status.message->parts;
  std::optional<std::string> message_text;
  if (!parts.empty()) {
    const auto* text = std::get_if<a2a::TextPart>(&parts.front());
    if (!text) {
      throw common::AttributeError("the status message's first part must be a text part, got " +
                                   std::string(parts.front().index() == 1 ? "a file part" : "a data part"));
    }
    message_text = text->text;
  }
  auto chosen = [&](std::string fallback) {
    return message_text && !message_text->empty() ? *message_text : std::move(fallback);
  };

  if (const json::value* calls = tool_info.if_contains("tool_calls")) {
    if (!calls->is_array()) throw common::TypeError("'tool_calls' must be a list");
    json::array names;
    bool finished = false;
    for (const auto& call : calls->get_array()) {
      const json::object* c = call.if_object();
      if (!c) {
        throw common::AttributeError("each entry of 'tool_calls' must be a map, got " + common::py_type_name(call));
      }
      const json::value* name = c->if_contains("name");
      names.push_back(name ? *name : json::value(nullptr));
      if (c->contains("output")) finished = true;
    }
    const std::string joined = join_names(names);
    metadata["status"] = to_string(finished ? Status::FINISHED : Status::RUNNING);
    return create_tool_processing_result(
        names, chosen((finished ? "Completed " : "Processing with tools: ") + joined), std::move(metadata));
  }
  if (tool_info.contains("output")) {
    const json::value* name = tool_info.if_contains("name");
    if (!name) throw common::KeyError("'name'");
    if (!name->is_string()) throw common::TypeError("can only concatenate str (not \"" + common::py_type_name(*name) +
                                                    "\") to str");
    metadata["status"] = to_string(Status::FINISHED);
    return create_tool_processing_result(json::array{*name}, chosen("Completed " + std::string(name->get_string())),
                                          std::move(metadata));
  }
  return negative;
}

json::object a2a_conversions::create_tool_processing_result(const json::array& tool_names, std::string status_message,
                                                          json::object metadata) {
  json::object out;
  out["is_tool_processing"] = true;
  out["tool_names"] = tool_names;
  out["status_message"] = std::move(status_message);
  out["original_metadata"] = std::move(metadata);
  return out;
}

json::object a2a_conversions::create_tool_processing_response(const a2a::TaskStatusUpdateEvent& event,
                                                            const json::object& tool_detection) {
  json::object out;
  out["status"] = "success";
  out["task_state"] = "working";
  out["content"] = tool_detection.at("status_message");
  out["task_id"] = event.task_id;
  out["context_id"] = event.context_id;
  out["final"] = false;
  out["timestamp"] = status_optional_text(event.status.timestamp);
  out["metadata"] = create_tool_processing_metadata(tool_detection.at("original_metadata").as_object());
  return out;
}

std::vector<std::string> a2a_conversions::extract_status_message_texts(const a2a::TaskStatusUpdateEvent& event) {
  if (!event.status.message) return {};
  return a2a::get_text_parts(event.status.message->parts);
}

bool a2a_conversions::should_filter_completion_message(const a2a::TaskStatusUpdateEvent& event,
                                                     const std::vector<std::string>& extracted_texts) {
  if (!ends_task(event)) return false;
  if (extracted_texts.empty()) return true;
  const std::string joined = join(extracted_texts, "\n");
  const std::string_view text = strip(joined);
  for (auto generic : COMPLETION_TEXTS)
    if (text == generic) return true;
  return false;
}

json::object a2a_conversions::create_status_response(const a2a::TaskStatusUpdateEvent& event,
                                                   const std::vector<std::string>& extracted_texts) {
  const std::string content = join(extracted_texts, "\n");
  const bool failed = ends_task_in_failure(event);
  json::object out;
  out["status"] = failed ? "error" : "success";
  out["task_state"] = a2a::to_string(event.status.state);
  out["content"] = content;
  out["task_id"] = event.task_id;
  out["context_id"] = event.context_id;
  out["final"] = failed;
  out["timestamp"] = status_optional_text(event.status.timestamp);
  out["metadata"] = create_status_update_metadata(content, extract_custom_metadata_from_status_message(event));
  return out;
}

std::optional<json::object> a2a_conversions::extract_custom_metadata_from_status_message(
    const a2a::TaskStatusUpdateEvent& event) {
  return event.metadata;
}

// ---- tasks ----------------------------------------------------------------

std::optional<json::object> a2a_conversions::process_task_object(const a2a::Task& res_data,
                                                               const json::array& collected_artifacts) {
  std::vector<std::string> texts = extract_text_content(res_data);
  if (ends_in_failure(res_data.status.state)) texts = failure_texts(std::move(texts), res_data.status.state);
  if (texts.empty()) return std::nullopt;
  return create_task_response(res_data, join(texts, "\n"),
                               convert_and_merge_task_artifacts(res_data, collected_artifacts),
                               is_task_final_state(res_data.status.state));
}

std::vector<std::string> a2a_conversions::extract_text_content(const a2a::Task& res_data) {
  std::vector<std::string> texts;
  if (res_data.artifacts)
    for (const auto& artifact : *res_data.artifacts)
      for (auto& t : a2a::get_text_parts(artifact.parts)) texts.push_back(std::move(t));
  if (texts.empty() && res_data.status.message) texts = a2a::get_text_parts(res_data.status.message->parts);
  return texts;
}

std::vector<std::string> a2a_conversions::extract_text_content(const a2a::Message& res_data) {
  return a2a::get_text_parts(res_data.parts);
}

json::array a2a_conversions::convert_and_merge_task_artifacts(const a2a::Task& res_data,
                                                            const json::array& collected_artifacts) {
  json::array merged = collected_artifacts;
  if (!res_data.artifacts) return merged;
  for (const auto& artifact : *res_data.artifacts) {
    ArtifactInfo info;
    info.artifact_id = artifact.artifact_id;
    info.name = artifact.name;
    info.description = artifact.description;
    info.parts = static_cast<std::int64_t>(artifact.parts.size());
    const json::value id(artifact.artifact_id);
    bool known = false;
    for (const auto& entry : merged)
      if (entry.is_object() && entry.get_object().if_contains("artifact_id") &&
          entry.get_object().at("artifact_id") == id)
        known = true;
    if (!known) merged.emplace_back(info.to_json());
  }
  return merged;
}

bool a2a_conversions::is_task_final_state(a2a::TaskState state) {
  return state == a2a::TaskState::completed || state == a2a::TaskState::failed ||
         state == a2a::TaskState::canceled;
}

json::object a2a_conversions::create_task_response(const a2a::Task& res_data, std::string content,
                                                 json::array all_artifacts, bool is_final) {
  json::object metadata = create_metadata({.content = content, .is_final = is_final});
  json::object out;
  out["status"] = is_final && ends_in_failure(res_data.status.state) ? "error" : "success";
  out["task_state"] = a2a::to_string(res_data.status.state);
  out["content"] = std::move(content);
  out["task_id"] = res_data.id;
  out["context_id"] = res_data.context_id;
  out["artifacts"] = std::move(all_artifacts);
  out["final"] = is_final;
  out["timestamp"] = current_time();
  out["metadata"] = std::move(metadata);
  return out;
}

// ---- messages -------------------------------------------------------------

std::optional<json::object> a2a_conversions::process_message_object(const a2a::Message& res_data) {
  if (res_data.parts.empty()) return std::nullopt;
  const std::vector<std::string> texts = a2a::get_text_parts(res_data.parts);
  if (texts.empty()) return std::nullopt;
  const std::string content = join(texts, "\n");
  json::object out;
  out["status"] = "success";
  out["task_state"] = "working";
  out["content"] = content;
  out["task_id"] = status_optional_text(res_data.task_id);
  out["context_id"] = status_optional_text(res_data.context_id);
  out["final"] = false;
  out["timestamp"] = current_time();
  out["metadata"] = create_metadata({.content = content, .is_final = false});
  return out;
}

json::object a2a_conversions::extract_task_info(const a2a::Task& res_data) {
  return json::object{{"task_id", res_data.id},
                      {"task_state", a2a::to_string(res_data.status.state)},
                      {"context_id", res_data.context_id}};
}

json::object a2a_conversions::extract_task_info(const a2a::Message& res_data) {
  return json::object{{"context_id", status_optional_text(res_data.context_id)},
                      {"task_id", status_optional_text(res_data.task_id)}};
}

}  // namespace tarn_agents
