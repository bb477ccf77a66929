#include "tarn_agents/platform/aio/generator.hpp"

#include "tarn_agents/platform/aio/ambient_executor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tarn_agents::aio::detail {

// Out of line: the header stays free of the io_context and strand headers.
// GCC 12 at -O3 follows the strand branch into an executor that holds an
// io_context executor and warns that the strand's pointer may be
// uninitialized there; that branch is taken only when the executor holds a
// strand. Clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool running_in_this_thread(const executor& ex) noexcept {
  return through_ambient(ex, [](const executor& inner) {
    if (auto* io = inner.target<LoopExecutor>()) return io->running_in_this_thread();
    if (auto* strand = inner.target<asio::strand<LoopExecutor>>()) return strand->running_in_this_thread();
    return false;
  });
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tarn_agents::aio::detail
