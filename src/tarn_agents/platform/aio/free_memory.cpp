#include "tarn_agents/platform/aio/free_memory.hpp"

#include "tarn_agents/platform/aio/thread_pool.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarn_agents::aio {

namespace {

std::atomic<bool> trim_pending{false};

}  // namespace

void return_free_memory_soon(std::chrono::milliseconds delay) {
#if defined(__GLIBC__)
  if (trim_pending.exchange(true)) return;
  auto timer = std::make_shared<asio::steady_timer>(blocking_pool(), delay);
  timer->async_wait([timer](const boost::system::error_code& ec) {
    trim_pending = false;
    if (!ec) malloc_trim(0);
  });
#else
  (void)delay;
#endif
}

}  // namespace tarn_agents::aio
