#pragma once
// AWS Signature Version 4, the one signer of the library: the canonical
// request, the string to sign, the derived signing key, the Authorization
// header and the query-signed ("presigned") URL. Object storage and the
// Bedrock client sign every request with it (object storage its presigned
// URLs too), and the local stand-ins of both services verify with it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents::common::sigv4 {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct SigningScope {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string service = "s3";
};

// RFC 3986 percent-encoding as SigV4 wants it: every byte except A-Z a-z 0-9
// - . _ ~ as %XX in upper case; "/" kept when `keep_slash` (object paths).
std::string uri_encode(std::string_view text, bool keep_slash);

// "k1=v1&k2=v2" with names and values encoded and sorted by encoded name,
// then value: the canonical query string, also usable as the URL's query.
std::string canonical_query(const QueryParams& params);

// The canonical query of a query string as it was sent ("b=2&a=%41"): its
// names and values decoded, then as `canonical_query`. common::ValueError for
// a malformed percent-escape.
std::string canonical_query_of_sent(std::string_view sent_query);

// The canonical path of every service but S3: each segment of the path as
// sent (already encoded) URI-encoded once more; "/" for an empty path. It
// matters for names holding ':' ("...-v1:0" is sent as "-v1%3A0" and signed
// as "-v1%253A0").
std::string double_encoded_path(std::string_view sent_path);

// ISO 8601 basic time as SigV4 writes it: "20130524T000000Z".
std::string amz_date(std::chrono::system_clock::time_point time);

struct CanonicalRequest {
  std::string method;
  std::string canonical_uri;    // already encoded, e.g. "/bucket/t1%3Ac1"
  std::string canonical_query;  // already canonical
  // Header names in any case; values are trimmed and inner runs of blanks
  // folded as SigV4 requires. Every header given is signed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload_hash;  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"

  // "host;x-amz-date": the lower-cased names, sorted, ";"-joined.
  std::string signed_headers() const;
  std::string text() const;
};

// "AWS4-HMAC-SHA256\n<date>\n<scope>\n<hex sha256 of the canonical request>".
std::string string_to_sign(std::string_view amz_date, const SigningScope& scope, const CanonicalRequest& request);

// The hex signature of `string_to_sign` with the key derived for the date.
std::string signature(std::string_view amz_date, const SigningScope& scope, std::string_view string_to_sign);

// "<access key>/<yyyymmdd>/<region>/<service>/aws4_request".
std::string credential(std::string_view amz_date, const SigningScope& scope);

// The Authorization header of a request signed in its headers:
// "AWS4-HMAC-SHA256 Credential=<credential>, SignedHeaders=<names>, Signature=<hex>".
std::string authorization(std::string_view amz_date, const SigningScope& scope, const CanonicalRequest& request);

// The three fields of an Authorization header as a server reads them to check
// it; nothing when the header is not an AWS4-HMAC-SHA256 one.
struct AuthorizationFields {
  std::string credential;
  std::string signed_headers;
  std::string signature;
};
std::optional<AuthorizationFields> read_authorization(std::string_view header);

// A GET URL signed in its query: `base_url` is scheme and authority
// ("http://127.0.0.1:9000"), `host` the Host header the server will see,
// `canonical_uri` the encoded path, `extra` further query parameters (such as
// response-content-type) that are signed with it.
std::string presign_get_url(std::string_view base_url, std::string_view host, std::string_view canonical_uri,
                            const SigningScope& scope, std::chrono::system_clock::time_point now,
                            std::chrono::seconds expires, const QueryParams& extra = {});

}  // namespace tarn_agents::common::sigv4
