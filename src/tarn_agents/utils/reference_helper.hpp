#pragma once
// References lists (tarn_core::Chunk records that tools produce): joining two
// lists, validating and deduplicating by content, the plain form for event
// metadata, and extraction from a delegated agent's run result. Lists hold
// shared records; no record is copied. Logs go to the plain logger
// "tarn_agents.utils.reference_helper".

#include "tarn_agents/platform/graph/value.hpp"
#include "tarn_agents/types/reference_item.hpp"

#include <boost/json/array.hpp>

#include <optional>

namespace tarn_agents {

// The Chunk items of `left` followed by those of `right`; everything else is
// dropped. No deduplication; always a new list.
References add_references_chunks(const References& left, const References& right);

// The first record of each distinct content, in input order; text and bytes
// never count as equal. Items that are not records are skipped with a debug
// line; an empty input logs "No references to deduplicate".
References validate_references(const References& references);

// Each item's plain form: a record's field map, any other value's text form.
boost::json::array serialize_references_for_metadata(const References& references);

// The validated "references" of the run result's "full_final_state" (a graph
// state or a map); nothing for any other shape, for an empty list, or when
// validation leaves nothing.
std::optional<References> extract_references_from_agent_response(const graph::Value& result);

// add_references_chunks as a reducer of a graph state channel: a side that
// holds no References (none, a single record, any other value) counts as an
// empty list.
graph::Value reduce_references(graph::Value current, const graph::Value& written);

}  // namespace tarn_agents
