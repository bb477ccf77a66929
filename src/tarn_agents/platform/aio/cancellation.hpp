#pragma once
// Cancellation: a coroutine that is cancelled sees `aio::Cancelled` or Asio's
// operation_aborted. Every catch-all guard in the library lets both pass, by
// calling `rethrow_if_cancelled` first.

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/system/system_error.hpp>

#include <exception>

namespace tarn_agents::aio {

class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "operation cancelled"; }
};

namespace detail {

// The Cancelled the library raises itself when it ends a parked coroutine (a
// generator's close): one exception shared by every such close, so that it
// is told apart from other failures by its address. Learning an exception's
// type by rethrowing it costs a trip through the unwinder, and every stream
// an A2A executor closes after its final event goes through a few such tests.
const std::exception_ptr& shared_cancelled() noexcept;

}  // namespace detail

// Raises the shared Cancelled (see detail::shared_cancelled).
[[noreturn]] inline void throw_cancelled() { std::rethrow_exception(detail::shared_cancelled()); }

inline bool is_cancellation(const std::exception_ptr& e) noexcept {
  if (!e) return false;
  if (e == detail::shared_cancelled()) return true;
  try {
    std::rethrow_exception(e);
  } catch (const Cancelled&) {
    return true;
  } catch (const boost::system::system_error& err) {
    const auto& code = err.code();
    return code == boost::asio::error::operation_aborted ||
           code == boost::asio::experimental::error::channel_cancelled;
  } catch (...) {
    return false;
  }
}

// Inside a `catch (...)` block: rethrows the exception being handled when it
// is a cancellation, so guards never swallow one.
inline void rethrow_if_cancelled() {
  auto e = std::current_exception();
  if (is_cancellation(e)) std::rethrow_exception(e);
}

inline void rethrow_if_cancelled(const std::exception_ptr& e) {
  if (is_cancellation(e)) std::rethrow_exception(e);
}

// After a coroutine has caught a cancellation, its cancellation state stays
// "cancelled" and every further `co_await` of an awaitable or an asynchronous
// operation throws operation_aborted before it starts: closing a generator or
// a completion queue would close nothing. Clean-up that must await resets the
// state first, then awaits:
//
//   co_await aio::clear_cancellation();
//   co_await queue.aclose();
//
// It gives Asio's reset tag, not an awaitable: the await of an awaitable is
// itself refused in a cancelled coroutine, the tag is carried out in place.
// The reset reconnects the coroutine to its canceller, so a later
// cancellation reaches it again.
inline auto clear_cancellation() noexcept { return boost::asio::this_coro::reset_cancellation_state(); }

}  // namespace tarn_agents::aio
