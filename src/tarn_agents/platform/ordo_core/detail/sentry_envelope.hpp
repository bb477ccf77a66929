#pragma once
// Sentry envelopes: a JSON header line, then for each item a JSON item
// header line ({"type", "length"}) and the item's payload.
//
//   event_id\n{"type":"event","length":N}\n{...event...}\n

#include "tarn_agents/platform/ordo_core/sentry_dsn.hpp"

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace tarn_agents::ordo_core {

// An envelope with one item of `item_type` ("event", "transaction"); the
// header carries the payload's "event_id", the DSN and the sending time.
std::string make_envelope(const SentryDsn& dsn, std::string_view item_type, const boost::json::object& payload);
// The same envelope around a payload already written as JSON text, whose
// "event_id" is `event_id`; `dsn_text` is the DSN written back
// (SentryDsn::to_string), which a client writes once.
std::string make_envelope(std::string_view dsn_text, std::string_view item_type, std::string_view event_id,
                          std::string_view payload_text);

// A new event id: 32 lower-case hex digits.
std::string new_event_id();

}  // namespace tarn_agents::ordo_core
