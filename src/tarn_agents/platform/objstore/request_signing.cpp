#include "tarn_agents/platform/objstore/detail/request_signing.hpp"

#include <boost/url/parse.hpp>

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/objstore/errors.hpp"

namespace tarn_agents::objstore::detail {

namespace sigv4 = common::sigv4;

std::vector<std::pair<std::string, std::string>> signed_fields(const ExchangeRequest& request,
                                                               const sigv4::SigningScope& scope,
                                                               std::chrono::system_clock::time_point now) {
  const auto url = boost::urls::parse_uri(request.url);
  if (!url) throw TransportError("Cannot sign a request to '" + request.url + "': not an address");
  const std::string amz_date = sigv4::amz_date(now);
  const std::string payload_hash = common::sha256_hex(request.body);
  std::vector<std::pair<std::string, std::string>> fields = request.headers;
  fields.emplace_back("Host", std::string(url->encoded_host_and_port()));
  fields.emplace_back("x-amz-content-sha256", payload_hash);
  fields.emplace_back("x-amz-date", amz_date);

  sigv4::CanonicalRequest canonical;
  canonical.method = request.method;
  // S3 signs the path as sent, encoded once.
  canonical.canonical_uri = url->encoded_path().empty() ? std::string("/") : std::string(url->encoded_path());
  canonical.canonical_query = sigv4::canonical_query_of_sent(url->encoded_query());
  canonical.headers = fields;
  canonical.payload_hash = payload_hash;
  fields.emplace_back("Authorization", sigv4::authorization(amz_date, scope, canonical));
  return fields;
}

}  // namespace tarn_agents::objstore::detail
