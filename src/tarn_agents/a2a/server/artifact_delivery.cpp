#include "tarn_agents/a2a/server/artifact_delivery.hpp"

#include "tarn_agents/a2a/server/detail/artifact_hash.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/a2a/server/detail/executor_log.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

// The text under `key`, else `fallback`; a ValidationError naming the field
// when the value is not a text.
std::string text_or(const json::object& payload, std::string_view key, std::string fallback, std::string_view field) {
  const json::value* value = payload.if_contains(key);
  if (!value) return fallback;
  if (!value->is_string()) throw common::ValidationError(std::string(field), "Input should be a valid string");
  return std::string(value->get_string());
}

std::optional<std::string> optional_text(const json::object& payload, std::string_view key, std::string fallback,
                                         std::string_view field) {
  const json::value* value = payload.if_contains(key);
  if (value && value->is_null()) return std::nullopt;
  return text_or(payload, key, std::move(fallback), field);
}

std::optional<json::object> part_metadata(const json::object& payload) {
  const json::value* value = payload.if_contains("metadata");
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_object()) throw common::ValidationError("metadata", "Input should be a valid dictionary");
  return value->get_object();
}

std::string name_for_log(const json::object& payload) {
  const json::value* name = payload.if_contains("name");
  return name ? common::py_str(*name) : "unnamed";
}

std::string artifact_name_of(const a2a::Artifact& artifact) { return artifact.name.value_or("None"); }

// The items of an event's "artifacts" value as iterating it gives them: a
// list's items, a map's keys, a text's characters. Items that are not
// payloads are refused one by one by the per-payload guard; only a value that
// cannot be iterated at all (a number, a boolean) is an error here.
json::array artifact_items(const json::value& artifacts) {
  if (const auto* list = artifacts.if_array()) return *list;
  json::array items;
  if (const auto* map = artifacts.if_object()) {
    for (const auto& entry : *map) items.emplace_back(entry.key());
    return items;
  }
  if (const auto* text = artifacts.if_string()) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t size = common::utf8_decode(rest).size;
      items.emplace_back(rest.substr(0, size));
      rest.remove_prefix(size);
    }
    return items;
  }
  throw common::TypeError("artifacts must be a list, a map or a text, got " + common::py_type_name(artifacts));
}

}  // namespace

aio::awaitable<void> ArtifactDelivery::process_event_artifacts(const A2AStreamRecord& chunk,
                                                               const a2a::TaskUpdater& updater,
                                                               const std::string& task_id) {
  json::value artifacts = record_get(chunk, "artifacts");
  if (!common::is_truthy(artifacts)) co_return;
  for (const auto& payload : artifact_items(artifacts)) co_await handle_artifact_event(payload, updater, task_id);
}

aio::awaitable<bool> ArtifactDelivery::handle_artifact_event(const json::value& payload,
                                                             const a2a::TaskUpdater& updater,
                                                             std::optional<std::string> task_id) {
  std::optional<a2a::Artifact> artifact;
  json::object metadata;
  try {
    const json::object* map = payload.if_object();
    if (!map) throw common::AttributeError("artifact payload must be a map, got " + common::py_type_name(payload));
    const json::value* data = map->if_contains("data");
    if (!data || !common::is_truthy(*data)) {
      executor_logger().warning("Artifact payload missing 'data' field");
      co_return false;
    }
    const bool has_task = task_id && !task_id->empty();
    if (has_task && is_duplicate_artifact(*map, *task_id)) co_return false;
    artifact = create_a2a_artifact(*map);
    if (!artifact) co_return false;
    if (const json::value* own = map->if_contains("metadata"); own && own->is_object()) metadata = own->get_object();
    if (has_task) {
      try {
        time_.apply(*task_id, &metadata);
      } catch (const std::exception& e) {
        executor_logger().warning("Failed to apply cumulative time to artifact metadata for task " + *task_id + ": " +
                         e.what());
      }
    }
  } catch (...) {
    aio::rethrow_if_cancelled();
    executor_logger().error("Failed to process artifact payload: " + common::exception_message(std::current_exception()), {.exc_info = true});
    co_return false;
  }
  co_return co_await send_artifact_to_client(std::move(*artifact), updater, std::move(metadata));
}

bool ArtifactDelivery::is_duplicate_artifact(const json::object& payload, const std::string& task_id) {
  const std::string hash = artifact_payload_hash(payload);
  const std::string shown = name_for_log(payload) + " (hash: " + hash.substr(0, 8) + "...)";
  const bool duplicate = !tasks_.see_artifact(task_id, hash);
  if (duplicate) {
    executor_logger().warning("Skipping duplicate artifact: " + shown);
  } else {
    executor_logger().info("Processing new artifact: " + shown);
  }
  return duplicate;
}

std::optional<a2a::Part> ArtifactDelivery::create_artifact_part(const json::object& payload) const {
  try {
    // Text parts carry real text only. An artifact's "data" is base64 file
    // content whatever its MIME type (a CSV table is "text/csv"), so it travels
    // as a file part that clients decode, never as base64 inside a text part.
    // A "text" key decides before the MIME type is looked at.
    if (payload.contains("text")) {
      std::string text = text_or(payload, "text", "", "text");
      return a2a::Part(a2a::TextPart{std::move(text), part_metadata(payload)});
    }
    const json::value* mime = payload.if_contains("mime_type");
    if (mime && !mime->is_string())
      throw common::AttributeError("artifact 'mime_type' must be a text, got " + common::py_type_name(*mime));
    if (const json::value* data = payload.if_contains("data")) {
      if (!data->is_string()) throw common::ValidationError("file.bytes", "Input should be a valid string");
      a2a::FileWithBytes file;
      file.bytes = std::string(data->get_string());
      file.name = optional_text(payload, "name", "artifact", "file.name");
      file.mime_type = optional_text(payload, "mime_type", "application/octet-stream", "file.mimeType");
      return a2a::Part(a2a::FilePart{std::move(file), part_metadata(payload)});
    }
    const json::value* content = payload.if_contains("content");
    return a2a::Part(a2a::TextPart{content ? common::py_str(*content) : std::string(), part_metadata(payload)});
  } catch (const std::exception& e) {
    executor_logger().error(std::string("Failed to create artifact part: ") + e.what());
    return std::nullopt;
  }
}

std::optional<a2a::Artifact> ArtifactDelivery::create_a2a_artifact(const json::object& payload) const {
  try {
    auto part = create_artifact_part(payload);
    if (!part) return std::nullopt;
    std::vector<a2a::Part> parts;
    parts.push_back(std::move(*part));
    a2a::Artifact artifact = a2a::new_artifact(std::move(parts), std::string());
    artifact.name = optional_text(payload, "name", "Generated Artifact", "name");
    artifact.description = optional_text(payload, "description", "", "description");
    return artifact;
  } catch (const std::exception& e) {
    executor_logger().error(std::string("Failed to create artifact: ") + e.what());
    return std::nullopt;
  }
}

aio::awaitable<bool> ArtifactDelivery::send_artifact_to_client(a2a::Artifact artifact,
                                                               const a2a::TaskUpdater& updater,
                                                               std::optional<json::object> metadata) {
  try {
    const std::string name = artifact_name_of(artifact);
    a2a::TaskArtifactUpdateEvent event;
    event.task_id = updater.task_id();
    event.context_id = updater.context_id();
    event.artifact = std::move(artifact);
    event.metadata = std::move(metadata);
    co_await updater.event_queue()->enqueue_event(std::move(event));
    executor_logger().info("Successfully sent artifact '" + name + "' to client");
    co_return false;
  } catch (...) {
    aio::rethrow_if_cancelled();
    executor_logger().error("Failed to send artifact to client: " + common::exception_message(std::current_exception()));
  }
  co_return true;
}

a2a::Event ArtifactDelivery::content_artifact_event(const json::value& content, const std::string& task_id,
                                                   const std::string& context_id, bool append, bool last_chunk,
                                                   const std::string& artifact_name,
                                                   std::optional<json::object> metadata) {
  if (!content.is_string()) throw common::ValidationError("text", "Input should be a valid string");
  a2a::Artifact artifact =
      a2a::new_text_artifact(artifact_name, "Streaming response from the agent.", std::string(content.get_string()));
  artifact.artifact_id = tasks_.streaming_artifact_id(task_id, artifact.artifact_id);
  a2a::TaskArtifactUpdateEvent event;
  event.task_id = task_id;
  event.context_id = context_id;
  event.artifact = std::move(artifact);
  event.append = append;
  event.last_chunk = last_chunk;
  event.metadata = std::move(metadata);
  return event;
}

// The event is made by a plain function and handed to the queue's
// coroutine before it is awaited: this frame stays within the thread's
// recycled coroutine frames.
aio::awaitable<void> ArtifactDelivery::send_content_as_artifact(json::value content,
                                                                std::shared_ptr<a2a::EventQueue> event_queue,
                                                                std::string task_id, std::string context_id,
                                                                bool append, bool last_chunk,
                                                                std::string artifact_name,
                                                                std::optional<json::object> metadata) {
  try {
    aio::awaitable<void> enqueue = event_queue->enqueue_event(
        content_artifact_event(content, task_id, context_id, append, last_chunk, artifact_name, std::move(metadata)));
    co_await std::move(enqueue);
    if (executor_logger().is_enabled_for(logkit::DEBUG))  // the text is made only for a logger that shows it
      executor_logger().debug("Sent content as artifact: " + artifact_name + " (append=" + (append ? "True" : "False") +
                              ", lastChunk=" + (last_chunk ? "True" : "False") + ")");
  } catch (...) {
    aio::rethrow_if_cancelled();
    executor_logger().error("Failed to send content as artifact: " + common::exception_message(std::current_exception()), {.exc_info = true});
  }
}

}  // namespace tarn_agents
