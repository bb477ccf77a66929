#include "tarn_agents/platform/aio/ambient_executor.hpp"

namespace tarn_agents::aio::detail {

const executor& unwrapped(const executor& ex) noexcept {
  const executor* at = &ex;
  while (const auto* wrapper = at->target<AmbientExecutor>()) at = &wrapper->inner();
  return *at;
}

const Ambient* ambient_of(const executor& ex) noexcept {
  const auto* wrapper = ex.target<AmbientExecutor>();
  return wrapper ? &wrapper->value() : nullptr;
}

}  // namespace tarn_agents::aio::detail
