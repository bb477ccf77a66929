#include "tarn_agents/types/reference_item.hpp"

namespace tarn_agents {

boost::json::array references_to_json(const References& references) {
  boost::json::array out;
  out.reserve(references.size());
  for (const auto& item : references) {
    if (auto* chunk = chunk_of(item)) {
      out.push_back((*chunk)->model_dump());
    } else if (auto* value = std::get_if<boost::json::value>(&item)) {
      out.push_back(*value);
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

References references_from_json(const boost::json::array& values) {
  References out;
  out.reserve(values.size());
  for (const auto& v : values) out.emplace_back(v);
  return out;
}

}  // namespace tarn_agents
