#include "tarn_agents/platform/net/server/detail/server_core.hpp"

#include "tarn_agents/platform/aio/free_memory.hpp"
#include "tarn_agents/platform/aio/process_end.hpp"
#include "tarn_agents/platform/aio/worker_thread.hpp"
#include "tarn_agents/platform/net/server/detail/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <system_error>

namespace tarn_agents::net::detail {

namespace {

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return std::string_view(path).starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == path;
}

bool is_absolute_pattern(const std::string& pattern) { return absolute_scheme_length(pattern) != 0; }

// A route's pattern matches the request's path, or, written in absolute form
// (a server that is also a proxy), its target as sent without the query.
bool route_matches(const std::string& pattern, const ServerRequest& request) {
  if (!is_absolute_pattern(pattern)) return path_matches(pattern, request.path);
  return path_matches(pattern, request.target.substr(0, request.target.find('?')));
}

// A route of `route_method` serves `method`: the same method, any method for
// "*", and HEAD by the GET route (its answer without the body).
bool method_matches(const std::string& route_method, const std::string& method) {
  return route_method == "*" || route_method == method || (method == "HEAD" && route_method == "GET");
}

// A flood of connections (heads, slow bodies) has ended once this many more
// were open than are now, and at least twice as many. Each held a few
// kilobytes (its session, buffer, parser and coroutine frames), which glibc
// keeps in its arenas once they are freed.
constexpr std::size_t CONNECTION_FLOOD = 1000;

}  // namespace

std::size_t absolute_scheme_length(std::string_view target) noexcept {
  for (std::string_view scheme : {"http://", "https://"})
    if (target.size() >= scheme.size() && iequals(target.substr(0, scheme.size()), scheme)) return scheme.size();
  return 0;
}

std::optional<std::pair<std::string, std::string>> split_absolute_form(std::string_view target) {
  const std::size_t scheme_end = absolute_scheme_length(target);
  if (scheme_end == 0) return std::nullopt;
  const std::string_view rest = target.substr(scheme_end);
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string origin(rest.substr(authority_end));
  if (origin.empty() || origin.front() != '/') origin.insert(0, 1, '/');
  return std::make_pair(std::string(rest.substr(0, authority_end)), std::move(origin));
}

void ServerCore::hand_off() {
  std::lock_guard lock(mutex);
  ++handoffs;
}

bool ServerCore::add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  --handoffs;
  if (stopping || !session) {
    changed.notify_all();
    return false;
  }
  sessions.emplace(session.get(), session);
  sessions_peak = std::max(sessions_peak, sessions.size());
  return true;
}

void ServerCore::wake_accepting() {
  if (accept_wake) accept_wake->cancel();
  for (auto* wait : place_waits) wait->cancel();
}

void ServerCore::accepting_ended() {
  {
    std::lock_guard lock(mutex);
    accepting = false;
  }
  changed.notify_all();
}

void ServerCore::remove(Session* session) {
  bool flood_ended = false;
  {
    std::lock_guard lock(mutex);
    sessions.erase(session);
    const std::size_t live = sessions.size();
    if (sessions_peak - live >= CONNECTION_FLOOD && sessions_peak >= 2 * live) {
      sessions_peak = live;
      flood_ended = true;
    }
    changed.notify_all();
  }
  if (flood_ended) large_work_over();
}

void ServerCore::for_each_session(void (Session::*action)()) {
  // The sessions are collected under the lock and used outside it: dropping
  // the last reference to one unregisters it, which takes the lock.
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mutex);
    for (auto& [raw, weak] : sessions)
      if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  for (auto& session : live)
    boost::asio::post(session->executor(), [session, action] { (session.get()->*action)(); });
}

void ServerCore::large_work_over() {
  // The trim also gives back the tops of the loops' own arenas, where a
  // large request's blocks were (see aio/free_memory.hpp).
  aio::return_free_memory_soon(std::chrono::milliseconds(500));
}

const Handler* ServerCore::find_handler(const ServerRequest& request, std::string& allowed) const {
  // Routes in absolute form take an absolute-form request before the routes
  // of its path do.
  std::vector<const Route*> candidates;
  for (const auto& route : routes)
    if (is_absolute_pattern(route.path) && route_matches(route.path, request)) candidates.push_back(&route);
  for (const auto& route : routes)
    if (!is_absolute_pattern(route.path) && route_matches(route.path, request)) candidates.push_back(&route);
  for (const Route* route : candidates) {
    if (method_matches(route->method, request.method)) return &route->handler;
    if (!allowed.empty()) allowed += ", ";
    allowed += route->method;
    if (route->method == "GET") allowed += ", HEAD";
  }
  return nullptr;
}

bool ServerCore::on_own_thread() const noexcept {
  return std::any_of(thread_marks.begin(), thread_marks.end(),
                     [](const auto& thread) { return aio::waits_for_this_thread(*thread); });
}

namespace {

constexpr std::chrono::milliseconds CANCELLED_WAIT{2000};
constexpr std::chrono::milliseconds EXIT_CANCELLED_WAIT{250};

// The rest of a stop, on the stopper thread: the connections get `grace` to
// end, then their handlers are cancelled and they are closed; then the loops
// stop and their threads are joined.
void end_stop(ServerCore& core, std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(core.mutex);
    if (!core.changed.wait_for(lock, grace, [&] { return core.quiet(); })) {
      lock.unlock();
      core.for_each_session(&Session::force_stop);
      lock.lock();
      // A handler that ignores its cancellation (one that awaits blocking
      // work) is not waited for long, and hardly at all once the process
      // is ending.
      core.changed.wait_for(lock, aio::process_ending() ? EXIT_CANCELLED_WAIT : CANCELLED_WAIT,
                            [&] { return core.quiet(); });
    }
  }
  for (auto& loop : core.loops) loop->stop();
  for (auto& thread : core.threads) thread.join();
  // A loop blocked past the wait never closed the listener; no thread runs
  // it now. Closed, it resets the connections still queued on it.
  boost::system::error_code ignored;
  core.acceptor->close(ignored);
  {
    std::lock_guard lock(core.mutex);
    core.stopped = true;
  }
  core.changed.notify_all();
}

// Tries the stopper again on the listener's loop every 100 ms, and lets it
// go once made: it then owns the core, which the waiting attempt owns
// meanwhile. Whoever waits outside waits for `stopped`.
void retry_stopper(const std::shared_ptr<ServerCore>& core, std::chrono::milliseconds grace) {
  auto timer = std::make_shared<boost::asio::steady_timer>(*core->loops.front(), std::chrono::milliseconds(100));
  timer->async_wait([core, grace, timer](const boost::system::error_code&) {
    std::lock_guard lock(core->mutex);
    try {
      std::thread([core, grace] { end_stop(*core, grace); }).detach();
    } catch (const std::system_error&) {
      retry_stopper(core, grace);
    }
  });
}

// Makes the stopper (the caller holds `mutex`). A thread may not be made
// (std::system_error: out of threads), and a stop asked for in ~Server must
// not throw: outside the server, the stop() that asked ends the stop itself
// (unstarted_stop), as it would wait for the stopper anyway; on one of the
// server's own threads, which cannot wait for itself, the stopper is tried
// again on a loop until it can be made.
void start_stopper(const std::shared_ptr<ServerCore>& core, std::chrono::milliseconds grace) {
  try {
    core->stopper = std::thread([core, grace] { end_stop(*core, grace); });
  } catch (const std::system_error&) {
    if (core->on_own_thread())
      retry_stopper(core, grace);
    else
      core->unstarted_stop = grace;
  }
}

}  // namespace

bool ServerCore::end_unstarted_stop(std::unique_lock<std::mutex>& lock) {
  const std::optional<std::chrono::milliseconds> grace = std::exchange(unstarted_stop, std::nullopt);
  if (!grace) return false;
  lock.unlock();
  end_stop(*this, *grace);
  return true;
}

bool ServerCore::request_stop(const std::shared_ptr<ServerCore>& core, std::chrono::milliseconds grace) {
  {
    // The stopper is made in the same step as the stop is asked for, so
    // that whoever finds the stop asked for finds its stopper too.
    std::lock_guard lock(core->mutex);
    if (!core->started || core->stopping) return false;
    core->stopping = true;
    start_stopper(core, grace);
  }
  boost::asio::post(core->acceptor->get_executor(), [&core = *core] {
    boost::system::error_code ignored;
    core.acceptor->close(ignored);
    if (core.accept_pause) core.accept_pause->cancel();  // a pause after a failed accept ends too
    core.wake_accepting();                               // and the waits for a place
    if (core.accept_log) core.accept_log->close();       // what it counted is said now
  });
  core->for_each_session(&Session::begin_stop);
  return true;
}

ServerResponse busy_answer_of(const ServerCore& core, std::string_view reason) {
  ServerResponse answer = core.busy_answer ? core.busy_answer(reason)
                                           : ServerResponse::text("Service Unavailable: " + std::string(reason), 503);
  answer.status = 503;
  answer.headers.set("Retry-After", std::to_string(core.options.busy_retry_after.count()));
  return answer;
}

}  // namespace tarn_agents::net::detail
