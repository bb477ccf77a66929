#pragma once
// BaseExecutor: the contract of an agent executor that applications write:
// it runs an agent on a map of inputs and answers with a map holding the
// result, blocking or awaited. Input keys, option names and result keys are
// each executor's own.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/json/object.hpp>

namespace tarn_agents {

// Base class for agent executors.
class BaseExecutor {
 public:
  virtual ~BaseExecutor() = default;

  // Invoke the agent executor. `inputs`: a dictionary of inputs for the
  // executor; `kwargs`: additional keyword arguments for customizing
  // execution behavior. Returns a dictionary containing the execution result.
  // The base body raises NotImplementedError.
  virtual boost::json::object invoke(boost::json::object inputs, boost::json::object kwargs) = 0;

  // Asynchronously invoke the agent executor; arguments and result as for
  // `invoke`. The base body's NotImplementedError is raised when awaited.
  virtual aio::awaitable<boost::json::object> ainvoke(boost::json::object inputs, boost::json::object kwargs) = 0;
};

}  // namespace tarn_agents
