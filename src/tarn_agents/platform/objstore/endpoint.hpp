#pragma once
// An S3 endpoint as users give it, "host[:port]" without scheme or path (the
// scheme comes from `secure`), turned into the base URL requests go to and
// the Host header a server sees.

#include <string>
#include <string_view>

namespace tarn_agents::objstore {

struct Endpoint {
  std::string base_url;  // "http://127.0.0.1:9000", no trailing slash
  std::string host;      // "127.0.0.1:9000"; a default port is left out
};

// Throws common::ValueError naming the endpoint when it holds a scheme, a
// path, a query, credentials, blanks, an empty host or a bad port.
Endpoint parse_endpoint(std::string_view endpoint, bool secure);

}  // namespace tarn_agents::objstore
