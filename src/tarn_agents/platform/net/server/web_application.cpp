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

void WebApplication::add_middleware(std::string name, Middleware wrap) {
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
    std::lock_guard lock(process_mutex);
    for (const auto& entry : process_middleware) {
      if (!has_middleware(entry.first)) all.push_back(entry.second);
    }
  }
  for (const auto& route : routes) {
    Handler handler = route.handler;
    for (const auto& wrap : all) handler = wrap(route, std::move(handler));
    server.route(route.method, route.path, std::move(handler));
  }
  if (busy_answer) server.busy_answer(busy_answer);
}

}  // namespace tarn_agents::net
