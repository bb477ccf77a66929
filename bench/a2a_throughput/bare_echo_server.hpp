#pragma once
// The HTTP server under our A2A server, bare: same thread count, one route
// that answers a POST with its body wrapped as a JSON-RPC result and no A2A
// work at all; the physical limit of the stack the A2A server stands on.
// Prints "LISTENING <port>" and serves until SIGTERM.

namespace bench {

int serve_bare_echo();

}  // namespace bench
