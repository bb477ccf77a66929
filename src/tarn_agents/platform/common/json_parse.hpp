#pragma once
// JSON text to value, for every text that comes from outside (requests,
// peers' events, model output). Boost.JSON refuses nesting deeper than 32 by
// default; data parts and tool arguments may nest deeper, so the limit here
// is that of a typical JSON reader's recursion instead.

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <string_view>

namespace tarn_agents::common {

inline constexpr std::size_t JSON_MAX_DEPTH = 1000;

// Sets `ec` on a syntax error or deeper nesting; the value is null then.
boost::json::value parse_json(std::string_view text, boost::system::error_code& ec);
// Throws boost::system::system_error on failure.
boost::json::value parse_json(std::string_view text);

}  // namespace tarn_agents::common
