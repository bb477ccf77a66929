#pragma once
// Stand-ins for the tests that end an agent's run early (a closed stream, a
// cancelled task): a ReAct agent whose per-thread bookkeeping can be
// inspected, a tool that sleeps until cancelled and counts its live
// invocations, and a way to close a stream while that tool runs.

#include "tarn_agents/agent/react/langgraph_react_agent_fakes.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;

namespace tarn_agents::testing {

// A ReAct agent whose per-thread bookkeeping can be inspected.
class InspectableReactAgent : public LangGraphReactAgent {
 public:
  using LangGraphReactAgent::LangGraphReactAgent;

  bool bookkeeping_empty() const { return step_book().empty(); }
};

// A count shared between a test and the tasks it watches.
struct LiveCount {
  int value = 0;
};

// Counts one live task for as long as it exists.
struct LiveGuard {
  std::shared_ptr<LiveCount> live;
  explicit LiveGuard(std::shared_ptr<LiveCount> l) : live(std::move(l)) { ++live->value; }
  ~LiveGuard() { --live->value; }
};

// Sleeps until cancelled, then takes a moment to stop, as closing a
// connection would: whoever ends the tool must wait for it. `cleanups`, when
// given, counts the stops that ran to their end.
inline aio::awaitable<chat::ToolOutput> sleep_long(std::shared_ptr<LiveCount> live,
                                                   std::shared_ptr<LiveCount> cleanups = nullptr) {
  LiveGuard guard(live);
  std::exception_ptr failure;
  try {
    co_await aio::sleep(std::chrono::hours(1));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await aio::clear_cancellation();
  co_await aio::sleep(std::chrono::milliseconds(20));
  if (cleanups) ++cleanups->value;
  if (failure) std::rethrow_exception(failure);
  co_return "woke up";
}

// The tool "slow_tool": sleep_long on every call.
inline chat::ToolPtr sleeping_tool(std::shared_ptr<LiveCount> live, std::shared_ptr<LiveCount> cleanups = nullptr) {
  return make_tool("slow_tool", [live, cleanups](json::object, const chat::RunConfig&) {
    return sleep_long(live, cleanups);
  });
}

template <class Record>
struct Pull {
  bool done = false;
  std::optional<Record> item;
  std::exception_ptr error;
};

template <class Record>
aio::awaitable<void> pull_into(aio::AsyncGenerator<Record>* stream, std::shared_ptr<Pull<Record>> out) {
  try {
    out->item = co_await stream->next();
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

struct CloseReport {
  int live_before_close = -1;
  bool pull_cancelled = false;
  int live_after_close = -1;
  bool bookkeeping_empty_after_close = false;
};

// Pulls `stream` until a tool counted in `live` runs; that pull is cancelled
// and the stream closed. `seen` gets the records taken before.
template <class Record>
aio::awaitable<CloseReport> close_while_tool_runs(aio::AsyncGenerator<Record>& stream, const LiveCount& live,
                                                  boost::asio::cancellation_signal& cancel,
                                                  std::vector<Record>& seen) {
  namespace asio = boost::asio;
  CloseReport report;
  auto ex = co_await aio::current_executor();
  std::shared_ptr<Pull<Record>> pending;
  for (int round = 0; round < 100 && live.value == 0; ++round) {
    pending = std::make_shared<Pull<Record>>();
    asio::co_spawn(ex, pull_into(&stream, pending), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    // A bound on the wait, not a deadline: the run itself only needs the loop.
    for (int i = 0; i < 5000 && !pending->done && live.value == 0; ++i)
      co_await aio::sleep(std::chrono::milliseconds(1));
    if (!pending->done) break;
    if (pending->error) std::rethrow_exception(pending->error);
    if (!pending->item) break;  // the stream ended before the tool ran
    seen.push_back(std::move(*pending->item));
    pending.reset();
  }
  report.live_before_close = live.value;
  if (pending) {
    cancel.emit(asio::cancellation_type::terminal);
    for (int i = 0; i < 5 && !pending->done; ++i) co_await aio::yield_now();
    report.pull_cancelled = pending->done && aio::is_cancellation(pending->error);
  }
  co_await stream.aclose();
  report.live_after_close = live.value;
  co_return report;
}

// Lets what is still queued on the loop run.
inline aio::awaitable<void> let_the_loop_run() {
  for (int i = 0; i < 20; ++i) co_await aio::yield_now();
  co_await aio::sleep(std::chrono::milliseconds(5));
}

}  // namespace tarn_agents::testing
