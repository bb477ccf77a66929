#pragma once
// The bounds on the connections a server holds (see ServerOptions,
// "Connections"), as a server starting now takes them: the descriptor
// limit raised first, unless the application keeps its own, then the bound
// the options leave unset made from it.

#include "tarn_agents/platform/net/server.hpp"

#include <cstddef>

namespace tarn_agents::net::detail {

struct ConnectionLimits {
  std::size_t total = 0;  // 0: no bound, as for the other
  std::size_t per_address = 0;
};

// The server's bound when its options leave it unset, from the process's
// descriptor limit (RLIMIT_NOFILE's soft limit): three quarters of it less 64.
std::size_t connection_bound_for(std::size_t descriptor_limit) noexcept;
// The soft RLIMIT_NOFILE of the process now (a large number when it has none).
std::size_t descriptor_limit() noexcept;

// Raises the process's descriptor limit to its hard limit (unless
// `options.raise_open_files_limit` is false), saying so in the log once for
// each raise ("open files: 1024 -> 524288", at INFO on
// "tarn_agents.net.server"), then gives the bounds.
ConnectionLimits connection_limits_at_start(const ServerOptions& options);

}  // namespace tarn_agents::net::detail
