#pragma once
// Routes served together, with the middleware that wraps each of them.
//
//   net::WebApplication app{{{"GET", "/health", health}}};
//   app.add_middleware([](const net::Route& route, net::Handler next) -> net::Handler { ... });
//   app.mount(server);
//
// A middleware sees every request of every route mounted after it was
// added; the one added last runs first. It may answer by itself, or call
// `next` and look at or change what comes back.
//
// A process-wide middleware (set_process_middleware) wraps the routes of
// every application mounted while it is set, outside the application's own:
// what watches all of a process's web applications (error monitoring) needs
// no hand-over of each one. One the application already has (the same
// function type) is not added twice.

#include "tarn_agents/platform/net/server.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::net {

struct Route {
  std::string method;
  std::string path;
  Handler handler;
};

// Wraps the handler of one route (the route tells which).
using Middleware = std::function<Handler(const Route& route, Handler next)>;

struct WebApplication {
  std::vector<Route> routes;
  std::vector<Middleware> middleware;
  // What a request refused under overload is answered with, in the
  // application's own error form (see Server::busy_answer); the server's
  // short text when not set.
  std::optional<ServerResponse> busy_answer;

  void add_middleware(Middleware wrap) { middleware.push_back(std::move(wrap)); }
  // Adds the routes, in order, each wrapped by the middleware, to a server
  // that has not started (the first route whose method and path match a
  // request answers it), and gives it the busy answer when there is one.
  void mount(Server& server) const;
};

// Sets (or with an empty one removes) the process-wide middleware of `name`.
void set_process_middleware(const std::string& name, Middleware wrap);

}  // namespace tarn_agents::net
