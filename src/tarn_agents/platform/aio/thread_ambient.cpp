#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <utility>

namespace tarn_agents::aio {

namespace {

thread_local Ambient ambient;

}  // namespace

const Ambient& thread_ambient() noexcept { return ambient; }

AmbientScope::AmbientScope(Ambient value) noexcept : previous_(std::exchange(ambient, std::move(value))) {}

AmbientScope::~AmbientScope() { ambient = std::move(previous_); }

}  // namespace tarn_agents::aio
