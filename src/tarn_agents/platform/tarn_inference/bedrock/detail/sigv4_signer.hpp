#pragma once
// AWS Signature Version 4 for a request about to be sent: adds Host,
// X-Amz-Date (and X-Amz-Security-Token for temporary keys) and the
// Authorization header. The canonical path URI-encodes each segment of the
// already encoded path once more (common::sigv4::double_encoded_path), as
// every service but S3 expects.

#include "tarn_agents/platform/net/client.hpp"

#include <chrono>
#include <string>

namespace tarn_agents::tarn_inference::bedrock {

struct SigningScope {
  std::string region;
  std::string service;
};

struct SigningKeys {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
};

// Signs `request` as of `now`. common::ValueError for an address it cannot read.
void sign_sigv4(net::Request& request, const SigningKeys& keys, const SigningScope& scope,
                std::chrono::system_clock::time_point now);

}  // namespace tarn_agents::tarn_inference::bedrock
