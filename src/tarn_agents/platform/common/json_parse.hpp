#pragma once
// JSON text to value, for every text that comes from outside (requests,
// peers' events, model output). Boost.JSON refuses nesting deeper than 32 by
// default; data parts and tool arguments may nest deeper, so the limit here
// is that of a typical JSON reader's recursion instead.
//
// JSON's grammar allows the escape of a lone surrogate ("\ud800"), which no
// UTF-8 text can hold: such an escape reads as U+FFFD, as a decoder that
// replaces what it cannot represent does. A proper pair of escapes reads as
// the character it encodes.
//
// A number with a fraction or an exponent reads as the double nearest to
// its decimal value, as std::from_chars reads it (Boost 1.81's own reading
// is a unit in the last place off for many doubles written with 16 or 17
// digits), so that what boost::json::serialize wrote reads back bit for bit.
// An integer reads as an int64, a uint64 beyond it, a double (the nearest)
// beyond that.

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::common {

inline constexpr std::size_t JSON_MAX_DEPTH = 1000;

// Sets `ec` on a syntax error or deeper nesting; the value is null then.
// The value's nodes come from `storage` (the default resource when none).
boost::json::value parse_json(std::string_view text, boost::system::error_code& ec,
                              boost::json::storage_ptr storage = {});
// Throws boost::system::system_error on failure.
boost::json::value parse_json(std::string_view text);

// The path ("a.b[2]", below `path`) of the first number in `value` that lies
// beyond the range of a double ("1e400" reads as infinity), or nothing.
// Readers of outside input refuse such numbers, naming the field: no JSON
// the library writes can carry them back.
std::optional<std::string> find_number_out_of_range(const boost::json::value& value, std::string_view path);

}  // namespace tarn_agents::common
