#pragma once
// An item of a references list: a reference record (tarn_core::Chunk) or a
// value of any other kind that reached the list and that the reducers drop.

#include "tarn_agents/platform/tarn_core/chunk.hpp"

#include <boost/json/value.hpp>

#include <variant>
#include <vector>

namespace tarn_agents {

using ReferenceItem = std::variant<tarn_core::ChunkPtr, boost::json::value>;
using References = std::vector<ReferenceItem>;

// The Chunk an item holds, or null.
inline const tarn_core::ChunkPtr* chunk_of(const ReferenceItem& item) noexcept {
  auto* chunk = std::get_if<tarn_core::ChunkPtr>(&item);
  return chunk && *chunk ? chunk : nullptr;
}

// The plain form of a list: a Chunk as its field map, other values as they are.
boost::json::array references_to_json(const References& references);
// Plain values only: a JSON list cannot tell a Chunk from a map.
References references_from_json(const boost::json::array& values);

}  // namespace tarn_agents
