#pragma once
// The process-wide pool of threads for blocking work (object storage, memory
// service, file I/O, hashing), as an Asio executor: `asio::post(pool, fn)`,
// a timer on it, and aio::offload (thread_pool.hpp), which most callers use.
//
// Its threads are made as work comes, up to max(4, the number of CPUs), and
// end once they have had nothing to do for BLOCKING_POOL_IDLE_END (none stays
// while a timer waits on the pool): a process whose main thread ended by
// pthread_exit() ends with its last thread of its own, as it would without
// the library.
//
// A forked child that uses the pool gets a pool of its own on first use (the
// parent's threads are not in it); what the parent had queued is left to
// the parent. An executor taken in the parent hands its work to the child's
// pool there.
//
// At exit() (openssl_exit.cpp tells which, when the library is loaded):
// - When nothing used OpenSSL before the library, OpenSSL frees nothing at
//   exit and the pool goes on serving: the exit waits, for
//   BLOCKING_POOL_EXIT_WAIT at most, for the jobs running, and an exit
//   handler or a static's destructor that offloads and waits gets its job
//   run, whenever it was registered.
// - When something did, OpenSSL's clean-up is registered and runs after the
//   pool's exit handler. Then the exit asks long work to end at its next
//   piece (common/long_work_end.hpp) and waits for the running jobs, as
//   Python's thread pools are joined at exit, for
//   set_blocking_pool_exit_wait_openssl_first() at most. From then on no pool thread starts a job:
//   one offloaded from the exiting thread (an exit handler or a static's
//   destructor run after that) runs on that thread, in sequence with the
//   clean-ups after it; any other, queued or new, is refused, and its
//   awaiting caller gets "cannot run blocking work: the process is
//   exiting", as Python's concurrent.futures refuses new work after its
//   shutdown. A plain posted function that is refused is destroyed unrun.
// The pool's exit handler is registered when the program's first pool is
// made, so it runs before the clean-ups registered earlier, OpenSSL's among
// them, whatever module registered them (exit_handler.hpp); an exit handler
// or a static registered before that runs after it.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <type_traits>
#include <utility>

namespace tarn_agents::aio {

inline constexpr std::chrono::seconds BLOCKING_POOL_IDLE_END{5};
// The name its threads carry (ps -L, top -H, a debugger's thread list).
inline constexpr const char* BLOCKING_POOL_THREAD_NAME = "blocking pool";
inline constexpr std::chrono::milliseconds BLOCKING_POOL_EXIT_WAIT{200};
// How long exit() waits at most for the running jobs when OpenSSL's exit
// clean-up follows (see above): a job still inside OpenSSL then may crash the
// exit, and a crash is worse than a slower exit.
inline constexpr std::chrono::milliseconds BLOCKING_POOL_EXIT_WAIT_OPENSSL_FIRST{3000};
void set_blocking_pool_exit_wait_openssl_first(std::chrono::milliseconds bound) noexcept;

namespace detail {

class BlockingPool;

// The io_context whose queue the pool's threads serve (a timer on the pool
// waits there).
asio::io_context& pool_context(BlockingPool& pool) noexcept;
// The pool that serves work handed to `pool`: itself, or in a forked child,
// the child's own.
BlockingPool& pool_serving(BlockingPool& pool);
// Around the posting of one job: counted as queued, then a thread made when
// no idle one will take it.
void job_queued(BlockingPool& pool) noexcept;
void job_not_queued(BlockingPool& pool) noexcept;
void job_posted(BlockingPool& pool) noexcept;
// A tracked executor: a timer waits on the pool; a thread stays meanwhile.
void work_started(BlockingPool& pool) noexcept;
void work_finished(BlockingPool& pool) noexcept;

// One job as a pool thread runs it: counted as running, and refused (not
// run) once the exit has closed the pool.
class PoolJobScope {
 public:
  explicit PoolJobScope(BlockingPool& pool) noexcept;
  ~PoolJobScope();
  PoolJobScope(const PoolJobScope&) = delete;
  PoolJobScope& operator=(const PoolJobScope&) = delete;

  bool runs() const noexcept { return runs_; }

 private:
  BlockingPool& pool_;
  bool runs_ = true;
};

// Once the exit has closed the pool: whether the calling thread is the
// exiting one (its jobs run in place) or another (its jobs are refused).
enum class JobAdmission { queued, run_in_place, refused };
JobAdmission job_admission() noexcept;

// Whether something used OpenSSL before the library was loaded, which then
// registered its exit clean-up (openssl_exit.cpp).
bool openssl_cleanup_registered() noexcept;

// A refused job is destroyed unrun inside a refusal: one that has a caller
// to tell (an offloaded call), in whatever wrapper it reached the pool (an
// Asio binder, a type-erased function), tells it from its destructor, which
// asks job_refused_here(); a plain function is destroyed unrun, so a promise
// in it breaks.
class Refusal {
 public:
  Refusal() noexcept;
  ~Refusal();
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;
};
bool job_refused_here() noexcept;

template <class F>
void refuse(F& fn) noexcept {
  const Refusal refusing;
  [[maybe_unused]] F dropped(std::move(fn));
}

template <class F>
class PoolJob {
 public:
  PoolJob(BlockingPool& pool, F fn) : pool_(&pool), fn_(std::move(fn)) {}
  void operator()() {
    PoolJobScope running(*pool_);
    if (running.runs()) {
      fn_();
    } else {
      refuse(fn_);
    }
  }

 private:
  BlockingPool* pool_;
  F fn_;
};

}  // namespace detail

template <bool Tracked>
class BasicBlockingPoolExecutor {
 public:
  explicit BasicBlockingPoolExecutor(detail::BlockingPool& pool) noexcept : pool_(&pool) { started(); }
  BasicBlockingPoolExecutor(const BasicBlockingPoolExecutor& other) noexcept : pool_(other.pool_) { started(); }
  BasicBlockingPoolExecutor& operator=(const BasicBlockingPoolExecutor& other) noexcept {
    BasicBlockingPoolExecutor copy(other);
    std::swap(pool_, copy.pool_);
    return *this;
  }
  ~BasicBlockingPoolExecutor() {
    if constexpr (Tracked) detail::work_finished(*pool_);
  }

  asio::io_context& query(asio::execution::context_t) const noexcept { return detail::pool_context(*pool_); }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  static constexpr asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) noexcept {
    if constexpr (Tracked) return asio::execution::outstanding_work.tracked;
    return asio::execution::outstanding_work.untracked;
  }

  BasicBlockingPoolExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  BasicBlockingPoolExecutor<true> require(asio::execution::outstanding_work_t::tracked_t) const noexcept {
    return BasicBlockingPoolExecutor<true>(*pool_);
  }
  BasicBlockingPoolExecutor<false> require(asio::execution::outstanding_work_t::untracked_t) const noexcept {
    return BasicBlockingPoolExecutor<false>(*pool_);
  }

  template <class F>
  void execute(F&& fn) const {
    detail::BlockingPool& pool = detail::pool_serving(*pool_);
    if (const detail::JobAdmission admission = detail::job_admission(); admission != detail::JobAdmission::queued) {
      std::decay_t<F> job(std::forward<F>(fn));
      if (admission == detail::JobAdmission::run_in_place) {
        job();
      } else {
        detail::refuse(job);
      }
      return;
    }
    detail::job_queued(pool);
    try {
      asio::post(detail::pool_context(pool), detail::PoolJob<std::decay_t<F>>(pool, std::forward<F>(fn)));
    } catch (...) {
      detail::job_not_queued(pool);
      throw;
    }
    detail::job_posted(pool);
  }

  friend bool operator==(const BasicBlockingPoolExecutor& a, const BasicBlockingPoolExecutor& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const BasicBlockingPoolExecutor& a, const BasicBlockingPoolExecutor& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  void started() noexcept {
    if constexpr (Tracked) detail::work_started(*pool_);
  }

  detail::BlockingPool* pool_;
};

using BlockingPoolExecutor = BasicBlockingPoolExecutor<false>;

// The executor of this process's pool.
BlockingPoolExecutor blocking_pool();

}  // namespace tarn_agents::aio
