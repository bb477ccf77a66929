// Artifact updates of a remote agent's stream: one record per update that
// brings something new, the artifacts of the stream collected once each, and
// the remote agent's final answer recognised.

#include "tarn_agents/utils/a2a_connector.hpp"

#include "a2a/utils.hpp"
#include "common/py_json.hpp"
#include "tarn_agents/utils/logger_manager.hpp"
#include "tarn_agents/utils/metadata_builders.hpp"

#include <openssl/sha.h>

#include <cstdio>

namespace tarn_agents {

namespace json = boost::json;

namespace {

constexpr std::string_view FINAL_RESPONSE_NAME = "final_response";
constexpr std::string_view STREAMING_RESPONSE_NAME = "streaming_response";

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.utils.a2a_connector");
  return instance;
}

std::string text_of(const json::object& record, std::string_view key) {
  const json::value* v = record.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::optional<std::string> optional_text_of(const json::object& record, std::string_view key) {
  const json::value* v = record.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

json::value optional_text(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  char hex[3];
  for (unsigned char byte : digest) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    out += hex;
  }
  return out;
}

// The remote agent's final answer: an artifact named "final_response"
// arriving as a last chunk, or the last chunk of its streamed answer text.
bool is_final_answer(const json::object& record, bool is_final_response) {
  if (!is_final_response) return false;
  const std::string name = text_of(record, "artifact_name");
  return name == FINAL_RESPONSE_NAME || (name == STREAMING_RESPONSE_NAME && text_of(record, "content_type") == "text");
}

}  // namespace

std::optional<json::object> A2AConnector::_handle_artifact_update_event(const a2a::TaskArtifactUpdateEvent& event,
                                                                        ArtifactTracker& artifact_tracker) {
  std::optional<json::object> record = _handle_artifact_update(event);
  if (!record) return std::nullopt;
  const bool final = event.last_chunk.value_or(false);
  if (!_process_artifact_collection(*record, artifact_tracker, final, event.append.value_or(false)))
    return std::nullopt;
  auto [content, task_state, artifacts] = _determine_artifact_response_content(*record, artifact_tracker, final);
  return _create_artifact_response(event, std::move(content), std::move(task_state), std::move(artifacts), final);
}

std::optional<json::object> A2AConnector::_handle_artifact_update(const a2a::TaskArtifactUpdateEvent& event) {
  const auto& parts = event.artifact.parts;
  if (parts.empty()) return std::nullopt;
  json::object record = _create_base_artifact_response(event);
  const std::vector<std::string> texts = a2a::get_text_parts(parts);
  if (!texts.empty()) {
    std::string content;
    for (std::size_t i = 0; i < texts.size(); ++i) content += (i ? "\n" : "") + texts[i];
    record["content_type"] = "text";
    record["content"] = std::move(content);
    return record;
  }
  for (const auto& part : parts) {
    const auto* file_part = std::get_if<a2a::FilePart>(&part);
    if (!file_part) continue;
    std::optional<std::string> name, mime_type, bytes, uri;
    std::visit(
        [&](const auto& f) {
          name = f.name;
          mime_type = f.mime_type;
          if constexpr (std::is_same_v<std::decay_t<decltype(f)>, a2a::FileWithBytes>) {
            bytes = f.bytes;
          } else {
            uri = f.uri;
          }
        },
        file_part->file);
    record["content_type"] = "file";
    record["mime_type"] = optional_text(mime_type);
    record["file_name"] = optional_text(name);
    const std::string shown = name.value_or("None");
    if (bytes && !bytes->empty()) {
      record["file_data"] = *bytes;
      record["content"] = "File artifact: " + shown + " (" + std::to_string(bytes->size()) + " bytes base64 data)";
    } else if (uri && !uri->empty()) {
      record["file_uri"] = *uri;
      record["content"] = "File artifact: " + shown + " (URI: " + *uri + ")";
    } else {
      record["content"] = "File artifact: " + shown + " (no content available)";
    }
    return record;
  }
  return std::nullopt;  // data parts only
}

json::object A2AConnector::_create_base_artifact_response(const a2a::TaskArtifactUpdateEvent& event) {
  json::object record;
  record["artifact_id"] = event.artifact.artifact_id;
  record["artifact_name"] = optional_text(event.artifact.name);
  record["description"] = optional_text(event.artifact.description);
  return record;
}

// Whether an artifact update goes on as a chunk; the first update of an
// artifact is collected. A later update of the same artifact goes on when it
// brings new content: an appended piece always does, since it extends the
// text even when it repeats the piece before it ("0" after "0"); a
// replacement does when its content differs from the last one passed. A plain
// repeat passes only as a last chunk.
bool A2AConnector::_process_artifact_collection(const json::object& artifact_dict, ArtifactTracker& artifact_tracker,
                                                bool is_final_response, bool appended) {
  const std::optional<std::string> name = optional_text_of(artifact_dict, "artifact_name");
  if (name == FINAL_RESPONSE_NAME) return true;
  const std::string hash = _create_artifact_hash(artifact_dict);
  std::string content = text_of(artifact_dict, "content");
  if (artifact_tracker.seen_artifact_hashes.count(hash)) {
    std::string& last = artifact_tracker.last_content_by_hash[hash];
    if (appended || content != last) {
      last = std::move(content);
      return true;
    }
    logger().debug("Skipping duplicate artifact: " + name.value_or("None"));
    return is_final_response;
  }
  artifact_tracker.seen_artifact_hashes.insert(hash);
  artifact_tracker.last_content_by_hash[hash] = std::move(content);
  artifact_tracker.collected_artifacts.emplace_back(_create_artifact_info(artifact_dict, name).to_json());
  return true;
}

std::string A2AConnector::_create_artifact_hash(const json::object& artifact_response) {
  // The identity of an artifact, written as the sorted (key, value) pairs in
  // their text form; content and description are not part of it.
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"content_type", "content_type"}, {"id", "artifact_id"}, {"mime_type", "mime_type"}, {"name", "artifact_name"}};
  std::string text = "[";
  bool first = true;
  for (const auto& [label, key] : keys) {
    if (!first) text += ", ";
    first = false;
    const json::value* v = artifact_response.if_contains(key);
    text += "('" + std::string(label) + "', " + common::py_repr(v ? *v : json::value(nullptr)) + ")";
  }
  text += "]";
  return sha256_hex(text);
}

ArtifactInfo A2AConnector::_create_artifact_info(const json::object& artifact_dict,
                                                 const std::optional<std::string>& artifact_name) {
  ArtifactInfo info;
  info.artifact_id = optional_text_of(artifact_dict, "artifact_id");
  info.name = artifact_name;
  info.content_type = optional_text_of(artifact_dict, "content_type");
  info.mime_type = optional_text_of(artifact_dict, "mime_type");
  info.file_name = optional_text_of(artifact_dict, "file_name");
  info.has_file_data = artifact_dict.contains("file_data");
  info.has_file_uri = artifact_dict.contains("file_uri");
  info.file_data = optional_text_of(artifact_dict, "file_data");
  info.file_uri = optional_text_of(artifact_dict, "file_uri");
  info.description = optional_text_of(artifact_dict, "description");
  return info;
}

A2AConnector::ArtifactResponseContent A2AConnector::_determine_artifact_response_content(
    const json::object& artifact_dict, const ArtifactTracker& artifact_tracker, bool is_final_response) {
  std::string content = text_of(artifact_dict, "content");
  if (is_final_answer(artifact_dict, is_final_response))
    return {std::move(content), "completed", artifact_tracker.collected_artifacts};
  json::array artifacts;
  const std::optional<std::string> name = optional_text_of(artifact_dict, "artifact_name");
  if (name != FINAL_RESPONSE_NAME) {
    const json::value wanted = optional_text(name);
    for (const auto& entry : artifact_tracker.collected_artifacts) {
      if (entry.get_object().at("name") == wanted) {
        artifacts.push_back(entry);
        break;
      }
    }
  }
  return {std::move(content), "working", std::move(artifacts)};
}

json::object A2AConnector::_create_artifact_response(const a2a::TaskArtifactUpdateEvent& event, std::string content,
                                                     std::string task_state, json::array response_artifacts,
                                                     bool is_final_response) {
  json::object metadata = _extract_artifact_metadata(event, content, is_final_response);
  json::object out;
  out["status"] = "success";
  out["task_state"] = std::move(task_state);
  out["content"] = std::move(content);
  out["artifacts"] = std::move(response_artifacts);
  out["final"] = is_final_response;
  out["task_id"] = event.task_id;
  out["context_id"] = event.context_id;
  out["metadata"] = std::move(metadata);
  return out;
}

json::object A2AConnector::_extract_artifact_metadata(const a2a::TaskArtifactUpdateEvent& event,
                                                      std::string_view content, bool is_final_response) {
  json::object base = create_metadata({.content = std::string(content),
                                       .status = is_final_response ? Status::FINISHED : Status::RUNNING,
                                       .is_final = is_final_response});
  if (event.metadata)
    for (const auto& [key, value] : *event.metadata) base[key] = value;
  return base;
}

}  // namespace tarn_agents
