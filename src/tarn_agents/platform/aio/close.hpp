#pragma once
// Closing a stream (an AsyncGenerator, a CompletionQueue: anything with
// `aclose()`) that its reader leaves early, on a failure or a cancellation,
// before that failure goes on:
//
//   std::exception_ptr failure;
//   try {
//     while (auto item = co_await stream.next()) use(*item);
//   } catch (...) {
//     failure = std::current_exception();
//   }
//   if (failure) {
//     co_await aio::clear_cancellation();
//     const std::exception_ptr close_failure = co_await aio::aclose_catching(stream);
//     if (close_failure) log(close_failure);
//     std::rethrow_exception(failure);
//   }
//
// The clear stays with the caller: in a cancelled coroutine the await of any
// awaitable, this one included, is refused before it starts, so the helper
// could not clear the state for it. Only the reset tag is carried out in
// place.
//
// The close's own failure is handed back rather than thrown, so the reader
// reports it as it likes (this layer knows no logger) and goes on with the
// failure that made it stop reading.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"

#include <exception>

namespace tarn_agents::aio {

// Awaits `stream.aclose()`; returns the failure the close raised, or null.
// A cancellation of the close itself (the caller cancelled again while it
// waits) is thrown. Awaited where it is called: `stream` is held by reference.
template <class Closable>
awaitable<std::exception_ptr> aclose_catching(Closable& stream) {
  std::exception_ptr close_failure;
  try {
    co_await stream.aclose();
  } catch (...) {
    close_failure = std::current_exception();
  }
  rethrow_if_cancelled(close_failure);
  co_return close_failure;
}

}  // namespace tarn_agents::aio
