#include "tarn_agents/platform/a2a/detail/event_text.hpp"

#include "tarn_agents/platform/common/json_text_append.hpp"

#include <string_view>
#include <type_traits>

namespace tarn_agents::a2a {

namespace {

using common::append_json_string;
using common::append_json_text;

// The members of one object, in the order the values' to_json puts them.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  ~Members() { out_ += '}'; }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  // Starts the member `name` (a plain ASCII name): its value follows.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
  void flag(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void object(std::string_view name, const json::object& value) { append_json_text(key(name), value); }

  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void optional_flag(std::string_view name, const std::optional<bool>& value) {
    if (value) flag(name, *value);
  }
  void optional_object(std::string_view name, const std::optional<json::object>& value) {
    if (value) object(name, *value);
  }
  void optional_texts(std::string_view name, const std::optional<std::vector<std::string>>& values) {
    if (!values) return;
    std::string& out = key(name);
    out += '[';
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, (*values)[i]);
    }
    out += ']';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class Item, class Write>
void write_array(std::string& out, const std::vector<Item>& items, Write write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void write_file(std::string& out, const FileContent& file) {
  Members m(out);
  std::visit(
      [&](const auto& f) {
        if constexpr (std::is_same_v<std::decay_t<decltype(f)>, FileWithBytes>) {
          m.text("bytes", f.bytes);
        } else {
          m.text("uri", f.uri);
        }
        m.optional_text("mimeType", f.mime_type);
        m.optional_text("name", f.name);
      },
      file);
}

void write_part(std::string& out, const Part& part) {
  Members m(out);
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, TextPart>) {
          m.text("kind", "text");
          m.text("text", p.text);
        } else if constexpr (std::is_same_v<P, FilePart>) {
          m.text("kind", "file");
          write_file(m.key("file"), p.file);
        } else {
          m.text("kind", "data");
          m.object("data", p.data);
        }
        m.optional_object("metadata", p.metadata);
      },
      part);
}

void write_message(std::string& out, const Message& message) {
  Members m(out);
  m.text("kind", "message");
  m.text("role", to_string(message.role));
  write_array(m.key("parts"), message.parts, write_part);
  m.text("messageId", message.message_id);
  m.optional_text("taskId", message.task_id);
  m.optional_text("contextId", message.context_id);
  m.optional_texts("referenceTaskIds", message.reference_task_ids);
  m.optional_texts("extensions", message.extensions);
  m.optional_object("metadata", message.metadata);
}

void write_status(std::string& out, const TaskStatus& status) {
  Members m(out);
  m.text("state", to_string(status.state));
  if (status.message) write_message(m.key("message"), *status.message);
  m.optional_text("timestamp", status.timestamp);
}

void write_artifact(std::string& out, const Artifact& artifact) {
  Members m(out);
  m.text("artifactId", artifact.artifact_id);
  m.optional_text("name", artifact.name);
  m.optional_text("description", artifact.description);
  write_array(m.key("parts"), artifact.parts, write_part);
  m.optional_texts("extensions", artifact.extensions);
  m.optional_object("metadata", artifact.metadata);
}

void write(std::string& out, const Task& task) {
  Members m(out);
  m.text("kind", "task");
  m.text("id", task.id);
  m.text("contextId", task.context_id);
  write_status(m.key("status"), task.status);
  if (task.history) write_array(m.key("history"), *task.history, write_message);
  if (task.artifacts) write_array(m.key("artifacts"), *task.artifacts, write_artifact);
  m.optional_object("metadata", task.metadata);
}

void write(std::string& out, const Message& message) { write_message(out, message); }

void write(std::string& out, const TaskStatusUpdateEvent& event) {
  Members m(out);
  m.text("kind", "status-update");
  m.text("taskId", event.task_id);
  m.text("contextId", event.context_id);
  write_status(m.key("status"), event.status);
  m.flag("final", event.final);
  m.optional_object("metadata", event.metadata);
}

void write(std::string& out, const TaskArtifactUpdateEvent& event) {
  Members m(out);
  m.text("kind", "artifact-update");
  m.text("taskId", event.task_id);
  m.text("contextId", event.context_id);
  write_artifact(m.key("artifact"), event.artifact);
  m.optional_flag("append", event.append);
  m.optional_flag("lastChunk", event.last_chunk);
  m.optional_object("metadata", event.metadata);
}

}  // namespace

void append_event_text(std::string& out, const Event& event) {
  std::visit([&](const auto& e) { write(out, e); }, event);
}

void append_event_text(std::string& out, const Task& task) { write(out, task); }

}  // namespace tarn_agents::a2a
