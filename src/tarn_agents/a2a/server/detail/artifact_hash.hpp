#pragma once
// The identity of an artifact payload within a task: the artifact hash
// (ArtifactHandler::generate_artifact_hash) of its "data", "name" and
// "mime_type" in their text forms.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace tarn_agents {

// 64 lowercase hexadecimal characters. A key that is absent counts as the
// empty text; a key present with a null value as "None".
std::string artifact_payload_hash(const boost::json::object& payload);

}  // namespace tarn_agents
