#pragma once
// Errors of graph runs.

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::graph {

// The run reached its step limit without reaching the end.
class GraphRecursionError : public common::RuntimeError {
 public:
  using common::RuntimeError::RuntimeError;
  const char* kind() const noexcept override { return "GraphRecursionError"; }
};

// A node's update or a router's answer does not fit the graph.
class InvalidUpdateError : public common::ValueError {
 public:
  using common::ValueError::ValueError;
  const char* kind() const noexcept override { return "InvalidUpdateError"; }
};

}  // namespace tarn_agents::graph
