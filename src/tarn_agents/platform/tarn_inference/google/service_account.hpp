#pragma once
// A Google Cloud service account read from its JSON key file, and the
// signed assertion (a JWT signed RS256) that it trades for an access token.

#include <boost/json/object.hpp>

#include <memory>
#include <string>

namespace tarn_agents::tarn_inference::google {

inline constexpr const char* CLOUD_PLATFORM_SCOPE = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr const char* DEFAULT_TOKEN_URI = "https://oauth2.googleapis.com/token";

class ServiceAccount {
 public:
  // Reads the key file; common::ValueError naming the file when it is
  // missing, not JSON, or lacks a field (the field is named), and when its
  // private key is not a readable PEM key. The key never appears in an error.
  static ServiceAccount from_file(const std::string& path);
  // The same from the file's content.
  static ServiceAccount from_json(const boost::json::object& fields, const std::string& source);

  const std::string& client_email() const noexcept { return client_email_; }
  const std::string& project_id() const noexcept { return project_id_; }
  const std::string& token_uri() const noexcept { return token_uri_; }

  // The assertion for the token request: header {"alg": "RS256", "typ":
  // "JWT", "kid"}, claims iss, scope, aud (the token address), iat and exp
  // (an hour later), signed with the private key.
  std::string signed_assertion(long long now_seconds) const;

  // The private key, opaque outside this class's source.
  struct Key;

 private:
  std::string client_email_;
  std::string project_id_;
  std::string private_key_id_;
  std::string token_uri_;
  std::shared_ptr<const Key> key_;
};

// Base64url without padding, as JWTs write their parts.
std::string base64url(std::string_view bytes);

}  // namespace tarn_agents::tarn_inference::google
