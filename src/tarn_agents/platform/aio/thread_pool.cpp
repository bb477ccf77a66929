#include "tarn_agents/platform/aio/thread_pool.hpp"

#include "tarn_agents/platform/aio/worker_thread.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace tarn_agents::aio {

namespace {

// The loop of a pool destroyed by exit() on a thread it would join: that
// thread is still inside the loop's run, and other threads may still be
// handing the loop work, so the loop is left to the process (reachable from
// here, so it is no leak).
asio::io_context* loop_left_to_the_process = nullptr;

// Threads that run blocking work. Each thread releases the per-thread state
// that libraries such as OpenSSL keep (random generators) before it ends, and
// the pool ends its threads when the process exits, so nothing is left behind
// (but the thread that called exit(), see the destructor).
class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads)
      : ctx_(std::make_unique<asio::io_context>()), guard_(asio::make_work_guard(*ctx_)) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([ctx = ctx_.get()] {
        ctx->run();
        OPENSSL_thread_stop();
      });
    }
  }
  ~BlockingPool() {
    guard_.reset();
    ctx_->stop();
    // exit() called from blocking work destroys the pool on that work's
    // thread, or on the thread of a blocking call that a pool thread waits
    // for: that pool thread never returns to the pool, and joining it would
    // wait for the exit itself. It is left to end with the process, and so
    // is the loop it runs.
    bool one_left = false;
    for (auto& t : threads_) {
      if (waits_for_this_thread(t.get_id())) {
        t.detach();
        one_left = true;
      } else {
        t.join();
      }
    }
    if (one_left) loop_left_to_the_process = ctx_.release();
  }
  asio::io_context::executor_type executor() { return ctx_->get_executor(); }

 private:
  std::unique_ptr<asio::io_context> ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

unsigned pool_size() {
  // OpenSSL registers its exit clean-up on first full use; doing that before
  // the pool exists makes the pool (destroyed in reverse order) end first.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  unsigned char byte = 0;
  (void)RAND_bytes(&byte, 1);
  return std::max(4u, std::thread::hardware_concurrency());
}

}  // namespace

asio::io_context::executor_type blocking_pool() {
  static BlockingPool pool(pool_size());
  return pool.executor();
}

}  // namespace tarn_agents::aio
