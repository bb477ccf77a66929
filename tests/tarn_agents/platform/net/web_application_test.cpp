// Which middleware wrap an application's routes when it is mounted: its own,
// and the process-wide ones it has none of by name.

#include "tarn_agents/platform/net/web_application.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace net = tarn_agents::net;

namespace {

// A middleware that notes its tag each time it wraps a route. Every one it
// makes is of the same function type, whatever its tag.
net::Middleware noting(std::string tag, std::vector<std::string>& wrapped) {
  return [tag, &wrapped](const net::Route&, net::Handler next) {
    wrapped.push_back(tag);
    return next;
  };
}

tarn_agents::aio::awaitable<net::ServerResponse> answer(net::Exchange&) { co_return net::ServerResponse{}; }

TEST(WebApplication, AProcessWideMiddlewareIsLeftOutOnlyWhenTheApplicationHasOneOfItsName) {
  struct Case {
    const char* name;
    std::optional<std::string> own_name;  // nothing: the application's own is unnamed
    std::vector<std::string> expected;    // the tags that wrapped the route, in order
  };
  const Case cases[] = {
      {"own unnamed, of the same function type", std::nullopt, {"own", "process"}},
      {"own of the same name", "telemetry", {"own"}},
      {"own of another name", "audit", {"own", "process"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> wrapped;
    net::set_process_middleware("telemetry", noting("process", wrapped));
    net::WebApplication app{{{"GET", "/", answer}}};
    if (c.own_name)
      app.add_middleware(*c.own_name, noting("own", wrapped));
    else
      app.add_middleware(noting("own", wrapped));
    net::Server server;
    app.mount(server);
    net::set_process_middleware("telemetry", {});
    EXPECT_EQ(wrapped, c.expected);
  }
}

TEST(WebApplication, KeepsOneMiddlewareOfANameButEveryUnnamedOne) {
  std::vector<std::string> wrapped;
  net::WebApplication app{{{"GET", "/", answer}}};
  app.add_middleware("telemetry", noting("first", wrapped));
  app.add_middleware("telemetry", noting("second", wrapped));
  app.add_middleware(noting("unnamed", wrapped));
  app.add_middleware(noting("unnamed", wrapped));
  EXPECT_TRUE(app.has_middleware("telemetry"));
  EXPECT_FALSE(app.has_middleware(""));
  net::Server server;
  app.mount(server);
  EXPECT_EQ(wrapped, (std::vector<std::string>{"first", "unnamed", "unnamed"}));
}

}  // namespace
