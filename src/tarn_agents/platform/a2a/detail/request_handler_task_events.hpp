#pragma once
// How the request handler records what an executor sends in the stored task:
// a status update replaces the status (the previous status message moves to
// the history) and merges its metadata into the task's; an artifact update
// adds or replaces the artifact of its id, or, with `append`, adds its parts
// to that artifact.

#include "tarn_agents/platform/a2a/events.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarn_agents::a2a {

// The task an update creates when it arrives before the task is stored:
// submitted, its history holding the message that started it.
Task new_task_for_update(std::string task_id, std::string context_id, std::optional<Message> first_message);

void apply_status_update(Task& task, const TaskStatusUpdateEvent& event);
// An append to an artifact the task does not have is ignored.
void apply_artifact_update(Task& task, const TaskArtifactUpdateEvent& event);

// A user message that continues the task: the status message moves to the
// history, then the message follows it.
void add_message_to_history(Task& task, Message message);

// The task with only the last `history_length` history messages when that is
// given and positive.
Task limit_history(Task task, std::optional<std::int64_t> history_length);

}  // namespace tarn_agents::a2a
