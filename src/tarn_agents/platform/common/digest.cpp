#include "tarn_agents/platform/common/digest.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/long_work_end.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tarn_agents::common {

namespace {

// A large payload (an object store upload) is hashed a piece at a time, so
// that an exit waiting for it is held a piece's time, not the payload's.
constexpr std::size_t HASHED_PIECE = std::size_t{1} << 20;

std::string hex(const unsigned char* digest, unsigned int size) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0x0f]);
  }
  return out;
}

unsigned int digest_in_pieces(std::string_view text, unsigned char* digest) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw RuntimeError("SHA-256 digest failed");
  while (!text.empty()) {
    if (long_work_should_end()) throw RuntimeError("SHA-256 digest stopped: the process is exiting");
    const std::size_t piece = std::min(text.size(), HASHED_PIECE);
    if (EVP_DigestUpdate(context.get(), text.data(), piece) != 1) throw RuntimeError("SHA-256 digest failed");
    text.remove_prefix(piece);
  }
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) throw RuntimeError("SHA-256 digest failed");
  return size;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (text.size() > HASHED_PIECE) {
    size = digest_in_pieces(text, digest);
  } else if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("SHA-256 digest failed");
  }
  return hex(digest, size);
}

}  // namespace tarn_agents::common
