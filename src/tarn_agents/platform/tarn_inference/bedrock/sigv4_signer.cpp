#include "tarn_agents/platform/tarn_inference/bedrock/detail/sigv4_signer.hpp"

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/sigv4.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/parse.hpp>

namespace tarn_agents::tarn_inference::bedrock {

namespace sigv4 = common::sigv4;

void sign_sigv4(net::Request& request, const SigningKeys& keys, const SigningScope& scope,
                std::chrono::system_clock::time_point now) {
  auto parsed = boost::urls::parse_uri(request.url);
  if (!parsed) throw common::ValueError("Cannot sign a request to '" + request.url + "': not an address");
  const auto amz_date = sigv4::amz_date(now);
  request.headers.set("Host", std::string(parsed->encoded_host_and_port()));
  request.headers.set("X-Amz-Date", amz_date);
  if (!keys.session_token.empty()) request.headers.set("X-Amz-Security-Token", keys.session_token);

  sigv4::CanonicalRequest canonical;
  canonical.method = request.method;
  canonical.canonical_uri = sigv4::double_encoded_path(parsed->encoded_path());
  canonical.canonical_query = sigv4::canonical_query_of_sent(parsed->encoded_query());
  // Every header the request carries is signed, but the ones a proxy may rewrite.
  for (const auto& [name, value] : request.headers) {
    if (boost::iequals(name, "authorization") || boost::iequals(name, "user-agent")) continue;
    canonical.headers.emplace_back(name, value);
  }
  canonical.payload_hash = common::sha256_hex(request.body);
  const sigv4::SigningScope signing{keys.access_key_id, keys.secret_access_key, scope.region, scope.service};
  request.headers.set("Authorization", sigv4::authorization(amz_date, signing, canonical));
}

}  // namespace tarn_agents::tarn_inference::bedrock
