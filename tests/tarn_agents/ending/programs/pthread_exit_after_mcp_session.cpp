// An application whose main thread ends by pthread_exit() after one MCP
// stdio session with the server program named by its argument: the process
// ends with its last thread, so it must end once the session has closed
// (nothing of the library's may keep a thread for the server it no longer
// has). It ends with status 0 then; SIGALRM ends it after 60 s otherwise.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;

int main(int argc, char** argv) {
  ::alarm(60);
  if (argc < 2) {
    std::fprintf(stderr, "usage: pthread_exit_after_mcp_session <stdio MCP server program>\n");
    return 2;
  }
  const std::string server = argv[1];
  aio::run_blocking([&]() -> aio::awaitable<void> {
    mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{server, {"ok"}}),
                               {.request_timeout = std::chrono::seconds(20)});
    co_await session.initialize();
    co_await session.close();
  });
  ::pthread_exit(nullptr);
}
