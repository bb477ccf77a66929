#include "tarn_agents/platform/mcp/http_messages.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <optional>
#include <string>

// Sending a request to an MCP server over HTTP; apart from reading its
// messages (http_messages.cpp), which the fuzz targets build on their own.

namespace tarn_agents::mcp {
namespace {

const logkit::Logger& http_client_logger() { return logkit::get_logger("mcp.client.http"); }

aio::awaitable<net::StreamResponse> send_request(net::Client client, net::Request request, std::string where) {
  std::optional<std::string> unreachable;
  std::optional<std::string> late;
  try {
    co_return co_await client.stream(std::move(request));
  } catch (const common::TimeoutError& e) {
    late = e.what();
  } catch (const common::ConnectionError& e) {
    unreachable = e.what();
  }
  if (late) throw common::TimeoutError(where + " did not answer in time: " + *late);
  throw common::ConnectionError("Failed to reach " + where + ": " + *unreachable);
}

// The wait a busy answer asks for, when it is one and the wait is within
// `limit`; only the delay-seconds form of Retry-After is read.
std::optional<std::chrono::seconds> busy_wait(const net::StreamResponse& response, std::chrono::milliseconds limit) {
  if (response.status != 503) return std::nullopt;
  const std::optional<std::string> given = response.headers.get("Retry-After");
  if (!given || given->empty() || given->size() > 9 || given->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const std::chrono::seconds wait(std::stol(*given));
  if (wait > limit) return std::nullopt;
  return wait;
}

}  // namespace

aio::awaitable<net::StreamResponse> open_exchange(net::Client client, net::Request request, std::string where,
                                                  std::chrono::milliseconds busy_wait_limit) {
  net::StreamResponse response = co_await send_request(client, request, where);
  const std::optional<std::chrono::seconds> wait = busy_wait(response, busy_wait_limit);
  if (!wait) co_return response;
  http_client_logger().info(where + " is busy; asking again in " + std::to_string(wait->count()) + " s, as it said");
  {
    net::StreamResponse refused = std::move(response);  // its connection is not kept while waiting
  }
  co_await aio::sleep(*wait);
  co_return co_await send_request(std::move(client), std::move(request), std::move(where));
}

}  // namespace tarn_agents::mcp
