#pragma once
// mem0::Client: what every client of the memory service offers. Calls block
// until the service answers or fails; a client may be shared by threads.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace tarn_agents::mem0 {

class Client {
 public:
  virtual ~Client() = default;

  // The memories of `user_id` relevant to `query`, at most `limit`: the
  // service's answer as it came (normally {"results": [memory records]}).
  virtual boost::json::value search(const std::string& query, const std::string& user_id, int limit) = 0;

  // Hands the service messages ({"role", "content"} records) to derive and
  // keep memories of `user_id` from; the service's answer as it came.
  virtual boost::json::value add(const boost::json::array& messages, const std::string& user_id) = 0;
};

}  // namespace tarn_agents::mem0
