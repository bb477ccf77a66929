// A program whose own code uses OpenSSL before the library's static
// initializer runs, as an application's global does in a static build, or
// another library's constructor: OpenSSL has then registered its exit
// clean-up, which the library cannot take back. It then exits while pool
// threads hash through OpenSSL without pause.
//
// Exits 0 when the exit was clean; 3 when a pool job began after OpenSSL's
// clean-up had run (the pool's threads were not held at exit); a crash or a
// sanitizer report otherwise (a thread inside OpenSSL while it frees its
// state). A hang ends by SIGALRM.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace aio = tarn_agents::aio;

namespace {

constexpr int HASHING_LOOPS = 8;

std::atomic<long> jobs_begun{0};
long jobs_begun_at_clean_up = 0;

// Registered before OpenSSL's clean-up, so it runs after it, last of all:
// no pool job may begin once the clean-up ran.
void check_no_job_began_after_the_clean_up() {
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

}  // namespace

int main() {
  ::alarm(60);
  for (int i = 0; i < HASHING_LOOPS; ++i) std::thread([] { aio::run_blocking(hash_without_end); }).detach();
  while (jobs_begun.load() < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::exit(0);
}
