#pragma once
// Reading one value of a streamed flow run as a parsed stream event, apart
// from the client so that the reader of outside input stands alone.

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

struct StreamEventReading {
  std::optional<boost::json::object> event;  // the parsed stream event
  std::string error;                         // why there is none
};

// The shapes are those of LangflowApiClient::parse_stream_event; a value
// that is no object, or an "add_message" whose "data" is present but no
// object, gives no event and the reason. Never throws.
StreamEventReading read_stream_event(const boost::json::value& event_data);

}  // namespace tarn_agents
