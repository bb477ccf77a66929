#include "tarn_agents/platform/aio/thread_pool.hpp"

#include "tarn_agents/platform/aio/process_end.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

namespace tarn_agents::aio {

namespace {

// OpenSSL frees its process-wide state at exit() (an exit hook it registers
// on its first use in the process) unless that first use says not to. A
// thread still running at exit (a pool thread in a connector call or an
// object store request, a loop of a server never stopped making an id) would
// use that state freed under it and crash the exiting process, or hang it
// on a lock the clean-up freed. Said here, when the library is loaded, before
// anything else in the process uses OpenSSL: its state is left to the
// process, as the pool is (reachable from OpenSSL's own statics, so it is no
// leak). An application that wants the clean-up calls OPENSSL_cleanup()
// itself, once its threads have ended.
[[maybe_unused]] const bool openssl_state_left_to_the_process =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Threads that run blocking work, and their loop: never destroyed and never
// joined. At exit() a pool thread may still run work (a blocking call cannot
// be interrupted) and a loop that still runs (a server never stopped) may
// still hand the pool more; whatever it runs may use the pool. The process
// ends them with itself, without waiting for the work in flight.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads) : guard_(asio::make_work_guard(ctx_)) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] {
        ProcessEndWatch exit_here_ends_the_process;
        ctx_.run();
      }).detach();
  }
  asio::io_context::executor_type executor() { return ctx_.get_executor(); }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

}  // namespace

asio::io_context::executor_type blocking_pool() {
  static common::NoDestructor<BlockingPool> pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool->executor();
}

}  // namespace tarn_agents::aio
