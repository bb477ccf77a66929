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
//
// Nor a main thread that ends by pthread_exit(): the process goes on with
// its other threads, and glibc runs none of the main thread's thread_local
// destructors, then or later (those of any other thread run when it ends).
// The process ends with its last thread: once that thread's function has
// returned and its thread_local objects have ended, glibc calls exit(0) on
// it, which runs the exit handlers and the statics' destructors. Whether
// that thread is the application's or one of the library's, its function
// has returned by then, so that is not seen as the process's end either: a
// static server destroyed then stops as an ordinary stop does.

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
