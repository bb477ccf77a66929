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
// At exit() the pool's threads take no new work (a thread that finishes its
// job stays parked until the process has ended), and the exit waits, for
// BLOCKING_POOL_EXIT_WAIT at most, for the jobs still running. That exit
// handler is registered when the program's first pool is made, so it runs
// before the clean-ups registered earlier, OpenSSL's among them
// (openssl_exit.cpp), whatever module registered them (exit_handler.hpp).

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <utility>

namespace tarn_agents::aio {

inline constexpr std::chrono::seconds BLOCKING_POOL_IDLE_END{5};
// The name its threads carry (ps -L, top -H, a debugger's thread list).
inline constexpr const char* BLOCKING_POOL_THREAD_NAME = "blocking pool";
inline constexpr std::chrono::milliseconds BLOCKING_POOL_EXIT_WAIT{200};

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

// One job as a pool thread runs it: counted as running, and held (never
// run, the thread parked) once the process has begun to exit.
class PoolJobScope {
 public:
  explicit PoolJobScope(BlockingPool& pool) noexcept;
  ~PoolJobScope();
  PoolJobScope(const PoolJobScope&) = delete;
  PoolJobScope& operator=(const PoolJobScope&) = delete;

 private:
  BlockingPool& pool_;
};

template <class F>
class PoolJob {
 public:
  PoolJob(BlockingPool& pool, F fn) : pool_(&pool), fn_(std::move(fn)) {}
  void operator()() {
    PoolJobScope running(*pool_);
    fn_();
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
