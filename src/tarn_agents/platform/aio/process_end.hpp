#pragma once
// Whether the process has begun to end: std::exit() (a return from main is
// one) called on the main thread or on one of the library's threads (a
// server's loop, a blocking-pool thread, a worker). The thread that calls
// exit() ends its thread_local objects before any static object's destructor
// runs, so a thread_local watch tells the statics' destructors (a
// function-local static net::Server) that the process is ending and that no
// one will wait for what they would wait for.
//
// Not seen: exit() called on a thread of the application's own (other than
// main) or by quick_exit()/_Exit(), which run no destructor of ours anyway.
// A main thread that ends by pthread_exit() counts as the process's end.

namespace tarn_agents::aio {

bool process_ending() noexcept;

// Held for the run of a library thread's function: exit() called on that
// thread counts as the process's end, the function's return does not.
class ProcessEndWatch {
 public:
  ProcessEndWatch() noexcept;
  ~ProcessEndWatch();
  ProcessEndWatch(const ProcessEndWatch&) = delete;
  ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;
};

}  // namespace tarn_agents::aio
