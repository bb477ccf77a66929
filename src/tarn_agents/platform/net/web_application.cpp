#include "tarn_agents/platform/net/web_application.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tarn_agents::net {

namespace {

std::mutex process_mutex;
std::vector<std::pair<std::string, Middleware>> process_middleware;

}  // namespace

void set_process_middleware(const std::string& name, Middleware wrap) {
  std::lock_guard lock(process_mutex);
  auto it = std::find_if(process_middleware.begin(), process_middleware.end(),
                         [&](const auto& entry) { return entry.first == name; });
  if (it != process_middleware.end()) process_middleware.erase(it);
  if (wrap) process_middleware.emplace_back(name, std::move(wrap));
}

void WebApplication::mount(Server& server) const {
  std::vector<Middleware> all = middleware;
  {
    std::lock_guard lock(process_mutex);
    for (const auto& entry : process_middleware) {
      const Middleware& wrap = entry.second;  // clang 14 cannot capture a structured binding
      const bool present = std::any_of(middleware.begin(), middleware.end(),
                                       [&](const Middleware& own) { return own.target_type() == wrap.target_type(); });
      if (!present) all.push_back(wrap);
    }
  }
  for (const auto& route : routes) {
    Handler handler = route.handler;
    for (const auto& wrap : all) handler = wrap(route, std::move(handler));
    server.route(route.method, route.path, std::move(handler));
  }
  if (busy_answer) server.busy_answer(*busy_answer);
}

}  // namespace tarn_agents::net
