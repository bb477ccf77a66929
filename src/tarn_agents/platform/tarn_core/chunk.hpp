#pragma once
// Chunk: a reference record, the source behind a tool's output. Its content is
// either text or raw bytes; the two are never equal to each other, even when
// they hold the same octets.

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <variant>

namespace tarn_agents::tarn_core {

// Raw bytes, kept apart from text so that a reader can tell them apart.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

using ChunkContent = std::variant<std::string, Bytes>;

struct Chunk {
  ChunkContent content;
  boost::json::object metadata;

  // The record as a map from field name to field value: {"content", "metadata"}.
  // Bytes content has no JSON form of its own; it is written as text decoded
  // from UTF-8 (invalid sequences become U+FFFD), which is what a JSON dump of
  // the record would show.
  boost::json::object model_dump() const;

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// Reference lists hold shared, immutable records: reducers pass the same
// record objects on without copying them.
using ChunkPtr = std::shared_ptr<const Chunk>;

inline ChunkPtr make_chunk(ChunkContent content, boost::json::object metadata = {}) {
  return std::make_shared<const Chunk>(Chunk{std::move(content), std::move(metadata)});
}

}  // namespace tarn_agents::tarn_core
