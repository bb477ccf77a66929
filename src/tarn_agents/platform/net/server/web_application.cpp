/*
 * Wraps an application's route handlers in middleware and registers them on a server. The
 * application's own middleware is joined by a process-wide list, kept under a mutex, from which
 * names the application already has are skipped. Wrapping happens once, at mount, so later changes
 * to either list do not reach routes already mounted.
 */
#include "tarn_agents/platform/net/web_application.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tarn_agents::net {

namespace {

// Never destroyed: applications may be mounted, and the middleware changed
// (telemetry's exit hook does), while the process exits.
struct ProcessMiddleware {
  std::mutex mutex;
  std::vector<std::pair<std::string, Middleware>> named;
};

ProcessMiddleware& process_middleware() {
  static common::NoDestructor<ProcessMiddleware> middleware;
  return *middleware;
}

}  // namespace

void set_process_middleware(const std::string& name, Middleware wrap) {
  auto& process = process_middleware();
  std::lock_guard lock(process.mutex);
  auto it = std::find_if(process.named.begin(), process.named.end(),
                         [&](const auto& entry) { return entry.first == name; });
  // A replaced entry moves to the end, becoming the outermost wrapper; an empty wrap just removes
  // it.
  if (it != process.named.end()) process.named.erase(it);
  if (wrap) process.named.emplace_back(name, std::move(wrap));
}

void WebApplication::add_middleware(std::string name, Middleware wrap) {
  // The first of a name wins; a later one is silently dropped.
  if (has_middleware(name)) return;
  middleware.push_back({std::move(name), std::move(wrap)});
}

bool WebApplication::has_middleware(std::string_view name) const {
  if (name.empty()) return false;  // unnamed middleware are never the same one
  return std::any_of(middleware.begin(), middleware.end(),
                     [name](const NamedMiddleware& own) { return own.name == name; });
}

void WebApplication::mount(Server& server) const {
  std::vector<Middleware> all;
  for (const auto& own : middleware) all.push_back(own.wrap);
  {
    auto& process = process_middleware();
    // Held only while copying, so a wrap called below may itself use set_process_middleware
    // without deadlock.
    std::lock_guard lock(process.mutex);
    for (const auto& entry : process.named) {
      if (!has_middleware(entry.first)) all.push_back(entry.second);
    }
  }
  for (const auto& route : routes) {
    Handler handler = route.handler;
    // The last wrap ends outermost: own A, B and process-wide P give P(B(A(handler))).
    for (const auto& wrap : all) handler = wrap(route, std::move(handler));
    server.route(route.method, route.path, std::move(handler));
  }
  if (busy_answer) server.busy_answer(busy_answer);
}

}  // namespace tarn_agents::net
