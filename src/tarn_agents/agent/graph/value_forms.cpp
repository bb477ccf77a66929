#include "tarn_agents/agent/graph/detail/value_forms.hpp"

#include <cstdint>

namespace tarn_agents::graph_agent {

namespace json = boost::json;

std::optional<json::value> json_of(const graph::Value& value) {
  if (value.is_none()) return json::value(nullptr);
  if (auto* v = value.get_if<json::value>()) return *v;
  if (auto* s = value.get_if<std::string>()) return json::value(*s);
  if (auto* b = value.get_if<bool>()) return json::value(*b);
  if (auto* i = value.get_if<int>()) return json::value(*i);
  if (auto* l = value.get_if<std::int64_t>()) return json::value(*l);
  if (auto* d = value.get_if<double>()) return json::value(*d);
  return std::nullopt;
}

}  // namespace tarn_agents::graph_agent
