#include "tarn_agents/platform/tarn_inference/google/service_account.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <boost/json/serialize.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>

namespace tarn_agents::tarn_inference::google {

namespace json = boost::json;

struct ServiceAccount::Key {
  explicit Key(EVP_PKEY* k) : pkey(k) {}
  ~Key() { EVP_PKEY_free(pkey); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  EVP_PKEY* pkey;
};

namespace {

std::string required_text(const json::object& fields, std::string_view key, const std::string& source) {
  const auto* v = fields.if_contains(key);
  if (!v || !v->is_string() || v->as_string().empty()) {
    throw common::ValueError("The service-account credentials " + source + " have no '" + std::string(key) + "'");
  }
  return std::string(v->as_string());
}

std::string optional_text(const json::object& fields, std::string_view key) {
  const auto* v = fields.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::shared_ptr<const ServiceAccount::Key> read_private_key(const std::string& pem, const std::string& source);

}  // namespace

std::string base64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

ServiceAccount ServiceAccount::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw common::ValueError("The service-account file '" + path + "' cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  auto value = common::parse_json(text.str(), ec);
  if (ec || !value.is_object()) throw common::ValueError("The service-account file '" + path + "' is not JSON");
  return from_json(value.as_object(), "file '" + path + "'");
}

ServiceAccount ServiceAccount::from_json(const json::object& fields, const std::string& source) {
  if (auto type = optional_text(fields, "type"); !type.empty() && type != "service_account") {
    throw common::ValueError("The credentials " + source + " are of type '" + type + "', not 'service_account'");
  }
  ServiceAccount account;
  account.client_email_ = required_text(fields, "client_email", source);
  account.project_id_ = optional_text(fields, "project_id");
  account.private_key_id_ = optional_text(fields, "private_key_id");
  account.token_uri_ = optional_text(fields, "token_uri");
  if (account.token_uri_.empty()) account.token_uri_ = DEFAULT_TOKEN_URI;
  auto pem = required_text(fields, "private_key", source);
  common::register_secret(pem);
  account.key_ = read_private_key(pem, source);
  return account;
}

namespace {

std::shared_ptr<const ServiceAccount::Key> read_private_key(const std::string& pem, const std::string& source) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!pkey) throw common::ValueError("The private_key of the service-account credentials " + source + " is not a PEM key");
  return std::make_shared<const ServiceAccount::Key>(pkey);
}

std::string sign_rs256(EVP_PKEY* key, const std::string& input) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature;
  std::size_t length = 0;
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                        reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) throw common::RuntimeError("Signing the service-account assertion failed");
  return signature;
}

}  // namespace

std::string ServiceAccount::signed_assertion(long long now_seconds) const {
  json::object header{{"alg", "RS256"}, {"typ", "JWT"}};
  if (!private_key_id_.empty()) header["kid"] = private_key_id_;
  json::object claims{{"iss", client_email_},
                      {"scope", CLOUD_PLATFORM_SCOPE},
                      {"aud", token_uri_},
                      {"iat", now_seconds},
                      {"exp", now_seconds + 3600}};
  // Signed as written and read back by the token service, never compared as
  // text: any valid JSON does, and these are only texts and integers.
  auto input = base64url(json::serialize(header)) + "." + base64url(json::serialize(claims));
  return input + "." + base64url(sign_rs256(key_->pkey, input));
}

}  // namespace tarn_agents::tarn_inference::google
