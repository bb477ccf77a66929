#include "fakes/bedrock/sigv4_check.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace fake_bedrock {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string uri_encode(const std::string& text) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += DIGITS[c >> 4];
      out += DIGITS[c & 0xF];
    }
  }
  return out;
}

std::string canonical_uri(const std::string& path) {
  std::string out;
  std::size_t at = 0;
  while (at < path.size()) {
    auto slash = path.find('/', at + 1);
    auto segment = path.substr(at + 1, slash == std::string::npos ? std::string::npos : slash - at - 1);
    out += "/" + uri_encode(segment);
    if (slash == std::string::npos) break;
    at = slash;
  }
  return out.empty() ? "/" : out;
}

std::string trimmed(const std::string& value) {
  auto start = value.find_first_not_of(" \t");
  auto end = value.find_last_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
}

std::string field(const std::string& authorization, const std::string& name) {
  auto at = authorization.find(name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 1;
  auto end = authorization.find_first_of(", ", at);
  return authorization.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

std::optional<std::string> check_sigv4(const fake_scripted::RecordedRequest& request, const SigningKey& key) {
  auto authorization = request.headers.get("authorization").value_or("");
  if (authorization.rfind("AWS4-HMAC-SHA256 ", 0) != 0) return "Missing Authentication Token";
  auto credential = field(authorization, "Credential");
  auto signed_headers = field(authorization, "SignedHeaders");
  auto signature = field(authorization, "Signature");
  std::vector<std::string> scope;
  std::stringstream parts(credential);
  for (std::string part; std::getline(parts, part, '/');) scope.push_back(part);
  if (scope.size() != 5 || scope[4] != "aws4_request") return "Credential should be scoped to a valid region.";
  if (scope[0] != key.access_key_id) return "The security token included in the request is invalid.";
  if (scope[3] != key.service) return "Credential should be scoped to correct service: '" + key.service + "'.";
  auto amz_date = request.headers.get("x-amz-date").value_or("");
  if (amz_date.size() < 8 || amz_date.substr(0, 8) != scope[1]) return "Date in Credential scope does not match";

  std::string canonical_headers;
  std::stringstream names(signed_headers);
  for (std::string name; std::getline(names, name, ';');) {
    auto value = request.headers.get(name);
    if (!value) return "Signed header '" + name + "' is missing";
    canonical_headers += name + ":" + trimmed(*value) + "\n";
  }
  auto payload_hash = request.headers.get("x-amz-content-sha256").value_or(sha256_hex(request.raw_body));
  auto canonical_request = request.method + "\n" + canonical_uri(request.path) + "\n" + request.query + "\n" +
                           canonical_headers + "\n" + signed_headers + "\n" + payload_hash;
  auto scope_text = scope[1] + "/" + scope[2] + "/" + scope[3] + "/aws4_request";
  auto to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope_text + "\n" + sha256_hex(canonical_request);
  auto signing_key = hmac(hmac(hmac(hmac("AWS4" + key.secret_access_key, scope[1]), scope[2]), scope[3]), "aws4_request");
  auto expected = hmac(signing_key, to_sign);
  if (hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size()) != signature) {
    return "The request signature we calculated does not match the signature you provided. Check your AWS Secret "
           "Access Key and signing method. Consult the service documentation for details.";
  }
  return std::nullopt;
}

}  // namespace fake_bedrock
