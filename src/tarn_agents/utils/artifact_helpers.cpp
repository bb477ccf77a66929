/*
 * Turns raw text or bytes into artifact payloads and wraps them in the reply shapes that tools
 * return. ArtifactHandler does the building: it settles the MIME type, brings the data to base64,
 * optionally looks for an earlier identical artifact, then has Artifact make the payload. The free
 * functions for single artifacts go through one shared handler with deduplication off and differ
 * only in how they wrap the record. Those for several artifacts take finished payloads or Artifact
 * items and skip the handler. The last two functions serve delegation, reading text and artifacts
 * out of a sub-agent's result and packing such a pair into a Command.
 */
#include "tarn_agents/utils/artifact_helpers.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/artifacts/base64.hpp"
#include "tarn_agents/artifacts/mime_type.hpp"
#include "tarn_agents/platform/common/deprecation.hpp"
#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"


#include <cstdio>

namespace tarn_agents {

namespace json = boost::json;

namespace {

// Builds the whole notice from three parts, so reason must be a full sentence of its own: kind
// "function" and name "create_artifact_response" start it as "Call to deprecated function
// create_artifact_response. (Use ...".
void deprecated(std::string_view kind, std::string_view name, std::string_view reason) {
  common::warn_deprecated("Call to deprecated " + std::string(kind) + " " + std::string(name) + ". (" + std::string(reason) +
                  ") -- Deprecated since version 0.5.0.");
}

constexpr std::string_view HANDLES_BOTH = "Use create_artifact(...) which handles text and binary.";

// Turns the handler's singular "artifact" into a one-element "artifacts" list. Both keys must be
// present, since at() throws on a missing one.
json::object artifact_response(const json::object& record) {
  return json::object{{"result", record.at("result")}, {"artifacts", json::array{record.at("artifact")}}};
}

// An absent map and an empty one count alike, so neither puts a "metadata" key into an update.
bool non_empty(const std::optional<json::object>& map) { return map && !map->empty(); }

}  // namespace

// ---- ArtifactHandler ------------------------------------------------------

json::object ArtifactHandler::create_artifact(const std::string& result, const ArtifactData& data,
                                              const std::string& artifact_name,
                                              const std::string& artifact_description,
                                              const std::optional<std::string>& mime_type,
                                              bool enable_deduplication) {
  // The order matters: the MIME type decides how a string is encoded, and the hash needs both the
  // type and the encoded data.
  const std::string mime = _infer_mime_type(artifact_name, mime_type);
  const std::string b64 = _encode_to_base64(data, _is_text_mime(mime));
  std::string hash;
  if (enable_deduplication) {
    // Hashing the encoded form makes text and bytes of equal content match: "hi" and
    // ArtifactBytes{"hi"} named note.txt as text/plain both hash "aGk=:note.txt:text/plain". The
    // description is not part of the key, so a hit returns the payload with the description it was
    // first made with.
    hash = generate_artifact_hash(b64, artifact_name, mime);
    if (auto it = _artifact_cache.find(hash); it != _artifact_cache.end()) {
      // This refers into the cache, but the returned object holds a copy, so a caller may change
      // its record without altering the cached one.
      const json::object& cached = it->second.at("artifact").as_object();
      return json::object{{"result", "Using cached artifact: " + common::py_str(cached.at("name"))},
                          {"artifact", cached}};
    }
  }
  // Validation happens here, before the insert below, so data that Artifact rejects throws and
  // never enters the cache.
  json::object record{{"result", result}, {"artifact", _build_artifact_payload(b64, artifact_name, artifact_description, mime)}};
  if (enable_deduplication) _artifact_cache.emplace(hash, record);
  return record;
}

json::object ArtifactHandler::create_file_artifact(const std::string& result, const ArtifactData& artifact_data,
                                                   const std::string& artifact_name,
                                                   const std::string& artifact_description,
                                                   const std::optional<std::string>& mime_type,
                                                   bool enable_deduplication) {
  // Reported before any work, so the notice appears even when building the artifact then throws.
  // The call continues on the same handler and therefore shares its cache with create_artifact.
  deprecated("method", "create_file_artifact", HANDLES_BOTH);
  return create_artifact(result, artifact_data, artifact_name, artifact_description, mime_type, enable_deduplication);
}

json::object ArtifactHandler::create_text_artifact(const std::string& result, const std::string& artifact_text,
                                                   const std::string& artifact_name,
                                                   const std::string& artifact_description,
                                                   const std::optional<std::string>& mime_type,
                                                   bool enable_deduplication) {
  deprecated("method", "create_text_artifact", HANDLES_BOTH);
  // The text becomes the string alternative of ArtifactData, never ArtifactBytes, so with a binary
  // MIME type it must already be base64.
  return create_artifact(result, artifact_text, artifact_name, artifact_description, mime_type, enable_deduplication);
}

std::string ArtifactHandler::_infer_mime_type(const std::string& artifact_name,
                                              const std::optional<std::string>& override_mime_type) {
  // An empty override counts as none, and a non-empty one is used as given, without a check
  // against the file name.
  if (override_mime_type && !override_mime_type->empty()) return *override_mime_type;
  return std::string(to_string(get_mime_type_from_filename(artifact_name)));
}

bool ArtifactHandler::_is_text_mime(std::string_view mime) {
  // The prefix test covers "text/csv" and the like, while JSON must match exactly:
  // "application/json; charset=utf-8" is not text here, so a string of that type passes through
  // unencoded.
  return mime.rfind("text/", 0) == 0 || mime == to_string(MimeType::APPLICATION_JSON);
}

std::string ArtifactHandler::_encode_to_base64(const ArtifactData& data, bool treat_as_text) {
  // Bytes are encoded whatever the MIME type; treat_as_text matters only for strings.
  if (const auto* bytes = std::get_if<ArtifactBytes>(&data)) return base64_encode(bytes->bytes);
  const std::string& text = std::get<std::string>(data);
  // Text of a binary type is taken to be base64 already; Artifact checks it.
  return treat_as_text ? base64_encode(text) : text;
}

json::object ArtifactHandler::_build_artifact_payload(const std::string& b64_data, const std::string& name,
                                                      const std::string& description, const std::string& mime) {
  // Artifact::create takes the MIME type before the description, the reverse of this method's
  // parameters. Both are strings, so the compiler would not notice a swap.
  return Artifact::create(b64_data, name, mime, description, ArtifactType::FILE).to_json();
}

std::string ArtifactHandler::create_error_response(const std::string& error_message) { return "Error: " + error_message; }

std::string ArtifactHandler::generate_artifact_hash(const std::string& artifact_data, const std::string& name,
                                                    const std::string& mime_type) {
  return common::sha256_hex(artifact_data + ":" + name + ":" + mime_type);
}

// ---- module-level operations ----------------------------------------------

namespace {

// The handler the module-level operations share; they never deduplicate.
ArtifactHandler& _default_handler() {
  // Used with deduplication off only, so never written; never destroyed, as
  // tools may make artifacts while the process exits.
  static common::NoDestructor<ArtifactHandler> handler;
  return *handler;
}

}  // namespace

json::object create_artifact_response(const std::string& result, const ArtifactData& artifact_data,
                                      const std::string& artifact_name, const std::string& artifact_description,
                                      const std::optional<std::string>& mime_type) {
  deprecated("function", "create_artifact_response", "Use create_artifact_command(...) which returns a Command update.");
  // The false keeps the shared handler's cache out of the call, neither read nor written. Passing
  // true would make calls from several threads change one unguarded map and keep payloads until
  // the process ends.
  return artifact_response(
      _default_handler().create_artifact(result, artifact_data, artifact_name, artifact_description, mime_type, false));
}

json::object create_text_artifact_response(const std::string& result, const std::string& artifact_text,
                                           const std::string& artifact_name, const std::string& artifact_description,
                                           const std::optional<std::string>& mime_type) {
  deprecated("function", "create_text_artifact_response",
             "Use create_artifact_command(...) which handles text and binary.");
  return artifact_response(
      _default_handler().create_artifact(result, artifact_text, artifact_name, artifact_description, mime_type, false));
}

json::object create_multiple_artifacts_response(const std::string& result, json::array artifacts) {
  deprecated("function", "create_multiple_artifacts_response",
             "Use create_artifact_command(...) and compose updates instead of dict responses.");
  // The payloads are passed on as they come, without validation through Artifact, and an empty
  // list is accepted.
  return json::object{{"result", result}, {"artifacts", std::move(artifacts)}};
}

chat::Command create_artifact_command(const std::string& result, const ArtifactData& artifact_data,
                                      const std::string& artifact_name, const std::string& artifact_description,
                                      const std::optional<std::string>& mime_type,
                                      const std::optional<json::object>& metadata_update) {
  json::object record =
      _default_handler().create_artifact(result, artifact_data, artifact_name, artifact_description, mime_type, false);
  json::object update{{"result", record.at("result")}, {"artifacts", json::array{record.at("artifact")}}};
  if (non_empty(metadata_update)) update["metadata"] = *metadata_update;
  return chat::Command{std::move(update)};
}

chat::Command create_multiple_artifacts_command(const std::string& result,
                                                const std::optional<std::vector<ArtifactItem>>& artifacts,
                                                const std::optional<json::object>& metadata_update) {
  // An absent list and an empty one are refused alike, before any item is looked at.
  if (!artifacts || artifacts->empty())
    throw common::ValueError("At least one of 'artifacts' must be provided and non-empty");
  // Payloads keep the order of the items. One bad item throws and discards those already
  // converted, so no partial update is returned.
  json::array payloads;
  for (const auto& item : *artifacts) {
    if (const auto* record = std::get_if<Artifact>(&item)) {
      payloads.emplace_back(record->to_json());
      continue;
    }
    const json::value& value = std::get<json::value>(item);
    if (!value.is_object()) throw common::TypeError("artifacts items must be Artifact or dict");
    try {
      // The round trip through Artifact validates the map and makes the payload the same form as
      // one from an Artifact item.
      payloads.emplace_back(Artifact::from_json(value).to_json());
    } catch (const common::ValidationError& e) {
      // Only validation errors are reworded; any other exception leaves unchanged.
      throw common::ValueError(std::string("Invalid artifact dict: ") + e.what());
    }
  }
  json::object update{{"result", result}, {"artifacts", std::move(payloads)}};
  if (non_empty(metadata_update)) update["metadata"] = *metadata_update;
  return chat::Command{std::move(update)};
}

std::string create_error_response(const std::string& error_message) {
  return _default_handler().create_error_response(error_message);
}

std::pair<std::string, json::array> extract_artifacts_from_agent_response(const json::value& result) {
  const json::object* map = result.if_object();
  // A result that is not a map, such as a plain string, is itself the answer and carries no
  // artifacts.
  if (!map) return {common::py_str(result), json::array{}};
  const json::value* output = map->if_contains("output");
  // Without an "output" key the answer is the text of the whole map, so the caller still gets
  // something to show.
  std::string answer = common::py_str(output ? *output : result);
  json::array artifacts;
  if (const json::value* state = map->if_contains("full_final_state")) {
    const json::object* state_map = state->if_object();
    // A "full_final_state" that is present but not a map throws, null included, whereas a missing
    // key, or "artifacts" that is no array, just gives an empty list.
    if (!state_map)
      throw common::AttributeError("'full_final_state' must be a map, got " + common::py_type_name(*state));
    if (const json::value* list = state_map->if_contains("artifacts"); list && list->is_array())
      artifacts = list->get_array();
  }
  return {std::move(answer), std::move(artifacts)};
}

chat::Command create_delegation_response_with_artifacts(const std::string& result, const json::array& artifacts,
                                                        const std::string& agent_name) {
  // Agent "research" with result "done" gives "[research] done". The "artifacts" key is left out
  // when the list is empty, so the update then holds "result" alone.
  json::object update{{"result", agent_name.empty() ? result : "[" + agent_name + "] " + result}};
  if (!artifacts.empty()) update["artifacts"] = artifacts;
  return chat::Command{std::move(update)};
}

}  // namespace tarn_agents
