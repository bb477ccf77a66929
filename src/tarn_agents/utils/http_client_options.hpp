#pragma once
// HTTP client settings given as a keyword map ("http_kwargs", or the map form
// of HttpxClientOptions) turned into the net layer's client options.

#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/value.hpp>

namespace tarn_agents {

// Recognised keys: "timeout" (seconds, a number; null for no limit),
// "headers" (map of texts), "trust_env", "follow_redirects", "verify"
// (booleans) and "max_redirects" (integer). Null or an empty map gives the
// net layer's defaults. Any other key, or a value of the wrong type, is a
// common::TypeError naming it: a setting that cannot be honoured is refused
// rather than dropped.
net::ClientOptions http_client_options_from_kwargs(const boost::json::value& kwargs);

}  // namespace tarn_agents
