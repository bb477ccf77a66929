#pragma once
// The process's limit on open files (RLIMIT_NOFILE), raised as servers need
// it and given back to the programs the process starts.
//
// A soft limit of 1024 is a relic of select(), whose descriptor sets hold
// 1024; the hard limit is far higher where servers run (524288 under
// systemd, 1048576 in most containers). A server raises the soft limit to
// the hard one when it starts, as Go's runtime and Node do, so that the
// connections it takes are bounded by the machine, not by the shell it was
// started from. The programs the library starts (an MCP server over stdio)
// get the soft limit the process began with, as Go's os/exec gives them: a
// program that still uses select() breaks with more.

#include <sys/resource.h>

#include <optional>

namespace tarn_agents::common {

struct OpenFilesRaise {
  rlim_t before = 0;
  rlim_t after = 0;
};

// Raises the soft limit to the hard limit. The change, when this call made
// one; nothing when the limit was already there, could not be read or could
// not be changed. Safe to call from any thread, any number of times.
std::optional<OpenFilesRaise> raise_open_files_limit() noexcept;

// The limit a program started now should get: the soft limit the process
// began with, when the library raised it and nothing has changed it since
// (an application that set the limit itself keeps what it set for its
// children too). Nothing when the child keeps the current limit.
std::optional<rlimit> open_files_limit_for_children() noexcept;

}  // namespace tarn_agents::common
