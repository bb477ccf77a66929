#pragma once
// A loopback port where connections are refused for as long as the object
// lives: the port is bound but never listened on, so no other program can
// take it meanwhile (as it could a port merely given back).

#include <string>

namespace tarn_agents::testing {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const noexcept { return port_; }
  // "127.0.0.1:<port>"
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // "http://127.0.0.1:<port>/"
  std::string url() const { return "http://" + endpoint() + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tarn_agents::testing
