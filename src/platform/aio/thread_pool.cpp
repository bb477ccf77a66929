#include "aio/thread_pool.hpp"

#include <algorithm>
#include <thread>

namespace aio {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace aio
