#include "tarn_agents/platform/net/server/detail/connection_limits.hpp"

#include "tarn_agents/platform/common/open_files_limit.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <string>

namespace tarn_agents::net::detail {

namespace {

// A process without a descriptor limit is taken as one with this many (the
// kernel's default ceiling, fs.nr_open): the bound stays finite.
constexpr std::size_t UNLIMITED_DESCRIPTORS = 1024 * 1024;

}  // namespace

std::size_t descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > UNLIMITED_DESCRIPTORS)
    return UNLIMITED_DESCRIPTORS;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The server's connections take three quarters of the descriptor table, less
// 64: the rest stays for the application's own descriptors (files, logs,
// pipes of subprocesses) and its outbound calls (a model provider, a tool's
// service, an agent that calls another), which a request in flight makes,
// and for the server's own (listener, loops' polls and wake-ups). At 256
// descriptors that is 128 connections and 128 descriptors left; at 1024, 704
// and 320; at 524288 (systemd's hard limit, which the server raises the
// soft limit to), 393152 and 131136.
std::size_t connection_bound_for(std::size_t descriptor_limit) noexcept {
  const std::size_t reserve = descriptor_limit / 4 + std::min<std::size_t>(64, descriptor_limit / 4);
  return std::max<std::size_t>(1, descriptor_limit - reserve);
}

ConnectionLimits connection_limits_at_start(const ServerOptions& options) {
  if (options.raise_open_files_limit) {
    if (const auto raised = common::raise_open_files_limit())
      logkit::get_logger("tarn_agents.net.server")
          .info("open files: " + std::to_string(raised->before) + " -> " + std::to_string(raised->after));
  }
  return {.total = options.max_connections.value_or(connection_bound_for(descriptor_limit())),
          .per_address = options.max_connections_per_address};
}

}  // namespace tarn_agents::net::detail
