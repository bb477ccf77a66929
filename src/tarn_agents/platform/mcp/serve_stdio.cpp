#include "tarn_agents/platform/mcp/serve_stdio.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/mcp/detail/stdio_descriptor.hpp"
#include "tarn_agents/platform/mcp/line_buffer.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

constexpr std::size_t INPUT_CHUNK = 64 * 1024;

aio::awaitable<void> answer(StdioDescriptor& out, std::optional<json::value> message) {
  if (!message) co_return;
  std::string line = common::json_text(*message);
  line += '\n';
  co_await out.write_all(std::move(line));
}

aio::awaitable<void> serve(const Server& server, int input, int output, std::size_t max_message_bytes) {
  auto executor = co_await aio::current_executor();
  StdioDescriptor in(executor, input);
  StdioDescriptor out(executor, output);
  LineBuffer lines(max_message_bytes);
  bool eof = false;
  while (true) {
    while (std::optional<std::string> line = lines.pop()) {
      if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
      std::optional<json::value> reply = co_await server.handle_text(std::move(*line));
      co_await answer(out, std::move(reply));
    }
    if (eof) co_return;
    std::optional<std::string> bytes = co_await in.read_some(INPUT_CHUNK);
    eof = !bytes;
    if (bytes && !lines.feed(*bytes)) {
      json::value too_large = make_error(nullptr, INVALID_REQUEST,
                                         "Request larger than " + std::to_string(max_message_bytes) + " bytes");
      co_await answer(out, std::move(too_large));
    }
    if (eof) {
      std::string rest = lines.take_rest();
      if (!rest.empty()) lines.feed(rest + "\n");
    }
  }
}

}  // namespace

void serve_stdio(const Server& server, int input, int output, std::size_t max_message_bytes) {
  aio::run_blocking([&] { return serve(server, input, output, max_message_bytes); });
}

}  // namespace tarn_agents::mcp
