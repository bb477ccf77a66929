#include "tarn_agents/platform/net/client/detail/plain_connection.hpp"

#include "tarn_agents/platform/net/client/detail/stall_watch.hpp"

namespace tarn_agents::net::detail {

PlainConnection::~PlainConnection() {
  if (watch_) watch_->unwatch(*this);
}

}  // namespace tarn_agents::net::detail
