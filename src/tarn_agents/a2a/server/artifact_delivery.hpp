#pragma once
// ArtifactDelivery: how an executor sends artifacts to its client. Tool
// artifacts go at most once per task (a payload seen before for the task is
// skipped) and carry the payload's own metadata plus the task's "time"; the
// pieces of the answer text share one artifact id per task. Nothing here
// raises but a cancellation and an "artifacts" value that cannot be iterated:
// failures are logged and the payload skipped.

#include "tarn_agents/a2a/server/cumulative_time.hpp"
#include "tarn_agents/a2a/server/executor_tasks.hpp"
#include "tarn_agents/a2a/server/stream_record.hpp"

#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

class ArtifactDelivery {
 public:
  ArtifactDelivery(ExecutorTasks& tasks, const CumulativeTime& time) : tasks_(tasks), time_(time) {}

  // Sends each payload of the record's "artifacts" in turn.
  aio::awaitable<void> process_event_artifacts(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                               const std::string& task_id);
  // One payload. False to go on; true when building or enqueuing the update
  // failed. Without a task id nothing is deduplicated and no time is added.
  aio::awaitable<bool> handle_artifact_event(const boost::json::value& payload, const a2a::TaskUpdater& updater,
                                             std::optional<std::string> task_id = std::nullopt);
  // Whether the payload was seen before for the task (it is seen from now on).
  bool is_duplicate_artifact(const boost::json::object& payload, const std::string& task_id);
  std::optional<a2a::Artifact> create_a2a_artifact(const boost::json::object& payload) const;
  // A text part for a "text" key, a file part for "data", else a text part of
  // "content"; nothing (logged) when a field has the wrong type.
  std::optional<a2a::Part> create_artifact_part(const boost::json::object& payload) const;
  aio::awaitable<bool> send_artifact_to_client(a2a::Artifact artifact, const a2a::TaskUpdater& updater,
                                               std::optional<boost::json::object> metadata = std::nullopt);
  // One piece of the task's answer text; all pieces of a task share one
  // artifact id. Failures are logged, never raised.
  aio::awaitable<void> send_content_as_artifact(boost::json::value content,
                                                std::shared_ptr<a2a::EventQueue> event_queue, std::string task_id,
                                                std::string context_id, bool append = true, bool last_chunk = false,
                                                std::string artifact_name = "streaming_response",
                                                std::optional<boost::json::object> metadata = std::nullopt);

 private:
  // The text artifact update send_content_as_artifact sends.
  a2a::Event content_artifact_event(const boost::json::value& content, const std::string& task_id,
                                    const std::string& context_id, bool append, bool last_chunk,
                                    const std::string& artifact_name, std::optional<boost::json::object> metadata);

  ExecutorTasks& tasks_;
  const CumulativeTime& time_;
};

}  // namespace tarn_agents
