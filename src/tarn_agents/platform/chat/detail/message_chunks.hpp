#pragma once
// Joining the streamed pieces of one AI answer into the whole answer.

#include "tarn_agents/platform/chat/messages.hpp"

namespace tarn_agents::chat {

// Adds `piece` to `sum`: text contents are concatenated (list contents
// appended), tool calls and reasoning blocks appended, usage added up, response metadata and
// additional fields overlaid, the first id kept.
void add_chunk(Message& sum, const Message& piece);

// The whole AI message (not a chunk) made of `chunks` in order; an empty
// list gives an empty AI message.
MessagePtr merge_chunks(const Messages& chunks);

// Adds two usage records: the three counts summed, detail maps summed per key.
boost::json::object add_usage(const boost::json::object& left, const boost::json::object& right);

}  // namespace tarn_agents::chat
