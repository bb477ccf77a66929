#pragma once
// Reading provider answers: JSON bodies and stream events, with errors that
// show what arrived (cut to a readable length) instead of crashing on it.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::tarn_inference::transport {

// The text parsed as a JSON object; common::ValueError naming `what` and
// showing the start of the text otherwise. Bytes that are not UTF-8 are read
// as U+FFFD, so one bad byte does not lose the whole event.
boost::json::object parse_object(std::string_view text, std::string_view what);

// The arguments of a tool call given as JSON text: the object ({} for an
// empty text), or, when the text is no JSON object, why not (naming the tool,
// then `cause` when given, then the start of the text). A model's broken
// arguments are its own fault, like a wrong type in them: the call carries
// the reason to the agent, which answers the model with it (rather than
// ending the run) so that the model can send them again.
struct ToolArguments {
  boost::json::object args;
  std::optional<std::string> error;
};
ToolArguments tool_arguments(std::string_view text, const std::string& tool_name, std::string_view cause = {});

// A text member, or empty.
std::string text_at(const boost::json::object& obj, std::string_view key);
// An integer member (a whole double counts), or 0.
std::int64_t count_at(const boost::json::object& obj, std::string_view key);
// A member that is an object, or nullptr.
const boost::json::object* object_at(const boost::json::object& obj, std::string_view key);

}  // namespace tarn_agents::tarn_inference::transport
