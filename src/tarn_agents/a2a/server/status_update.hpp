#pragma once
// How an executor sends a task status update: the metadata travels on the
// update event, never inside the status message, and carries the task's
// cumulative "time".

#include "tarn_agents/a2a/server/cumulative_time.hpp"

#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/a2a/message.hpp"
#include "tarn_agents/platform/a2a/task.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

struct StatusUpdateParams {
  std::optional<boost::json::object> metadata{};
  bool final = false;
  std::optional<std::string> task_id{};
  std::optional<std::string> context_id{};
};

// Puts one status update on the updater's queue; its ids are the params'
// own, else the message's. ValueError "task_id and context_id must be
// provided or available in the message" when neither gives both. A failure
// to apply the time is logged and the update still goes.
aio::awaitable<void> send_status_update(const a2a::TaskUpdater& updater, a2a::TaskState state, a2a::Message message,
                                        StatusUpdateParams params, const CumulativeTime& time);

}  // namespace tarn_agents
