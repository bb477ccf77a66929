#pragma once
// The server's accept loop, on the listener's loop. Each connection
// accepted finds its place among the server's connections (see
// Connections) before anything is read from it, and is then handed to a
// loop, in turn, where its session is made. At the server's bound, an idle
// or lingering connection is claimed to make room and its session's answer
// awaited; with none to close, nothing more is accepted until a place is
// given back or a connection may be closed (the connections wait in the
// listener's queue, as the kernel keeps them): no connection is accepted to
// be closed unread. One from an address at its share (when one is set) is
// answered 503. A failed accept (out of descriptors) is retried after a
// pause. A stop ends every wait.

#include "tarn_agents/platform/aio/awaitable.hpp"

namespace tarn_agents::net::detail {

struct ServerCore;

aio::awaitable<void> accept_loop(ServerCore& core);

}  // namespace tarn_agents::net::detail
