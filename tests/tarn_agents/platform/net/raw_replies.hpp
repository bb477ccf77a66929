#pragma once
// The parts of an HTTP answer read whole from a raw socket.

#include <string>

namespace tarn_agents::testing {

inline std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

inline std::string body_of(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

}  // namespace tarn_agents::testing
