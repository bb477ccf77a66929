#pragma once
// The artifact record: one generated file or text that a tool hands to the
// agent system, with its base64 content checked strictly on construction.
// Its payload form (six keys, always all present) is what graph state, tool
// results and streamed events carry.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents {

enum class ArtifactType { FILE, DATA, TEXT };

std::string_view to_string(ArtifactType type) noexcept;
std::optional<ArtifactType> artifact_type_from_string(std::string_view text) noexcept;

inline constexpr std::string_view INVALID_BASE64_MESSAGE = "Artifact.data must be a valid base64-encoded string";

struct Artifact {
  ArtifactType artifact_type = ArtifactType::FILE;
  std::string data;  // base64, kept as given
  std::string name;
  std::string description;
  std::string mime_type;
  std::optional<boost::json::object> metadata;

  // A validated record; common::ValidationError (field "data") when `data`
  // is not strict base64.
  static Artifact create(std::string data, std::string name, std::string mime_type, std::string description = "",
                         ArtifactType artifact_type = ArtifactType::FILE,
                         std::optional<boost::json::object> metadata = std::nullopt);

  // A record from a mapping: "data", "name" and "mime_type" are required,
  // every field is type-checked, unknown keys are ignored. Throws
  // common::ValidationError naming the field.
  static Artifact from_json(const boost::json::value& fields);

  // Returns `data` unchanged when it is strict base64; otherwise throws
  // common::ValueError whose message is exactly INVALID_BASE64_MESSAGE, with
  // the decoding failure nested as its cause (std::rethrow_if_nested).
  static const std::string& validate_base64(const std::string& data);

  // The payload: "artifact_type", "data", "name", "description",
  // "mime_type", "metadata" (null when unset), in this order.
  boost::json::object to_json() const;
};

}  // namespace tarn_agents
