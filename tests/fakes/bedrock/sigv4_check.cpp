#include "fakes/bedrock/sigv4_check.hpp"

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/sigv4.hpp"

#include <sstream>
#include <vector>

namespace fake_bedrock {

namespace sigv4 = tarn_agents::common::sigv4;

std::optional<std::string> check_sigv4(const fake_scripted::RecordedRequest& request, const SigningKey& key) {
  auto fields = sigv4::read_authorization(request.headers.get("authorization").value_or(""));
  if (!fields) return "Missing Authentication Token";
  std::vector<std::string> scope;
  std::stringstream parts(fields->credential);
  for (std::string part; std::getline(parts, part, '/');) scope.push_back(part);
  if (scope.size() != 5 || scope[4] != "aws4_request") return "Credential should be scoped to a valid region.";
  if (scope[0] != key.access_key_id) return "The security token included in the request is invalid.";
  if (scope[3] != key.service) return "Credential should be scoped to correct service: '" + key.service + "'.";
  auto amz_date = request.headers.get("x-amz-date").value_or("");
  if (amz_date.size() < 8 || amz_date.substr(0, 8) != scope[1]) return "Date in Credential scope does not match";

  sigv4::CanonicalRequest canonical;
  canonical.method = request.method;
  canonical.canonical_uri = sigv4::double_encoded_path(request.path);
  std::stringstream names(fields->signed_headers);
  for (std::string name; std::getline(names, name, ';');) {
    auto value = request.headers.get(name);
    if (!value) return "Signed header '" + name + "' is missing";
    canonical.headers.emplace_back(name, *value);
  }
  canonical.payload_hash =
      request.headers.get("x-amz-content-sha256").value_or(tarn_agents::common::sha256_hex(request.raw_body));
  const sigv4::SigningScope signing{key.access_key_id, key.secret_access_key, scope[2], scope[3]};
  bool matches = false;
  try {
    canonical.canonical_query = sigv4::canonical_query_of_sent(request.query);
    matches = sigv4::signature(amz_date, signing, sigv4::string_to_sign(amz_date, signing, canonical)) ==
              fields->signature;
  } catch (const tarn_agents::common::ValueError&) {
    // A query that cannot be read cannot have been signed.
  }
  if (!matches) {
    return "The request signature we calculated does not match the signature you provided. Check your AWS Secret "
           "Access Key and signing method. Consult the service documentation for details.";
  }
  return std::nullopt;
}

}  // namespace fake_bedrock
