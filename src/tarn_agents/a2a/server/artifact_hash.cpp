#include "tarn_agents/a2a/server/detail/artifact_hash.hpp"

#include "tarn_agents/utils/artifact_helpers.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace {

std::string text_of(const boost::json::object& payload, std::string_view key) {
  const boost::json::value* value = payload.if_contains(key);
  return value ? common::py_str(*value) : std::string();
}

}  // namespace

std::string artifact_payload_hash(const boost::json::object& payload) {
  return ArtifactHandler::generate_artifact_hash(text_of(payload, "data"), text_of(payload, "name"),
                                                 text_of(payload, "mime_type"));
}

}  // namespace tarn_agents
