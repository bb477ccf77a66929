// OpenSSL's clean-up at exit(), and the library's threads still using it.
//
// OpenSSL frees its process-wide state at exit() (an exit handler it
// registers on its first use in the process) unless that first use says not
// to. A thread still running at exit (a pool thread hashing or in an object
// store request, a loop of a server never stopped making an id) would use
// that state freed under it and crash the exiting process, or hang it on a
// lock the clean-up freed.
//
// So the library says so when it is loaded: its state is then left to the
// process, as the pool is (reachable from OpenSSL's own statics, so it is no
// leak). An application that wants the clean-up calls OPENSSL_cleanup()
// itself, once its threads have ended. That works only when nothing used
// OpenSSL before: an application's own static initializer, another
// library's constructor, or a program that loads the library later (a
// plugin) may have registered OpenSSL's clean-up already, and nothing can
// take it back. For that case the pool's exit handler, which runs before
// OpenSSL's clean-up, closes the pool and waits for its running jobs
// (blocking_pool.hpp); otherwise it only waits a little for them.

#include "tarn_agents/platform/aio/blocking_pool.hpp"

#include <openssl/crypto.h>

#include <cstdio>

namespace tarn_agents::aio {

namespace {

// Whether OpenSSL was used before: its first allocation forbids a change of
// its memory functions from then on, so setting the ones it has is refused
// (OpenSSL 3's crypto/mem.c). Functions of someone's own, set before any use,
// keep that from telling: then it may have been used.
bool openssl_used_before() {
  CRYPTO_malloc_fn allocate = nullptr;
  CRYPTO_realloc_fn reallocate = nullptr;
  CRYPTO_free_fn release = nullptr;
  CRYPTO_get_mem_functions(&allocate, &reallocate, &release);
  if (allocate != &CRYPTO_malloc || reallocate != &CRYPTO_realloc || release != &CRYPTO_free) return true;
  return CRYPTO_set_mem_functions(allocate, reallocate, release) != 1;
}

// Made when the library is loaded, before anything of it uses OpenSSL.
const bool openssl_used_first = openssl_used_before();

[[maybe_unused]] const bool openssl_state_left_to_the_process = [] {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1) return true;
  // Nothing of OpenSSL will work (every digest and TLS connection fails
  // with its own error); said once, here, where no logger exists yet.
  std::fputs("tarn_agents: OpenSSL could not be initialized\n", stderr);
  return false;
}();

}  // namespace

bool detail::openssl_cleanup_registered() noexcept { return openssl_used_first; }

}  // namespace tarn_agents::aio
