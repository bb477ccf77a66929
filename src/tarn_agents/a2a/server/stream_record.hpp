#pragma once
// What the executors read of one record of an agent's stream: an event
// record (A2AEvent), or a record in map form (an agent status record such as
// {"status": "failed", "content": ...}, or a map a tool wrote to the custom
// stream). Keys that are absent read as null; only a member of
// A2AStreamEventType counts as an event type (a text in the map form is no
// event type).

#include "tarn_agents/types/a2a_stream_record.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents {

// The record's event type member, or nothing.
std::optional<A2AStreamEventType> record_event_type(const A2AStreamRecord& record);
// The text form of the record's "event_type" as a log line shows it: the
// member's name with its class, a text as it is, "None" when absent.
std::string record_event_type_text(const A2AStreamRecord& record);

// The value under `key` (null when absent). "references" of an event record
// is given in its plain form.
boost::json::value record_get(const A2AStreamRecord& record, std::string_view key);
// The record's "metadata" when it is a map, read where the record keeps it
// (no copy): always for an event record; null for a map form whose
// "metadata" is absent or not a map (record_get reads it then).
const boost::json::object* record_metadata_map(const A2AStreamRecord& record);
// The value under `key`; a common::KeyError "'key'" when the map form lacks it.
boost::json::value record_at(const A2AStreamRecord& record, std::string_view key);
// The record's "content" as a text; a common::KeyError when absent and a
// common::ValidationError when it is not a text.
std::string record_content_text(const A2AStreamRecord& record);

// The references of the record in the plain form event metadata carries, or
// nothing when it has none (or an empty list).
std::optional<boost::json::array> record_references_for_metadata(const A2AStreamRecord& record);

// dict.update with a map or a list of [key, value] pairs (an empty text is
// an empty sequence and merges nothing); a common::TypeError for anything
// else (the target is unchanged then).
void update_from_mapping(boost::json::object& target, const boost::json::value& source);
void update_from_mapping(boost::json::object& target, const boost::json::object& source);

}  // namespace tarn_agents
