// Artifact updates of a remote agent's stream: one record per update that
// brings something new, the artifacts of the stream collected once each, and
// the remote agent's final answer recognised.

#include "tarn_agents/utils/detail/a2a_conversions.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/logging/logger_manager.hpp"
#include "tarn_agents/utils/metadata_builders.hpp"

#include <boost/json/serialize.hpp>

namespace tarn_agents {

namespace json = boost::json;

namespace {

constexpr std::string_view FINAL_RESPONSE_NAME = "final_response";
constexpr std::string_view STREAMING_RESPONSE_NAME = "streaming_response";

logkit::Logger& artifacts_logger() {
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

json::value artifact_optional_text(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// The remote agent's final answer: an artifact named "final_response"
// arriving as a last chunk, or the last chunk of its streamed answer text.
bool is_final_answer(const json::object& record, bool is_final_response) {
  if (!is_final_response) return false;
  const std::string name = text_of(record, "artifact_name");
  return name == FINAL_RESPONSE_NAME || (name == STREAMING_RESPONSE_NAME && text_of(record, "content_type") == "text");
}

// What an update carries: its text and, for a file, its data or address. Two
// updates of one artifact with the same text can still carry different files
// (same name and size, other bytes). A key compared, never shown: Boost's
// writer keeps bytes that are not UTF-8 apart, where json_text would make
// them all U+FFFD.
std::string carried_content(const json::object& record) {
  auto field = [&](std::string_view key) {
    const json::value* v = record.if_contains(key);
    return v ? *v : json::value(nullptr);
  };
  return json::serialize(json::array{field("content"), field("file_data"), field("file_uri")});
}

// The first collected entry of that name, alone; none when there is none.
json::array entry_named(const json::array& collected, const std::optional<std::string>& name) {
  const json::value wanted = artifact_optional_text(name);
  for (const auto& entry : collected)
    if (entry.get_object().at("name") == wanted) return json::array{entry};
  return {};
}

// The file that a file part holds, by content: its name, MIME type, and
// either its base64 text or its address.
struct FileFields {
  std::optional<std::string> name;
  std::optional<std::string> mime_type;
  std::optional<std::string> bytes;
  std::optional<std::string> uri;
};

FileFields file_fields(const a2a::FileContent& file) {
  return std::visit(
      [](const auto& f) {
        FileFields out{f.name, f.mime_type, std::nullopt, std::nullopt};
        if constexpr (std::is_same_v<std::decay_t<decltype(f)>, a2a::FileWithBytes>) {
          out.bytes = f.bytes;
        } else {
          out.uri = f.uri;
        }
        return out;
      },
      file);
}

}  // namespace

std::optional<json::object> a2a_conversions::handle_artifact_update_event(const a2a::TaskArtifactUpdateEvent& event,
                                                                        ArtifactTracker& artifact_tracker) {
  std::optional<json::object> record = handle_artifact_update(event);
  if (!record) return std::nullopt;
  const bool final = event.last_chunk.value_or(false);
  if (!process_artifact_collection(*record, artifact_tracker, final, event.append.value_or(false)))
    return std::nullopt;
  auto [content, task_state, artifacts] = determine_artifact_response_content(*record, artifact_tracker, final);
  return create_artifact_response(event, std::move(content), std::move(task_state), std::move(artifacts), final);
}

std::optional<json::object> a2a_conversions::handle_artifact_update(const a2a::TaskArtifactUpdateEvent& event) {
  const auto& parts = event.artifact.parts;
  if (parts.empty()) return std::nullopt;
  json::object record = create_base_artifact_response(event);
  const std::vector<std::string> texts = a2a::get_text_parts(parts);
  if (!texts.empty()) return create_text_artifact_response(std::move(record), texts);
  return create_file_artifact_response(event, std::move(record));
}

json::object a2a_conversions::create_text_artifact_response(json::object artifact_response,
                                                          const std::vector<std::string>& texts) {
  std::string content;
  for (std::size_t i = 0; i < texts.size(); ++i) content += (i ? "\n" : "") + texts[i];
  artifact_response["content_type"] = "text";
  artifact_response["content"] = std::move(content);
  return artifact_response;
}

std::optional<json::object> a2a_conversions::create_file_artifact_response(const a2a::TaskArtifactUpdateEvent& event,
                                                                         json::object artifact_response) {
  for (const auto& part : event.artifact.parts) {
    const auto* file_part = std::get_if<a2a::FilePart>(&part);
    if (!file_part) continue;
    const FileFields file = file_fields(file_part->file);
    artifact_response["content_type"] = "file";
    artifact_response["mime_type"] = artifact_optional_text(file.mime_type);
    artifact_response["file_name"] = artifact_optional_text(file.name);
    extract_file_content(file_part->file, artifact_response);
    return artifact_response;
  }
  return std::nullopt;  // data parts only
}

void a2a_conversions::extract_file_content(const a2a::FileContent& file_info, json::object& artifact_response) {
  const FileFields file = file_fields(file_info);
  const std::string shown = optional_text_of(artifact_response, "file_name").value_or("None");
  if (file.bytes && !file.bytes->empty()) {
    artifact_response["file_data"] = *file.bytes;
    artifact_response["content"] =
        "File artifact: " + shown + " (" + std::to_string(file.bytes->size()) + " bytes base64 data)";
  } else if (file.uri && !file.uri->empty()) {
    artifact_response["file_uri"] = *file.uri;
    artifact_response["content"] = "File artifact: " + shown + " (URI: " + *file.uri + ")";
  } else {
    artifact_response["content"] = "File artifact: " + shown + " (no content available)";
  }
}

json::object a2a_conversions::create_base_artifact_response(const a2a::TaskArtifactUpdateEvent& event) {
  json::object record;
  record["artifact_id"] = event.artifact.artifact_id;
  record["artifact_name"] = artifact_optional_text(event.artifact.name);
  record["description"] = artifact_optional_text(event.artifact.description);
  return record;
}

// Whether an artifact update goes on as a chunk; the first update of an
// artifact is collected. A later update of the same artifact goes on when it
// brings new content: an appended piece always does, since it extends the
// text even when it repeats the piece before it ("0" after "0"); a
// replacement does when its text, file data or file address differs from the
// last one passed, and its entry (its data, address and description) then
// replaces the old version's, so the caller never keeps stale data. A plain
// repeat passes only as a last chunk.
bool a2a_conversions::process_artifact_collection(const json::object& artifact_dict, ArtifactTracker& artifact_tracker,
                                                bool is_final_response, bool appended) {
  const std::optional<std::string> name = optional_text_of(artifact_dict, "artifact_name");
  if (name == FINAL_RESPONSE_NAME) return true;
  const std::string hash = create_artifact_hash(artifact_dict);
  std::string content = carried_content(artifact_dict);
  if (artifact_tracker.seen_artifact_hashes.count(hash)) {
    std::string& last = artifact_tracker.last_content_by_hash[hash];
    if (appended) {
      last = std::move(content);
      return true;
    }
    if (content != last) {
      last = std::move(content);
      artifact_tracker.collected_artifacts[artifact_tracker.entry_index_by_hash.at(hash)] =
          create_artifact_info(artifact_dict, name).to_json();
      return true;
    }
    artifacts_logger().debug("Skipping duplicate artifact: " + name.value_or("None"));
    return is_final_response;
  }
  artifact_tracker.seen_artifact_hashes.insert(hash);
  artifact_tracker.last_content_by_hash[hash] = std::move(content);
  artifact_tracker.entry_index_by_hash[hash] = artifact_tracker.collected_artifacts.size();
  artifact_tracker.collected_artifacts.emplace_back(create_artifact_info(artifact_dict, name).to_json());
  return true;
}

std::string a2a_conversions::create_artifact_hash(const json::object& artifact_response) {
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
  return common::sha256_hex(text);
}

ArtifactInfo a2a_conversions::create_artifact_info(const json::object& artifact_dict,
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

a2a_conversions::ArtifactResponseContent a2a_conversions::determine_artifact_response_content(
    const json::object& artifact_dict, const ArtifactTracker& artifact_tracker, bool is_final_response) {
  std::string content = text_of(artifact_dict, "content");
  std::string task_state = is_final_answer(artifact_dict, is_final_response) ? "completed" : "working";
  // The "final_response" answer lists every artifact of the stream (when it
  // is the last chunk); any other artifact lists its own entry.
  const std::optional<std::string> name = optional_text_of(artifact_dict, "artifact_name");
  json::array artifacts;
  if (name != FINAL_RESPONSE_NAME) {
    artifacts = entry_named(artifact_tracker.collected_artifacts, name);
  } else if (is_final_response) {
    artifacts = artifact_tracker.collected_artifacts;
  }
  return {std::move(content), std::move(task_state), std::move(artifacts)};
}

json::object a2a_conversions::create_artifact_response(const a2a::TaskArtifactUpdateEvent& event, std::string content,
                                                     std::string task_state, json::array response_artifacts,
                                                     bool is_final_response) {
  json::object metadata = extract_artifact_metadata(event, content, is_final_response);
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

json::object a2a_conversions::extract_artifact_metadata(const a2a::TaskArtifactUpdateEvent& event,
                                                      std::string_view content, bool is_final_response) {
  json::object base = create_metadata({.content = std::string(content),
                                       .status = is_final_response ? Status::FINISHED : Status::RUNNING,
                                       .is_final = is_final_response});
  if (event.metadata)
    for (const auto& [key, value] : *event.metadata) base[key] = value;
  return base;
}

}  // namespace tarn_agents
