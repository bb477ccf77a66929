#include "tarn_agents/platform/aio/awaitable.hpp"

namespace tarn_agents::aio {

awaitable<void> yield_now() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, use_awaitable);
}

}  // namespace tarn_agents::aio
