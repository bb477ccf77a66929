/*
 * Builds, checks and serialises artifact records whose content is base64 text. Both ways in,
 * create and from_json, pass the content through check_data, which calls validate_base64 and turns
 * its failure into an error naming the "data" field. The content is decoded only as a test: the
 * decoded bytes are dropped and the text is stored as it came. to_json writes the form that
 * from_json reads back.
 */
#include "tarn_agents/artifacts/artifact.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/artifacts/base64.hpp"

#include <exception>

namespace tarn_agents {

namespace json = boost::json;
using common::ValidationError;

std::string_view to_string(ArtifactType type) noexcept {
  switch (type) {
    case ArtifactType::FILE: return "file";
    case ArtifactType::DATA: return "data";
    case ArtifactType::TEXT: return "text";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  return "file";
}

std::optional<ArtifactType> artifact_type_from_string(std::string_view text) noexcept {
  if (text == "file") return ArtifactType::FILE;
  if (text == "data") return ArtifactType::DATA;
  if (text == "text") return ArtifactType::TEXT;
  return std::nullopt;
}

const std::string& Artifact::validate_base64(const std::string& data) {
  std::string why;
  // Empty text decodes to zero bytes and so passes.
  if (base64_decode_strict(data, &why)) return data;
  // The message stays fixed for callers that match on it; why the decoding
  // failed travels as the nested cause.
  try {
    // Thrown only to be caught below: std::throw_with_nested nests the exception being handled, so
    // the reason must be in flight first.
    throw common::ValueError(why);
  } catch (const common::ValueError&) {
    std::throw_with_nested(common::ValueError(std::string(INVALID_BASE64_MESSAGE)));
  }
}

namespace {

void check_data(const std::string& data) {
  try {
    Artifact::validate_base64(data);
  } catch (const common::ValueError&) {
    throw ValidationError("data", std::string(INVALID_BASE64_MESSAGE));
  }
}

// A null fallback makes the key required. The fallback covers an absent key only: a key present
// with JSON null is refused as not a string.
std::string string_field(const json::object& fields, std::string_view key, const std::string* fallback) {
  const json::value* v = fields.if_contains(key);
  if (!v) {
    if (fallback) return *fallback;
    throw ValidationError(std::string(key), "Field required");
  }
  if (!v->is_string()) throw ValidationError(std::string(key), "Input should be a valid string");
  return std::string(v->get_string());
}

}  // namespace

Artifact Artifact::create(std::string data, std::string name, std::string mime_type, std::string description,
                          ArtifactType artifact_type, std::optional<json::object> metadata) {
  // Must run before data is moved from in the return below.
  check_data(data);
  return Artifact{artifact_type, std::move(data), std::move(name), std::move(description), std::move(mime_type),
                  std::move(metadata)};
}

Artifact Artifact::from_json(const json::value& value) {
  const json::object* fields = value.if_object();
  if (!fields) throw ValidationError("", "Input should be a valid dictionary");
  Artifact a;
  if (const json::value* t = fields->if_contains("artifact_type")) {
    std::optional<ArtifactType> type;
    if (t->is_string()) type = artifact_type_from_string(t->get_string());
    // A non-string and an unknown word both leave type empty and share this error. An absent key
    // keeps the default, FILE.
    if (!type) throw ValidationError("artifact_type", "Input should be 'file', 'data' or 'text'");
    a.artifact_type = *type;
  }
  a.data = string_field(*fields, "data", nullptr);
  check_data(a.data);
  a.name = string_field(*fields, "name", nullptr);
  const std::string empty;
  a.description = string_field(*fields, "description", &empty);
  a.mime_type = string_field(*fields, "mime_type", nullptr);
  // Null counts as unset, which matches what to_json writes for a record without metadata.
  if (const json::value* m = fields->if_contains("metadata"); m && !m->is_null()) {
    if (!m->is_object()) throw ValidationError("metadata", "Input should be a valid dictionary");
    a.metadata = m->get_object();
  }
  return a;
}

json::object Artifact::to_json() const {
  json::object out;
  out["artifact_type"] = to_string(artifact_type);
  out["data"] = data;
  out["name"] = name;
  out["description"] = description;
  out["mime_type"] = mime_type;
  out["metadata"] = metadata ? json::value(*metadata) : json::value(nullptr);
  return out;
}

}  // namespace tarn_agents
