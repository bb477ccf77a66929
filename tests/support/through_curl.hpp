#pragma once
// Routes the Client's plain-HTTP requests through curl while it lives: the
// client leaves a request to curl when a proxy variable is set, here one
// that no_proxy turns off for the loopback server, so curl connects to it
// directly. The variables are given back their earlier values at the end.

#include "support/scoped_environment.hpp"

#include <optional>

namespace tarn_agents::testing {

class ThroughCurl {
 public:
  explicit ThroughCurl(bool on = true) {
    if (!on) return;
    env_.emplace();
    env_->set("http_proxy", "http://127.0.0.1:9");
    env_->set("no_proxy", "127.0.0.1");
  }
  ThroughCurl(const ThroughCurl&) = delete;
  ThroughCurl& operator=(const ThroughCurl&) = delete;

 private:
  std::optional<ScopedEnvironment> env_;
};

}  // namespace tarn_agents::testing
