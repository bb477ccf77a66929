#pragma once
// Routes the Client's plain-HTTP requests through curl while it lives: the
// client leaves a request to curl when a proxy variable is set, here one
// that no_proxy turns off for the loopback server, so curl connects to it
// directly.

#include <cstdlib>

namespace tarn_agents::testing {

class ThroughCurl {
 public:
  explicit ThroughCurl(bool on = true) : on_(on) {
    if (!on_) return;
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("no_proxy", "127.0.0.1", 1);
  }
  ~ThroughCurl() {
    if (!on_) return;
    unsetenv("http_proxy");
    unsetenv("no_proxy");
  }
  ThroughCurl(const ThroughCurl&) = delete;
  ThroughCurl& operator=(const ThroughCurl&) = delete;

 private:
  bool on_;
};

}  // namespace tarn_agents::testing
