#pragma once
// What a delegation needs to know of a sub-agent's engine: whether it offers
// the A2A event stream (and opening it), and the key under which it reads its
// conversation thread id. An engine offers both through
// BaseAgent::streaming_sub_agent().

#include "tarn_agents/types/run_args.hpp"
#include "tarn_agents/types/a2a_stream_record.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

class BaseAgent;

// Whether `agent` offers `arun_a2a_stream`.
bool has_a2a_stream(const BaseAgent& agent);

// The agent's `thread_id_key`, or none for an agent that has none.
std::optional<std::string> thread_id_key_of(const BaseAgent& agent);

// The agent's A2A stream for `query`; the stream runs in `context` (the
// caller's execution context). TypeError for an agent without one.
aio::AsyncGenerator<A2AStreamRecord> open_a2a_stream(BaseAgent& agent, std::string query, RunArgs args,
                                                     std::shared_ptr<aio::Context> context);

// The sub-agent's keyword arguments for one delegation: empty for an agent
// without a thread key, else {"configurable": {<agent's thread key, as it
// is>: <thread id>}} with the parent's thread id, read under "thread_id" of
// the configuration's "configurable" map (whatever key the parent agent keeps
// it under), or "delegation_to_<name>_<8 hex digits>" when it carries none.
boost::json::object sub_agent_configurable_kwargs(const BaseAgent& agent, const chat::RunConfig* config = nullptr);

}  // namespace tarn_agents
