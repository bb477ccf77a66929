// An application whose own names match the library's layers links with it.
#include <tarn_agents/tarn_agents.hpp>

#include <cstdio>
#include <string>

namespace net {
struct Server {
  int port = 0;
};
}  // namespace net

namespace common {
int answer();
}  // namespace common

int main() {
  net::Server server;
  tarn_agents::LangGraphReactAgentOptions options;
  const std::string version = tarn_agents::VERSION;
  std::printf("tarn_agents %s\n", version.c_str());
  return common::answer() == 42 && server.port == 0 && version == TARN_AGENTS_VERSION && options.model.value().index() == 0 ? 0 : 1;
}
