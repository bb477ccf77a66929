#pragma once
// One value per thread that work carries with it when it changes thread:
// the ambient value of synchronous code (telemetry's current span; aio knows
// nothing of its type). Work that offload or run_blocking_anywhere hands to
// another thread runs there with the handing thread's value, which is
// restored afterwards.
//
//   aio::AmbientScope scope(span);          // this thread's value for the scope
//   co_await aio::offload(work);            // work() sees the same value

#include <memory>

namespace tarn_agents::aio {

using Ambient = std::shared_ptr<const void>;

// The calling thread's value (null when none).
const Ambient& thread_ambient() noexcept;

// Makes a value the calling thread's for a synchronous scope.
class AmbientScope {
 public:
  explicit AmbientScope(Ambient value) noexcept;
  ~AmbientScope();
  AmbientScope(const AmbientScope&) = delete;
  AmbientScope& operator=(const AmbientScope&) = delete;

 private:
  Ambient previous_;
};

}  // namespace tarn_agents::aio
