#include "tarn_agents/platform/aio/generator.hpp"

#include "tarn_agents/platform/aio/ambient_executor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tarn_agents::aio::detail {

// Out of line: the header stays free of the io_context and strand headers.
bool running_in_this_thread(const executor& ex) noexcept {
  return through_ambient(ex, [](const executor& inner) {
    if (auto* io = inner.target<LoopExecutor>()) return io->running_in_this_thread();
    if (auto* strand = inner.target<asio::strand<LoopExecutor>>()) return strand->running_in_this_thread();
    return false;
  });
}

}  // namespace tarn_agents::aio::detail
