// A program whose own code uses OpenSSL before the library's static
// initializer runs, as an application's global does in a static build, or
// another library's constructor: OpenSSL has then registered its exit
// clean-up, which the library cannot take back. It then exits while pool
// threads hash through OpenSSL:
//   openssl_first             short jobs without pause;
//   openssl_first jobs MS     four jobs of the application's own, each
//                             hashing for MS milliseconds;
//   openssl_first never       four blocking jobs without end, the exit's
//                             wait for them set to 1 s;
//   openssl_first payload     jobs that hash large payloads with the
//                             library's own digest, without end;
//   openssl_first refused     callers on a loop of the application's own
//                             whose offloads are refused at exit: one
//                             queued before the exit began, and, once it
//                             began, a coroutine, a co_spawn completion
//                             handler, a future and a run_blocking caller;
//                             each must get "cannot run blocking work: the
//                             process is exiting" (exit 0, else 20-26);
//   openssl_first fork_at_exit
//                             an exit handler run after the pool was
//                             closed forks; a thread of the child offloads
//                             and hashes a large payload, which must both
//                             run (exit 0, else 30-32).
//
// Exits 0 when the exit was clean; 3 when a pool job began after OpenSSL's
// clean-up had run (the pool's threads were not held at exit), 5 when a job
// was still hashing then; a crash or a sanitizer report otherwise (a thread
// inside OpenSSL while it frees its state). A hang ends by SIGALRM.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/long_work_end.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace asio = boost::asio;

namespace {

constexpr int HASHING_LOOPS = 8;

std::atomic<long> jobs_begun{0};
std::atomic<int> jobs_hashing{0};
long jobs_begun_at_clean_up = 0;
std::chrono::steady_clock::time_point exit_began;

// Registered before OpenSSL's clean-up, so it runs after it, last of all:
// no pool job may begin once the clean-up ran, nor still hash.
void check_no_job_began_after_the_clean_up() {
  const auto exit_took = std::chrono::steady_clock::now() - exit_began;
  std::fprintf(stderr, "exit took %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(exit_took).count()));
  if (jobs_hashing.load() != 0) std::_Exit(5);
  jobs_begun_at_clean_up = jobs_begun.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (jobs_begun.load() != jobs_begun_at_clean_up) std::_Exit(3);
}

// Before any library's initializer: the executable's pre-initialization
// functions run first of all code (ELF's DT_PREINIT_ARRAY).
void use_openssl_first(int, char**, char**) {
  std::atexit(check_no_job_began_after_the_clean_up);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // OpenSSL's first use: it registers its exit clean-up.
  if (EVP_Digest("x", 1, digest, &size, EVP_sha256(), nullptr) != 1) std::_Exit(4);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const openssl_first)(int, char**, char**) = use_openssl_first;

aio::awaitable<void> hash_without_end() {
  const std::string text(4096, 'h');
  for (;;) {
    co_await aio::offload([&text] {
      jobs_begun.fetch_add(1);
      return tarn_agents::common::sha256_hex(text);
    });
  }
}

// Once the exit has closed the pool, the next job is refused.
void hash_on_the_pool_until_refused() {
  try {
    aio::run_blocking(hash_without_end);
  } catch (const tarn_agents::common::RuntimeError&) {
  }
}

// One job of the application's own: hashes small texts until `until`.
void hash_until(std::chrono::steady_clock::time_point until) {
  jobs_begun.fetch_add(1);
  jobs_hashing.fetch_add(1);
  const std::string text(4096, 'h');
  while (std::chrono::steady_clock::now() < until) (void)tarn_agents::common::sha256_hex(text);
  jobs_hashing.fetch_sub(1);
}

// A blocking call of the application's own that never returns.
void block_without_end() {
  jobs_begun.fetch_add(1);
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The library's own hashing of large payloads (an object store upload's),
// which ends at its next piece once the exit waits for it.
void hash_payloads() {
  jobs_begun.fetch_add(1);
  jobs_hashing.fetch_add(1);
  const std::string payload(32 << 20, 'p');
  try {
    for (;;) (void)tarn_agents::common::sha256_hex(payload);
  } catch (const tarn_agents::common::RuntimeError&) {
  }
  jobs_hashing.fetch_sub(1);
}

constexpr int LONG_JOBS = 4;

template <class Job>
void start_long_jobs(Job job) {
  for (int i = 0; i < LONG_JOBS; ++i) asio::post(aio::blocking_pool(), job);
  while (jobs_begun.load() < LONG_JOBS) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Refused offloads, seen by the callers of an application's own loop.
namespace refused {

constexpr const char* REFUSAL = "cannot run blocking work: the process is exiting";

// What each caller ended with; "" while it has not ended.
struct Outcomes {
  std::mutex mutex;
  std::string queued, coroutine, completion_handler, future, run_blocking;
};
Outcomes outcomes;

std::string message_of(std::exception_ptr error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const tarn_agents::common::RuntimeError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("another error: ") + e.what();
  }
}

void record(std::string Outcomes::*which, std::string text) {
  const std::lock_guard lock(outcomes.mutex);
  outcomes.*which = std::move(text);
}

int one() { return 1; }

aio::awaitable<int> offload_a_job() { co_return co_await aio::offload(one); }

// Catches what its offload ended with, then goes on after its co_await.
aio::awaitable<void> offload_and_catch(std::string Outcomes::*which) {
  std::string seen;
  try {
    (void)co_await aio::offload(one);
    seen = "ran";
  } catch (...) {
    seen = message_of(std::current_exception());
  }
  record(which, seen + " / went on");
}

asio::io_context application_loop;
auto application_work = asio::make_work_guard(application_loop);
std::thread application_thread;  // joined once the check is done

// Jobs that run until the exit asks them to end, one on each pool thread,
// so that one offloaded after them is still queued when the exit begins.
std::atomic<int> long_jobs_running{0};
void run_until_asked_to_end() {
  ++long_jobs_running;
  while (!tarn_agents::common::long_work_should_end()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Run after the pool's exit handler closed the pool (registered before the
// first pool use): every caller started now is refused.
void start_callers_and_check() {
  asio::co_spawn(application_loop, offload_and_catch(&Outcomes::coroutine), asio::detached);
  asio::co_spawn(application_loop, offload_a_job(), [](std::exception_ptr error, int) {
    record(&Outcomes::completion_handler, message_of(error));
  });
  std::future<int> future = asio::co_spawn(application_loop, offload_a_job(), asio::use_future);
  std::thread([] {
    try {
      (void)aio::run_blocking(offload_a_job);
      record(&Outcomes::run_blocking, "ran");
    } catch (...) {
      record(&Outcomes::run_blocking, message_of(std::current_exception()));
    }
  }).join();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::_Exit(20);
  try {
    (void)future.get();
    record(&Outcomes::future, "ran");
  } catch (...) {
    record(&Outcomes::future, message_of(std::current_exception()));
  }
  const auto all_ended = [] {
    const std::lock_guard lock(outcomes.mutex);
    return !outcomes.queued.empty() && !outcomes.coroutine.empty() && !outcomes.completion_handler.empty();
  };
  if (!wait_until(all_ended)) std::_Exit(21);
  const std::lock_guard lock(outcomes.mutex);
  const std::string went_on = std::string(REFUSAL) + " / went on";
  const std::pair<const char*, bool> checks[] = {
      {outcomes.queued.c_str(), outcomes.queued == went_on},
      {outcomes.coroutine.c_str(), outcomes.coroutine == went_on},
      {outcomes.completion_handler.c_str(), outcomes.completion_handler == REFUSAL},
      {outcomes.future.c_str(), outcomes.future == REFUSAL},
      {outcomes.run_blocking.c_str(), outcomes.run_blocking == REFUSAL},
  };
  int code = 22;
  for (const auto& [seen, right] : checks) {
    if (!right) {
      std::fprintf(stderr, "caller %d ended with: %s\n", code - 22, seen);
      std::_Exit(code);
    }
    ++code;
  }
  application_work.reset();
  application_thread.join();  // before the loop is destroyed with the statics
}

void start() {
  std::atexit(start_callers_and_check);
  application_thread = std::thread([] { application_loop.run(); });
  const int threads = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  for (int i = 0; i < threads; ++i) asio::post(aio::blocking_pool(), run_until_asked_to_end);
  if (!wait_until([&] { return long_jobs_running.load() == threads; })) std::_Exit(27);
  asio::co_spawn(application_loop, offload_and_catch(&Outcomes::queued), asio::detached);
}

}  // namespace refused

// A child forked from an exit handler run after the pool was closed.
namespace fork_at_exit {

std::string hash_it() { return tarn_agents::common::sha256_hex(std::string(8 << 20, 'p')); }

aio::awaitable<std::string> hash_a_large_payload() { co_return co_await aio::offload(hash_it); }

void fork_and_check_the_child() {
  const pid_t pid = ::fork();
  if (pid < 0) std::_Exit(30);
  if (pid == 0) {
    // A thread of the child's own, which is not the exiting one.
    ::alarm(30);
    int status = 31;
    std::thread([&status] {
      try {
        const std::string on_the_pool = aio::run_blocking(hash_a_large_payload);
        const std::string here = hash_it();
        status = on_the_pool == here ? 0 : 31;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the child failed: %s\n", e.what());
      }
    }).join();
    std::_Exit(status);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) std::_Exit(32);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::_Exit(32);
}

void start() {
  std::atexit(fork_and_check_the_child);  // before the first pool use: run after the pool's
  (void)aio::run_blocking(hash_a_large_payload);
}

}  // namespace fork_at_exit

}  // namespace

int main(int argc, char** argv) {
  ::alarm(60);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "jobs" && argc > 2) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[2]));
    start_long_jobs([until] { hash_until(until); });
  } else if (mode == "never") {
    aio::set_blocking_pool_exit_wait_openssl_first(std::chrono::seconds(1));
    start_long_jobs(block_without_end);
    ::alarm(5);  // the exit waits 1 s for the jobs, not for ever
  } else if (mode == "payload") {
    start_long_jobs(hash_payloads);
  } else if (mode == "refused") {
    refused::start();
  } else if (mode == "fork_at_exit") {
    fork_at_exit::start();
  } else {
    for (int i = 0; i < HASHING_LOOPS; ++i) std::thread(hash_on_the_pool_until_refused).detach();
    while (jobs_begun.load() < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  exit_began = std::chrono::steady_clock::now();
  return 0;
}
