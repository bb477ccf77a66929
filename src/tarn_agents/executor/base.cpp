#include "tarn_agents/executor/base.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

boost::json::object BaseExecutor::invoke(boost::json::object, boost::json::object) {
  throw common::NotImplementedError("Subclasses must implement invoke()");
}

aio::awaitable<boost::json::object> BaseExecutor::ainvoke(boost::json::object, boost::json::object) {
  throw common::NotImplementedError("Subclasses must implement ainvoke()");
  co_return boost::json::object{};
}

}  // namespace tarn_agents
