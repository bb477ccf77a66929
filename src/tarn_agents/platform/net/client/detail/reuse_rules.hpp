#pragma once
// When a request may go out again and how long a kept connection may wait
// for the next one: the rules every path of the client keeps.

#include "tarn_agents/platform/net/headers.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>

namespace tarn_agents::net::detail {

// Whether a kept connection may carry the next request: nothing waits on
// its socket, neither bytes nobody asked for nor the server's end (nor an
// error). Costs one system call.
bool nothing_waits_on(int socket) noexcept;

// An idempotent method (RFC 9110 9.2.2): sending it twice does what
// sending it once does, so a request whose connection died without an
// answer may be tried once more on a fresh connection. Any other request
// goes out once as soon as a byte of it was written.
bool may_send_again(std::string_view method) noexcept;

// The failure of a request that may not be sent again after its connection
// closed without an answer.
std::exception_ptr closed_after_sending();

// How long the connection an answer came on may stay idle before the next
// request: a second short of the time its server announced ("Keep-Alive:
// timeout=N"), half of it when that is under two seconds, so that the
// request is not on its way when the server closes; nothing when the
// answer announced no time. An announced time over a day counts as a day:
// no connection waits longer, and no number a server writes there
// overflows a clock.
inline constexpr std::chrono::seconds LONGEST_IDLE_ANNOUNCED{24 * 60 * 60};
std::optional<std::chrono::milliseconds> idle_time_allowed(const Headers& answer);

}  // namespace tarn_agents::net::detail
