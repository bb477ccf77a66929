#include "tarn_agents/utils/metadata_builders.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/utils/metadata_name_format.hpp"

#include <fmt/args.h>
#include <fmt/format.h>

namespace tarn_agents {
namespace {

std::string join_names(const std::vector<std::string>& names, bool remove_delegate_prefix) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += _format_name(name, remove_delegate_prefix);
  }
  return out;
}

std::string fill(std::string_view templ, std::initializer_list<std::pair<const char*, std::string>> values) {
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  for (const auto& [name, value] : values) store.push_back(fmt::arg(name, value));
  return fmt::vformat(templ, store);
}

std::string key(MetadataFieldKeys k) { return std::string(to_string(k)); }

}  // namespace

boost::json::object overlay_metadata(boost::json::object base, const std::optional<boost::json::object>& over) {
  if (!over || over->empty()) return base;
  for (const auto& [k, v] : *over) base[k] = v;
  return base;
}

boost::json::object _create_message_metadata(std::string_view en_content, std::string_view id_content) {
  return boost::json::object{{"en", en_content}, {"id", id_content}};
}

boost::json::object create_metadata(const CreateMetadataArgs& args) {
  boost::json::object out;
  if (args.is_final) {
    out[key(MetadataFieldKeys::KIND)] = to_string(Kind::FINAL_RESPONSE);
    out[key(MetadataFieldKeys::MESSAGE)] = _create_message_metadata();
    out[key(MetadataFieldKeys::STATUS)] = to_string(args.status == Status::RUNNING ? Status::FINISHED : args.status);
  } else {
    out[key(MetadataFieldKeys::KIND)] = to_string(Kind::AGENT_DEFAULT);
    out[key(MetadataFieldKeys::MESSAGE)] = _create_message_metadata(args.content, args.content);
    out[key(MetadataFieldKeys::STATUS)] = to_string(args.status);
  }
  return overlay_metadata(std::move(out), args.existing_metadata);
}

boost::json::object create_status_update_metadata(std::string_view content,
                                                  const std::optional<boost::json::object>& custom_metadata) {
  if (content == FINAL_AGENT_THINKING_FINISHED_CONTENT) {
    return boost::json::object{{key(MetadataFieldKeys::KIND), to_string(Kind::FINAL_THINKING_STEP)},
                               {key(MetadataFieldKeys::THINKING_AND_ACTIVITY_INFO), FINAL_THINKING_AND_ACTIVITY_INFO()}};
  }
  if (content == to_string(DefaultStepMessages::EN)) {
    boost::json::object out{{key(MetadataFieldKeys::KIND), to_string(Kind::AGENT_STEP)},
                            {key(MetadataFieldKeys::MESSAGE), _create_message_metadata()},
                            {key(MetadataFieldKeys::STATUS), to_string(Status::RUNNING)},
                            {key(MetadataFieldKeys::TIME), 0.0}};
    return overlay_metadata(std::move(out), custom_metadata);
  }
  return create_metadata({.content = std::string(content),
                          .status = Status::RUNNING,
                          .is_final = false,
                          .existing_metadata = custom_metadata});
}

boost::json::object create_tool_processing_metadata(const std::optional<boost::json::object>& original_metadata) {
  boost::json::object out;
  if (original_metadata && !original_metadata->empty()) {
    out = *original_metadata;
    out[key(MetadataFieldKeys::KIND)] = to_string(Kind::AGENT_THINKING_STEP);
  } else {
    out[key(MetadataFieldKeys::KIND)] = to_string(Kind::AGENT_THINKING_STEP);
  }
  if (!out.contains(to_string(MetadataFieldKeys::THINKING_AND_ACTIVITY_INFO))) {
    out[key(MetadataFieldKeys::THINKING_AND_ACTIVITY_INFO)] = _create_tool_thinking_info(original_metadata);
  }
  return out;
}

std::vector<boost::json::value> _extract_tool_names(const boost::json::value& tool_info) {
  const auto* info = tool_info.if_object();
  if (!info) return {};
  if (auto* name = info->if_contains("name")) return {*name};
  std::vector<boost::json::value> names;
  if (auto* calls = info->if_contains("tool_calls"); calls && calls->is_array()) {
    for (const auto& call : calls->get_array()) {
      if (auto* c = call.if_object()) {
        if (auto* name = c->if_contains("name")) names.push_back(*name);
      }
    }
  }
  return names;
}

boost::json::object _create_thinking_info(std::string_view data_value) {
  return boost::json::object{{"data_type", THINKING_DATA_TYPE}, {"data_value", data_value}};
}

boost::json::object _generate_tool_message(const std::vector<std::string>& tool_names, bool has_output) {
  auto templ = has_output ? TOOL_EXECUTION_COMPLETE_TEMPLATE : TOOL_EXECUTION_RUNNING_TEMPLATE;
  return _create_thinking_info(fill(templ, {{"tool_name", join_names(tool_names, false)}}));
}

boost::json::object _generate_subagent_message(const std::vector<std::string>& subagent_names, bool has_output) {
  auto templ = has_output ? SUBAGENT_COMPLETE_TEMPLATE : SUBAGENT_DELEGATION_TEMPLATE;
  return _create_thinking_info(fill(templ, {{"agent_name", join_names(subagent_names, true)}}));
}

boost::json::object _generate_mixed_message(const std::vector<std::string>& tool_names,
                                            const std::vector<std::string>& subagent_names) {
  return _create_thinking_info(fill(MIXED_EXECUTION_TEMPLATE, {{"tool_names", join_names(tool_names, false)},
                                                               {"agent_names", join_names(subagent_names, true)}}));
}

boost::json::object _create_tool_thinking_info(const std::optional<boost::json::object>& original_metadata) {
  if (!original_metadata || original_metadata->empty()) return DEFAULT_THINKING_AND_ACTIVITY_INFO();
  auto* tool_info = original_metadata->if_contains(to_string(MetadataFieldKeys::TOOL_INFO));
  if (!tool_info) return DEFAULT_THINKING_AND_ACTIVITY_INFO();
  auto raw_names = _extract_tool_names(*tool_info);
  if (raw_names.empty()) return DEFAULT_THINKING_AND_ACTIVITY_INFO();
  std::vector<std::string> names;
  for (const auto& raw : raw_names) {
    if (!raw.is_string()) throw common::TypeError("tool name must be a text, not " + common::py_type_name(raw));
    names.emplace_back(raw.get_string());
  }
  bool has_output = tool_info->is_object() && tool_info->get_object().contains("output");
  std::vector<std::string> subagents, tools;
  for (const auto& name : names) (name.starts_with(DELEGATE_PREFIX) ? subagents : tools).push_back(name);
  if (!subagents.empty() && !tools.empty() && !has_output) return _generate_mixed_message(tools, subagents);
  if (!subagents.empty() && tools.empty()) return _generate_subagent_message(subagents, has_output);
  return _generate_tool_message(names, has_output);
}

}  // namespace tarn_agents
