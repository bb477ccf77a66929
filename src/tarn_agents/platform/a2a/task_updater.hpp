#pragma once
// TaskUpdater: a helper for agent executors that puts status and artifact
// updates of one task on the request's event queue, stamped with the time.
// Terminal states (completed, failed, canceled) are sent as final updates.

#include "tarn_agents/platform/a2a/event_queue.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::a2a {

// The current UTC time as the protocol's timestamps carry it:
// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00", the fraction left out when it is zero.
std::string status_timestamp_now();

class TaskUpdater {
 public:
  TaskUpdater(std::shared_ptr<EventQueue> event_queue, std::string task_id, std::string context_id);

  const std::shared_ptr<EventQueue>& event_queue() const noexcept { return event_queue_; }
  const std::string& task_id() const noexcept { return task_id_; }
  const std::string& context_id() const noexcept { return context_id_; }

  // One status update; the timestamp is now unless given.
  aio::awaitable<void> update_status(TaskState state, std::optional<Message> message = std::nullopt,
                                     bool final = false, std::optional<std::string> timestamp = std::nullopt,
                                     std::optional<json::object> metadata = std::nullopt);

  aio::awaitable<void> submit(std::optional<Message> message = std::nullopt);
  aio::awaitable<void> start_work(std::optional<Message> message = std::nullopt);
  aio::awaitable<void> complete(std::optional<Message> message = std::nullopt);
  aio::awaitable<void> failed(std::optional<Message> message = std::nullopt);
  aio::awaitable<void> cancel(std::optional<Message> message = std::nullopt);

  // One artifact update; a new artifact id unless given.
  aio::awaitable<void> add_artifact(std::vector<Part> parts, std::optional<std::string> artifact_id = std::nullopt,
                                    std::optional<std::string> name = std::nullopt,
                                    std::optional<json::object> metadata = std::nullopt,
                                    std::optional<bool> append = std::nullopt,
                                    std::optional<bool> last_chunk = std::nullopt);

 private:
  std::shared_ptr<EventQueue> event_queue_;
  std::string task_id_;
  std::string context_id_;
};

}  // namespace tarn_agents::a2a
