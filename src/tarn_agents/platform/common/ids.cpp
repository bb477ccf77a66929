#include "tarn_agents/platform/common/ids.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace tarn_agents::common {

namespace {

// Random bytes are drawn from OpenSSL in blocks and handed out 16 at a time:
// one draw per id costs a system call, and ids are made on hot paths (every
// message without an id). A fork makes the child discard its inherited block.
std::atomic<unsigned> fork_generation{0};

void on_fork_child() { fork_generation.fetch_add(1); }

struct RandomBlock {
  std::array<unsigned char, 4096> bytes{};
  std::size_t used = sizeof(bytes);
  unsigned generation = 0;
};

void random_bytes(unsigned char* out, std::size_t n) {
  static const int registered = pthread_atfork(nullptr, nullptr, on_fork_child);
  (void)registered;
  thread_local RandomBlock block;
  unsigned generation = fork_generation.load();
  if (block.used + n > block.bytes.size() || block.generation != generation) {
    if (RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1)
      throw RuntimeError("could not obtain random bytes for a UUID");
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes.data() + block.used, n);
  std::memset(block.bytes.data() + block.used, 0, n);  // never hand out the same bytes twice
  block.used += n;
}

}  // namespace

std::string uuid4() {
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 0x0F]);
  }
  return out;
}

std::string short_id() { return uuid4().substr(0, 8); }

}  // namespace tarn_agents::common
