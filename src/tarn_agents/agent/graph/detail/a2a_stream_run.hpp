#pragma once
// One A2A stream of a graph agent, from its first record to its clean-up.
// In order: the query with its memory prefix, the graph input and
// configuration, the hold on the conversation thread; then the opening
// status event, the graph streamed in its "values" and "custom" modes (a
// status update before every item that holds a final response), saving the
// exchange to memory once, the closing pair when no final response came, or
// a failure record. The thread's bookkeeping is released by the destructor,
// exactly once however the stream ends (also when the consumer abandons it).

#include "tarn_agents/agent/graph/detail/stream_items.hpp"
#include "tarn_agents/agent/graph/detail/thread_scope.hpp"

#include "tarn_agents/types/a2a_stream_record.hpp"
#include "tarn_agents/types/run_args.hpp"

#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

class BaseLangGraphAgent;

class A2AStreamRun {
 public:
  using Deliver = aio::Yield<A2AStreamRecord>;

  // The whole stream of `arun_a2a_stream`: the MCP servers' tools fetched
  // first (their failures end the stream with an "MCP Error" record), then
  // the run.
  static aio::awaitable<void> stream(BaseLangGraphAgent& agent, std::string query, RunArgs args,
                                     std::shared_ptr<aio::Context> context, Deliver deliver);

  A2AStreamRun(BaseLangGraphAgent& agent, std::string query, std::optional<std::string> memory_user_id);
  A2AStreamRun(const A2AStreamRun&) = delete;
  A2AStreamRun& operator=(const A2AStreamRun&) = delete;

 private:
  // The stream of an agent with MCP servers: their tools fetched first.
  static aio::awaitable<void> stream_with_mcp_tools(BaseLangGraphAgent& agent, std::string& query, RunArgs& args,
                                                    std::shared_ptr<aio::Context>& context, Deliver& deliver);
  // The stream after the MCP tools: a failure ends it with a failure record;
  // a close by the consumer or a cancellation is handed back, after the
  // clean-up, for the caller to pass on (handed back rather than rethrown at
  // every level: a close is the usual end of a stream, and each rethrow
  // unwinds on the server's thread). It and stream_with_mcp_tools are
  // awaited where they are called: they take their inputs by reference.
  static aio::awaitable<std::exception_ptr> run(BaseLangGraphAgent& agent, std::string& query, RunArgs& args,
                                                std::shared_ptr<aio::Context>& context, Deliver& deliver);

  // Failures here reach the consumer as exceptions.
  aio::awaitable<void> start(const RunArgs& args, std::shared_ptr<aio::Context> context);
  // Relays the graph's stream; how it ended early (a close, a cancellation,
  // a failure) is handed back once the graph's run has ended, or null.
  aio::awaitable<std::exception_ptr> relay_graph(Deliver& deliver);
  // The opening status event; the failure record.
  aio::awaitable<void> deliver_opening_status(Deliver& deliver);
  aio::awaitable<void> deliver_failure(std::exception_ptr failure, Deliver& deliver);
  aio::awaitable<void> save_final_response_early(const A2AStreamRecord& record);
  aio::awaitable<void> save_after_stream();
  aio::awaitable<void> finish_without_final_response(Deliver& deliver);
  A2AEvent completion_event();
  boost::json::object failure_record(const std::exception_ptr& error) const;
  aio::Context& context() const { return *config_.context; }

  BaseLangGraphAgent& agent_;
  const std::string query_;  // as passed to the stream; the user's text of both memory saves
  const std::optional<std::string> memory_user_id_;
  graph::State graph_input_;
  chat::RunConfig config_;  // the graph configuration; its context is the stream's execution context
  std::optional<ThreadScope> thread_;
  StreamItems items_;

  bool final_event_yielded_ = false;
  graph::State final_state_;
  std::optional<std::string> last_final_content_;
  bool saved_memory_ = false;
};

}  // namespace tarn_agents
