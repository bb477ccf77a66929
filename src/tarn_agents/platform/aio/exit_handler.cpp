#include "tarn_agents/platform/aio/exit_handler.hpp"

// The C++ runtime's registration of exit handlers (C++ ABI), as libstdc++'s
// <cxxabi.h> declares it; libc++'s header leaves it out.
extern "C" int __cxa_atexit(void (*)(void*), void*, void*) noexcept;

namespace tarn_agents::aio {

namespace {

// The handler travels as the one pointer of data the exit machinery passes
// (a function's address as an object pointer: POSIX allows it, dlsym needs it).
void call(void* handler) { reinterpret_cast<void (*)()>(handler)(); }

// The handle of no module: glibc runs the handler in its place in the
// process's list, never at a module's finalization, which runs only the
// handlers registered under that module's own handle. (With no handle at
// all, ThreadSanitizer's interception takes it for one of atexit's and
// calls it without its data.)
constinit const char no_module = 0;

}  // namespace

bool run_at_exit(void (*handler)()) noexcept {
  return ::__cxa_atexit(call, reinterpret_cast<void*>(handler), const_cast<char*>(&no_module)) == 0;
}

}  // namespace tarn_agents::aio
