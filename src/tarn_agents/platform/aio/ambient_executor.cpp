#include "tarn_agents/platform/aio/ambient_executor.hpp"

namespace tarn_agents::aio {

executor with_ambient(const executor& ex, Ambient value) {
  if (const auto* loop = ex.target<detail::LoopExecutor>())
    return BasicAmbientExecutor<detail::LoopExecutor>(*loop, std::move(value));
  return AmbientExecutor(ex, std::move(value));
}

namespace detail {

const Ambient* ambient_of(const executor& ex) noexcept {
  if (const auto* small = ex.target<BasicAmbientExecutor<LoopExecutor>>()) return &small->value();
  if (const auto* tracked = ex.target<BasicAmbientExecutor<TrackedLoopExecutor>>()) return &tracked->value();
  if (const auto* any = ex.target<AmbientExecutor>()) return &any->value();
  return nullptr;
}

}  // namespace detail

}  // namespace tarn_agents::aio
