#include "tarn_agents/platform/net/web_application.hpp"

namespace tarn_agents::net {

void WebApplication::mount(Server& server) const {
  for (const auto& route : routes) {
    Handler handler = route.handler;
    for (const auto& wrap : middleware) handler = wrap(route, std::move(handler));
    server.route(route.method, route.path, std::move(handler));
  }
}

}  // namespace tarn_agents::net
