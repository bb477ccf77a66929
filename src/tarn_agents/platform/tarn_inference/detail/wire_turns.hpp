#pragma once
// The turns of a provider request whose roles must alternate (Anthropic
// Messages, Gemini contents, Bedrock Converse).

#include <boost/json/array.hpp>

#include <string_view>

namespace tarn_agents::tarn_inference {

// Adds a turn {"role": role, items_key: items} to `turns`; when the last turn
// has the same role, its items join that turn instead.
void append_turn(boost::json::array& turns, std::string_view role, std::string_view items_key,
                 boost::json::array items);

}  // namespace tarn_agents::tarn_inference
