#include "tarn_agents/platform/tarn_core/chunk.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents::tarn_core {

boost::json::object Chunk::model_dump() const {
  boost::json::object out;
  if (auto* text = std::get_if<std::string>(&content)) {
    out["content"] = *text;
  } else {
    out["content"] = common::utf8_sanitize(std::get<Bytes>(content).data);
  }
  out["metadata"] = metadata;
  return out;
}

}  // namespace tarn_agents::tarn_core
