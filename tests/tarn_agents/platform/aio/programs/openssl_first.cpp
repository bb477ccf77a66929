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
//                             library's own digest, without end.
//
// Exits 0 when the exit was clean; 3 when a pool job began after OpenSSL's
// clean-up had run (the pool's threads were not held at exit), 5 when a job
// was still hashing then; a crash or a sanitizer report otherwise (a thread
// inside OpenSSL while it frees its state). A hang ends by SIGALRM.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/asio/post.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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
  } else {
    for (int i = 0; i < HASHING_LOOPS; ++i) std::thread(hash_on_the_pool_until_refused).detach();
    while (jobs_begun.load() < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  exit_began = std::chrono::steady_clock::now();
  return 0;
}
