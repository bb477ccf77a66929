#pragma once
// Options of an HTTP client. Undeclared fields are retained (they stand for
// further client settings under their own names) and dumped beside the
// declared ones.

#include "tarn_agents/config/record_fields.hpp"

#include <boost/json/value.hpp>

namespace tarn_agents {

struct HttpxClientOptions {
  double timeout = 360.0;        // seconds
  bool trust_env = false;        // take proxy settings from the environment
  bool follow_redirects = true;  // follow HTTP redirects
  boost::json::object extra{};   // retained undeclared fields

  // Validates every field; `path` prefixes the field names in errors.
  static HttpxClientOptions from_json(const boost::json::object& fields, const std::string& path = "");
  static HttpxClientOptions from_json(const boost::json::value& value, const std::string& path = "");
  boost::json::object to_map(const DumpOptions& options = {}) const;
};

}  // namespace tarn_agents
