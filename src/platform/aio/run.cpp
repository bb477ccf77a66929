#include "aio/run.hpp"

namespace aio {

namespace {
thread_local bool inside_loop = false;
}

bool in_library_loop() noexcept { return inside_loop; }

LoopMarker::LoopMarker() noexcept : previous_(inside_loop) { inside_loop = true; }
LoopMarker::~LoopMarker() { inside_loop = previous_; }

}  // namespace aio
