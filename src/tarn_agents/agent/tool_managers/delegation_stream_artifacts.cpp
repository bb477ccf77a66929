/*
 * Gathers the artifacts that a delegated stream's records carry and puts the full list on its
 * final record. Records pass through collect, which keeps an artifact only when its identity is
 * new, in order of arrival. attach_to then replaces the final record's own list, so that record
 * must be collected as well if its artifacts are to stay.
 */
#include "tarn_agents/agent/tool_managers/detail/delegation_stream_artifacts.hpp"

#include "tarn_agents/agent/tool_managers/detail/delegation_detail.hpp"

#include "tarn_agents/utils/artifact_helpers.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

// The artifacts a record carries (none when it has no list).
const json::array* artifacts_in(const A2AStreamRecord& record) {
  if (const auto* event = std::get_if<A2AEvent>(&record)) return event->artifacts ? &*event->artifacts : nullptr;
  const auto* value = std::get<json::object>(record).if_contains("artifacts");
  return value ? value->if_array() : nullptr;
}

// Maps that agree in data, name and mime_type count as one artifact, whatever their other fields
// hold; a missing field reads as "None".
std::string identity(const json::value& artifact) {
  const auto* map = artifact.if_object();
  if (!map) return common::py_str(artifact);
  auto field = [map](std::string_view key) {
    const auto* value = map->if_contains(key);
    return value ? common::py_str(*value) : std::string("None");
  };
  return ArtifactHandler::generate_artifact_hash(field("data"), field("name"), field("mime_type"));
}

}  // namespace

void DelegationStreamArtifacts::collect(const A2AStreamRecord& record) {
  const json::array* artifacts = artifacts_in(record);
  if (!artifacts) return;
  for (const auto& artifact : *artifacts) {
    if (seen_.insert(identity(artifact)).second) all_.push_back(artifact);
  }
}

void DelegationStreamArtifacts::attach_to(A2AStreamRecord& final_record) const {
  // With nothing collected, the final record keeps its list as it is.
  if (all_.empty()) return;
  if (auto* event = std::get_if<A2AEvent>(&final_record)) {
    event->artifacts = all_;
  } else {
    std::get<json::object>(final_record)["artifacts"] = all_;
  }
}

}  // namespace tarn_agents
