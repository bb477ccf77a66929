#pragma once
// The arguments of one store request.

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tarn_agents {

struct StoreOutputParams {
  std::string call_id;
  std::string tool_name;
  // Handed to the storage provider; the manager's record keeps none.
  boost::json::value data;
  boost::json::object tool_args;
  std::string thread_id;
  // Becomes the record's `data_description`.
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> agent_name;
};

}  // namespace tarn_agents
