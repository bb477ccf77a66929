#include "tarn_agents/platform/aio/exit_handler.hpp"

// The C++ runtime's registration of exit handlers (C++ ABI), as libstdc++'s
// <cxxabi.h> declares it; libc++'s header leaves it out.
extern "C" int __cxa_atexit(void (*)(void*), void*, void*) noexcept;

namespace tarn_agents::aio {

namespace {

// The handler travels as the one pointer of data the exit machinery passes
// (a function's address as an object pointer: POSIX allows it, dlsym needs it).
void call(void* handler) { reinterpret_cast<void (*)()>(handler)(); }

}  // namespace

bool run_at_exit(void (*handler)()) noexcept {
  // No module handle: the process's own list, in the order of registration.
  return ::__cxa_atexit(call, reinterpret_cast<void*>(handler), nullptr) == 0;
}

}  // namespace tarn_agents::aio
