#pragma once
// OrdoConnector: the connector platform's client. It lists the applications
// the platform connects and runs one endpoint of one application, one page
// per call, within a number of attempts.
//
//   ordo_connectors::OrdoConnector platform(base_url, api_key);
//   std::vector<std::string> apps = platform.get_available_modules();
//   auto [response, exchange] = platform.execute("github", "get_pull", 3, input);
//   const json::value& pull = response.as_object().at("data");
//
// Every call blocks the calling thread; a library loop that calls it keeps
// serving its other work meanwhile (net::BlockingClient).

#include "tarn_agents/platform/ordo_connectors/errors.hpp"
#include "tarn_agents/platform/ordo_connectors/platform_api.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents::ordo_connectors {

class OrdoConnector {
 public:
  // common::ValueError for an empty key or a base address that is not
  // http(s); nothing is sent.
  OrdoConnector(std::string api_base_url, std::string api_key, ConnectionOptions options = {});

  // One page of `endpoint` of application `action`, given the endpoint's
  // parameters. Returns the platform's response record (any JSON value the
  // platform answered) and the facts of the exchange ({"attempts": n}).
  // A transport failure, a time-out, 429 or 5xx is tried again, up to
  // `max_attempts` attempts in all; the last failure is raised
  // (PlatformError, common::ConnectionError, common::TimeoutError). Another
  // refusal (4xx) is raised at once. common::ValueError for `max_attempts`
  // below 1.
  std::pair<boost::json::value, boost::json::object> execute(std::string_view action, std::string_view endpoint,
                                                            int max_attempts, const boost::json::object& input_) const;

  // The names of the applications the platform connects, in its order; one
  // attempt. PlatformError when the answer holds no list of names.
  std::vector<std::string> get_available_modules() const;

  const std::string& base_url() const noexcept { return api_.base_url(); }

 private:
  PlatformApi api_;
};

}  // namespace tarn_agents::ordo_connectors
