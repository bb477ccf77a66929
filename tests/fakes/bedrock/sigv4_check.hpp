#pragma once
// Checks an AWS Signature Version 4 as the service does: the canonical
// request is rebuilt from what arrived (each path segment URI-encoded once
// more, as for every service but S3), signed with the secret by the
// library's one signer (common/sigv4.hpp), and compared.

#include "fakes/scripted/scripted_server.hpp"

#include <optional>
#include <string>

namespace fake_bedrock {

struct SigningKey {
  std::string access_key_id;
  std::string secret_access_key;
  std::string service = "bedrock";
};

// Nothing when the signature is right, else why it is not.
std::optional<std::string> check_sigv4(const fake_scripted::RecordedRequest& request, const SigningKey& key);

}  // namespace fake_bedrock
