#pragma once
// The opening checks of an A2A request: the query is the message's text
// parts joined by "\n"; a message without parts or without text is refused
// with a failed update ("No message content provided.", "Extracted query is
// empty.").

#include "tarn_agents/platform/a2a/event_queue.hpp"
#include "tarn_agents/platform/a2a/request_context.hpp"
#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents {

// What the opening checks give a request they accept.
struct InitialExecuteChecks {
  a2a::TaskUpdater updater;
  std::string query;
  boost::json::object metadata;
};

// A copy of the send parameters' metadata (not the message's).
boost::json::object request_metadata(const a2a::RequestContext& context);

// The run arguments that make the A2A task the agent's conversation thread:
// {"configurable": {thread_key: task_id}}.
boost::json::object task_configurable_kwargs(std::string_view thread_key, const std::string& task_id);

// Nothing when the request was refused (reported failed); else the updater,
// the query and the request metadata, with the task submitted (when new) and
// started.
aio::awaitable<std::optional<InitialExecuteChecks>> check_request(const a2a::RequestContext& context,
                                                                  std::shared_ptr<a2a::EventQueue> event_queue);

}  // namespace tarn_agents
