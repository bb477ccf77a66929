#include "tarn_agents/a2a/server/artifact_hash.hpp"

#include "common/errors.hpp"
#include "common/py_json.hpp"

#include <openssl/evp.h>

namespace tarn_agents {

namespace {

std::string text_of(const boost::json::object& payload, std::string_view key) {
  const boost::json::value* value = payload.if_contains(key);
  return value ? common::py_str(*value) : std::string();
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw common::RuntimeError("SHA-256 digest failed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string artifact_payload_hash(const boost::json::object& payload) {
  return sha256_hex(text_of(payload, "data") + ":" + text_of(payload, "name") + ":" + text_of(payload, "mime_type"));
}

}  // namespace tarn_agents
