#pragma once
// A loopback port for a server another process (or a later bind) takes:
// nothing listens there now, and it lies below the kernel's range of
// ephemeral ports, so no socket bound to port 0 meanwhile (another test's
// fake server, a client's connection) is given it before that server binds
// it. A port merely given back by a bind to port 0 was: a slow-starting
// server found another test's server on its port, and its tests spoke to
// that one.

namespace tarn_agents::testing {

// 0 when no port is free.
int free_port();

}  // namespace tarn_agents::testing
