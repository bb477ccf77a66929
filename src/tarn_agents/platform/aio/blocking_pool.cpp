#include "tarn_agents/platform/aio/blocking_pool.hpp"

#include "tarn_agents/platform/aio/exit_handler.hpp"
#include "tarn_agents/platform/aio/forked_child.hpp"
#include "tarn_agents/platform/aio/process_end.hpp"
#include "tarn_agents/platform/common/long_work_end.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tarn_agents::aio {

namespace detail {

// Threads that run blocking work, and their queue: never destroyed, and a
// thread is never joined. At exit() a pool thread may still run work (a
// blocking call cannot be interrupted) and a loop that still runs (a server
// never stopped) may still hand the pool more; whatever it runs may use the
// pool. The process ends them with itself.
//
// Threads are made when work is queued and no idle thread will take it,
// and end after an idle time with nothing run. Both decisions are made
// under the pool's lock, after the queuing is counted: a poster that saw a
// thread as idle counted its job before that thread looks at the count on
// its way out, and stays.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned made_in)
      : made_in_(made_in), most_threads_(static_cast<int>(std::max(4u, std::thread::hardware_concurrency()))) {}

  // The process it serves: a forked child's inherited pool has its
  // parent's threads, not the child's (forked_child.hpp).
  unsigned made_in() const noexcept { return made_in_; }
  bool of_this_process() const noexcept { return made_in_ == process_generation(); }

  asio::io_context& context() noexcept { return ctx_; }

  void job_queued() noexcept { queued_.fetch_add(1); }
  void job_not_queued() noexcept { queued_.fetch_sub(1); }
  void job_posted() noexcept {
    std::lock_guard lock(mutex_);
    if (threads_ - running_.load() < queued_.load() && threads_ < most_threads_) start_thread_locked();
  }

  void work_started() noexcept {
    if (held_work_.fetch_add(1) != 0) return;
    std::lock_guard lock(mutex_);
    if (threads_ == 0) start_thread_locked();
  }
  void work_finished() noexcept { held_work_.fetch_sub(1); }

  void job_begins() noexcept {
    running_.fetch_add(1);
    queued_.fetch_sub(1);
  }
  void job_ends() noexcept { running_.fetch_sub(1); }
  int running() const noexcept { return running_.load(); }

 private:
  void start_thread_locked() noexcept {
    try {
      std::thread([this] { serve(); }).detach();
      ++threads_;
    } catch (...) {
      // No thread now: the next job or timer asks again; a thread already
      // running takes the queued work meanwhile.
    }
  }

  void serve() {
    ProcessEndWatch exit_here_ends_the_process;
    ::pthread_setname_np(::pthread_self(), BLOCKING_POOL_THREAD_NAME);
    for (;;) {
      if (ctx_.run_one_for(BLOCKING_POOL_IDLE_END) > 0) continue;
      std::lock_guard lock(mutex_);
      const bool keeps_a_timer = threads_ == 1 && held_work_.load() > 0;
      if (queued_.load() > 0 || keeps_a_timer) continue;
      --threads_;
      return;
    }
  }

  const unsigned made_in_;
  asio::io_context ctx_;
  // The queue never runs out: a thread waits for work until its idle end.
  asio::executor_work_guard<asio::io_context::executor_type> guard_{ctx_.get_executor()};
  const int most_threads_;
  std::mutex mutex_;
  int threads_ = 0;                  // under mutex_
  std::atomic<int> queued_{0};       // posted, not begun
  std::atomic<int> running_{0};      // begun, not ended
  std::atomic<int> held_work_{0};    // tracked executors (timers waiting)
};

namespace {

// This process's pool, made on first use, and in a forked child on its
// first use there (forked_child.hpp).
constinit std::atomic<BlockingPool*> this_process_pool{nullptr};

// Set when the exit closes the pool (OpenSSL's clean-up to follow): no
// pool thread starts a job from then on. It names the process whose exit
// closed it (its generation, plus one), so that a child forked afterwards
// (from an exit handler) has a pool that serves, as Python's thread pools
// are made anew in a forked child.
constinit std::atomic<unsigned> closed_at_exit_of{0};
bool closed_at_exit() noexcept { return closed_at_exit_of.load() == process_generation() + 1; }
// Refusals under way on this thread (refuse()).
constinit thread_local int refusing = 0;
// The thread that closed it: the exiting one. Trivially destructible, so
// still readable while the exit destroys statics.
constinit thread_local bool exiting_thread = false;
// Whether the calling thread runs a pool job (exit() called from one).
constinit thread_local bool in_pool_job = false;

constinit std::atomic<long long> exit_wait_openssl_first_ms{BLOCKING_POOL_EXIT_WAIT_OPENSSL_FIRST.count()};

// Waits, for `bound` at most, for the jobs running but the caller's own
// (exit() called from one).
void wait_for_running_jobs(std::chrono::milliseconds bound) {
  BlockingPool* pool = this_process_pool.load();
  if (!pool || !pool->of_this_process()) return;
  const int own = in_pool_job ? 1 : 0;
  const auto until = std::chrono::steady_clock::now() + bound;
  while (pool->running() > own && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// At exit, when nothing used OpenSSL before the library: a short wait for
// the running jobs; the pool goes on serving.
void wait_for_the_pool_at_exit() { wait_for_running_jobs(BLOCKING_POOL_EXIT_WAIT); }

// At exit, before OpenSSL's clean-up: the pool closed (a job offloaded from
// the exiting thread runs there, any other is refused), long work asked to
// end, and the longer wait for the running jobs.
void close_the_pool_at_exit() {
  exiting_thread = true;
  closed_at_exit_of.store(process_generation() + 1);
  common::ask_long_work_to_end();
  wait_for_running_jobs(std::chrono::milliseconds(exit_wait_openssl_first_ms.load()));
}

// Registered with the first pool of the program (a forked child inherits
// it): after the dynamic loader's own clean-up and any clean-up registered
// when the library was loaded or before (OpenSSL's), so that it runs before
// them.
constinit std::atomic<bool> exit_hold_registered{false};

BlockingPool& own_pool() {
  BlockingPool* pool = this_process_pool.load(std::memory_order_acquire);
  const unsigned generation = process_generation();
  if (pool && pool->made_in() == generation) return *pool;
  if (!exit_hold_registered.exchange(true))
    run_at_exit(openssl_cleanup_registered() ? close_the_pool_at_exit : wait_for_the_pool_at_exit);
  LeftToTheParent left;
  auto* made = new BlockingPool(generation);
  if (this_process_pool.compare_exchange_strong(pool, made, std::memory_order_acq_rel)) {
    if (pool) std::move(left).keep(std::shared_ptr<const void>(std::shared_ptr<const void>(), pool));
    return *made;
  }
  delete made;  // another thread's came first; this one never ran a thread
  return *pool;
}

}  // namespace

asio::io_context& pool_context(BlockingPool& pool) noexcept { return pool.context(); }

BlockingPool& pool_serving(BlockingPool& pool) { return pool.of_this_process() ? pool : own_pool(); }

void job_queued(BlockingPool& pool) noexcept { pool.job_queued(); }
void job_not_queued(BlockingPool& pool) noexcept { pool.job_not_queued(); }
void job_posted(BlockingPool& pool) noexcept { pool.job_posted(); }
void work_started(BlockingPool& pool) noexcept {
  if (pool.of_this_process()) pool.work_started();
}
void work_finished(BlockingPool& pool) noexcept {
  if (pool.of_this_process()) pool.work_finished();
}

PoolJobScope::PoolJobScope(BlockingPool& pool) noexcept : pool_(pool) {
  // Counted as running before the pool's closing is read, which the exit sets
  // before it reads the count: either the exit waits for this job, or the
  // job sees the pool closed and is refused.
  pool_.job_begins();
  runs_ = !closed_at_exit();
  in_pool_job = runs_;
}

PoolJobScope::~PoolJobScope() {
  in_pool_job = false;
  pool_.job_ends();
}

Refusal::Refusal() noexcept { ++refusing; }
Refusal::~Refusal() { --refusing; }
bool job_refused_here() noexcept { return refusing > 0; }

JobAdmission job_admission() noexcept {
  if (!closed_at_exit()) return JobAdmission::queued;
  return exiting_thread ? JobAdmission::run_in_place : JobAdmission::refused;
}

}  // namespace detail

void set_blocking_pool_exit_wait_openssl_first(std::chrono::milliseconds bound) noexcept {
  detail::exit_wait_openssl_first_ms.store(std::max<long long>(0, bound.count()));
}

BlockingPoolExecutor blocking_pool() { return BlockingPoolExecutor(detail::own_pool()); }

}  // namespace tarn_agents::aio
