#pragma once
// Reading provider answers: JSON bodies and stream events, with errors that
// show what arrived (cut to a readable length) instead of crashing on it.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn_agents::tarn_inference::transport {

// The text parsed as a JSON object; common::ValueError naming `what` and
// showing the start of the text otherwise. Bytes that are not UTF-8 are read
// as U+FFFD, so one bad byte does not lose the whole event.
boost::json::object parse_object(std::string_view text, std::string_view what);

// The arguments of a tool call given as JSON text ({} for an empty text);
// common::ValueError naming the tool when they are not a JSON object.
boost::json::object tool_arguments(std::string_view text, const std::string& tool_name);

// A text member, or empty.
std::string text_at(const boost::json::object& obj, std::string_view key);
// An integer member (a whole double counts), or 0.
std::int64_t count_at(const boost::json::object& obj, std::string_view key);
// A member that is an object, or nullptr.
const boost::json::object* object_at(const boost::json::object& obj, std::string_view key);

}  // namespace tarn_agents::tarn_inference::transport
