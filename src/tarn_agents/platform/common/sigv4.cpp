#include "tarn_agents/platform/common/sigv4.hpp"

#include "tarn_agents/platform/common/local_time.hpp"

#include <boost/url/parse_query.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::common::sigv4 {

namespace {

constexpr char HEX_LOWER[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = HEX_LOWER[bytes[i] >> 4];
    out[2 * i + 1] = HEX_LOWER[bytes[i] & 0x0f];
  }
  return out;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest hmac(std::string_view key, std::string_view message) {
  Digest out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &size);
  return out;
}

std::string_view as_view(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Leading and trailing blanks dropped, inner runs of blanks as one space.
std::string fold_blanks(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> sorted_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.emplace_back(lower(name), fold_blanks(value));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX_UPPER[c >> 4];
      out += HEX_UPPER[c & 0x0f];
    }
  }
  return out;
}

std::string canonical_query(const QueryParams& params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const auto& [name, value] : params) encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string canonical_query_of_sent(std::string_view sent_query) {
  auto parsed = boost::urls::parse_query(sent_query);
  if (!parsed) throw ValueError("Cannot read the query '" + std::string(sent_query) + "': " + parsed.error().message());
  QueryParams params;
  for (const auto& param : *parsed) {
    if (param.key.empty() && !param.has_value) continue;  // "a=1&&b=2"
    params.emplace_back(param.key.decode(), param.has_value ? param.value.decode() : std::string());
  }
  return canonical_query(params);
}

std::string double_encoded_path(std::string_view sent_path) {
  if (sent_path.empty()) return "/";
  std::string out;
  std::size_t at = 0;
  while (at < sent_path.size()) {
    const auto slash = sent_path.find('/', at + 1);
    const auto segment =
        sent_path.substr(at + 1, slash == std::string_view::npos ? std::string_view::npos : slash - at - 1);
    out += '/';
    out += uri_encode(segment, false);
    if (slash == std::string_view::npos) break;
    at = slash;
  }
  return out;
}

std::string amz_date(std::chrono::system_clock::time_point time) {
  // By arithmetic, not gmtime_r: requests are signed in processes that fork.
  const std::tm utc = utc_fields(std::chrono::system_clock::to_time_t(time));
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

std::string CanonicalRequest::signed_headers() const {
  std::string out;
  for (const auto& [name, value] : sorted_headers(headers)) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string CanonicalRequest::text() const {
  std::string out = method + '\n' + canonical_uri + '\n' + canonical_query + '\n';
  for (const auto& [name, value] : sorted_headers(headers)) out += name + ':' + value + '\n';
  out += '\n';
  out += signed_headers();
  out += '\n';
  out += payload_hash;
  return out;
}

std::string credential(std::string_view date, const SigningScope& scope) {
  return scope.access_key + '/' + std::string(date.substr(0, 8)) + '/' + scope.region + '/' + scope.service +
         "/aws4_request";
}

std::string string_to_sign(std::string_view date, const SigningScope& scope, const CanonicalRequest& request) {
  return "AWS4-HMAC-SHA256\n" + std::string(date) + '\n' + std::string(date.substr(0, 8)) + '/' + scope.region + '/' +
         scope.service + "/aws4_request\n" + sha256_hex(request.text());
}

std::string signature(std::string_view date, const SigningScope& scope, std::string_view to_sign) {
  const Digest date_key = hmac("AWS4" + scope.secret_key, date.substr(0, 8));
  const Digest region_key = hmac(as_view(date_key), scope.region);
  const Digest service_key = hmac(as_view(region_key), scope.service);
  const Digest signing_key = hmac(as_view(service_key), "aws4_request");
  const Digest result = hmac(as_view(signing_key), to_sign);
  return to_hex(result.data(), result.size());
}

std::string authorization(std::string_view date, const SigningScope& scope, const CanonicalRequest& request) {
  return "AWS4-HMAC-SHA256 Credential=" + credential(date, scope) + ", SignedHeaders=" + request.signed_headers() +
         ", Signature=" + signature(date, scope, string_to_sign(date, scope, request));
}

std::optional<AuthorizationFields> read_authorization(std::string_view header) {
  constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256 ";
  if (!header.starts_with(ALGORITHM)) return std::nullopt;
  // "Name=value" items separated by commas and blanks, in any order.
  auto field = [&](std::string_view name) {
    std::size_t at = ALGORITHM.size();
    while (at < header.size()) {
      const auto end = std::min(header.find(',', at), header.size());
      auto item = header.substr(at, end - at);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
        return std::string(item.substr(name.size() + 1));
      }
      at = end + 1;
    }
    return std::string();
  };
  return AuthorizationFields{field("Credential"), field("SignedHeaders"), field("Signature")};
}

std::string presign_get_url(std::string_view base_url, std::string_view host, std::string_view canonical_uri,
                            const SigningScope& scope, std::chrono::system_clock::time_point now,
                            std::chrono::seconds expires, const QueryParams& extra) {
  const std::string date = amz_date(now);
  QueryParams params = extra;
  params.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  params.emplace_back("X-Amz-Credential", credential(date, scope));
  params.emplace_back("X-Amz-Date", date);
  params.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  params.emplace_back("X-Amz-SignedHeaders", "host");
  CanonicalRequest request;
  request.method = "GET";
  request.canonical_uri = std::string(canonical_uri);
  request.canonical_query = canonical_query(params);
  request.headers = {{"host", std::string(host)}};
  request.payload_hash = "UNSIGNED-PAYLOAD";
  const std::string sig = signature(date, scope, string_to_sign(date, scope, request));
  return std::string(base_url) + std::string(canonical_uri) + '?' + request.canonical_query +
         "&X-Amz-Signature=" + sig;
}

}  // namespace tarn_agents::common::sigv4
