#include "tarn_agents/platform/tarn_inference/bedrock/sigv4_signer.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/url/parse.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <vector>

namespace tarn_agents::tarn_inference::bedrock {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string uri_encode(std::string_view text) {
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

// Each segment of the path as sent, encoded once more.
std::string canonical_path(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  std::size_t at = 0;
  while (at < path.size()) {
    auto slash = path.find('/', at + 1);
    auto segment = path.substr(at + 1, slash == std::string_view::npos ? std::string_view::npos : slash - at - 1);
    out += '/';
    out += uri_encode(segment);
    if (slash == std::string_view::npos) break;
    at = slash;
  }
  return out;
}

// The query's pairs sorted, as sent (already encoded).
std::string canonical_query(std::string_view query) {
  std::vector<std::string> pairs;
  std::size_t at = 0;
  while (at < query.size()) {
    auto amp = query.find('&', at);
    auto pair = std::string(query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at));
    if (!pair.empty()) pairs.push_back(pair.find('=') == std::string::npos ? pair + "=" : pair);
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& pair : pairs) out += (out.empty() ? "" : "&") + pair;
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string utc_text(std::chrono::system_clock::time_point now, const char* format) {
  auto seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &tm);
  return buffer;
}

}  // namespace

void sign_sigv4(net::Request& request, const SigningKeys& keys, const SigningScope& scope,
                std::chrono::system_clock::time_point now) {
  auto parsed = boost::urls::parse_uri(request.url);
  if (!parsed) throw common::ValueError("Cannot sign a request to '" + request.url + "': not an address");
  std::string host(parsed->encoded_host_and_port());
  auto amz_date = utc_text(now, "%Y%m%dT%H%M%SZ");
  auto date = amz_date.substr(0, 8);
  request.headers.set("Host", host);
  request.headers.set("X-Amz-Date", amz_date);
  if (!keys.session_token.empty()) request.headers.set("X-Amz-Security-Token", keys.session_token);

  // Every header the request carries is signed, by its lower-case name.
  std::map<std::string, std::string> signed_headers;
  for (const auto& [name, value] : request.headers) {
    auto key = lower(name);
    if (key == "authorization" || key == "user-agent") continue;
    signed_headers[key] = value;
  }
  std::string canonical_headers;
  std::string header_names;
  for (const auto& [name, value] : signed_headers) {
    canonical_headers += name + ":" + value + "\n";
    header_names += (header_names.empty() ? "" : ";") + name;
  }
  auto canonical_request = request.method + "\n" + canonical_path(parsed->encoded_path()) + "\n" +
                           canonical_query(parsed->encoded_query()) + "\n" + canonical_headers + "\n" + header_names +
                           "\n" + sha256_hex(request.body);
  auto credential_scope = date + "/" + scope.region + "/" + scope.service + "/aws4_request";
  auto string_to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + credential_scope + "\n" + sha256_hex(canonical_request);
  auto key = hmac(hmac(hmac(hmac("AWS4" + keys.secret_access_key, date), scope.region), scope.service), "aws4_request");
  auto signature = hmac(key, string_to_sign);
  request.headers.set("Authorization",
                      "AWS4-HMAC-SHA256 Credential=" + keys.access_key_id + "/" + credential_scope +
                          ", SignedHeaders=" + header_names +
                          ", Signature=" + hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()));
}

}  // namespace tarn_agents::tarn_inference::bedrock
